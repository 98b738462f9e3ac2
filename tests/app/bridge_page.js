// Drives the program through window.bridge and window.onEngineTick only, then paints the whole
// page one colour the smoke test reads off the screen: rgb(30,143,78) when every check passed,
// rgb(176,48,N) when check N failed (its message is written on the page for a person to read).
const PASS = "rgb(30, 143, 78)";
const verdict = document.getElementById("verdict");
const pushes = [];
window.onEngineTick = (record) => { pushes.push(record); };

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function expect(cond, what) {
  if (!cond) throw new Error(what);
}

async function rejection(promise) {
  try {
    await promise;
  } catch (e) {
    return e;
  }
  return null;
}

// Resolves with the first push from `from` on that satisfies `pred`.
async function pushMatching(from, pred, what, timeoutMs = 60000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const hit = pushes.slice(from).find(pred);
    if (hit) return hit;
    expect(Date.now() < end, `no push: ${what}`);
    await sleep(20);
  }
}

// Every key of `value` as a path from the root, in the order the page sees them (as the smoke
// test lists them from the engine's own JSON).
function keyPaths(value, path = "", out = []) {
  if (Array.isArray(value)) {
    value.forEach((item, i) => keyPaths(item, `${path}/${i}`, out));
  } else if (value !== null && typeof value === "object") {
    for (const key of Object.keys(value)) {
      out.push(`${path}/${key}`);
      keyPaths(value[key], `${path}/${key}`, out);
    }
  }
  return out;
}

// Fails naming the first key out of place.
function expectKeys(actual, expected, what) {
  const i = actual.findIndex((k, n) => k !== expected[n]);
  if (i < 0 && actual.length === expected.length) return;
  const at = i < 0 ? Math.min(actual.length, expected.length) : i;
  throw new Error(`${what}: key ${at} is ${JSON.stringify(actual[at])}, ` +
                  `expected ${JSON.stringify(expected[at])}`);
}

const logHas = (record, text) => Array.isArray(record.log) && record.log.some((l) => l.includes(text));

const checks = [
  ["bridge is defined", async () => {
    expect(typeof window.bridge === "object", "window.bridge missing");
    expect(typeof bridge.call === "function" && typeof bridge.ready === "function",
           "bridge.call or bridge.ready missing");
  }],
  ["a command round-trips", async () => {
    const info = await bridge.call("get_app_info");
    expect(info.title === "Tarnwell", `title ${JSON.stringify(info.title)}`);
    expect(info.full_name === "Corvane Critical Care Transport Simulator",
           `full_name ${JSON.stringify(info.full_name)}`);
    const idle = await bridge.call("get_state");
    expect(idle.loaded === false, "idle record expected");
  }],
  ["failed commands reject with their message", async () => {
    const cases = [
      [["no_such_command"], "Unknown command: no_such_command"],
      [["load_scenario"], "load_scenario: missing argument filename"],
      [["get_state", 1], "get_state takes at most 0 arguments"],
    ];
    for (const [args, message] of cases) {
      const e = await rejection(bridge.call(...args));
      expect(e instanceof Error, `${args[0]}: not rejected with an Error`);
      expect(e.message === message, `${args[0]}: ${JSON.stringify(e.message)}`);
    }
  }],
  ["the scenario list", async () => {
    const rows = await bridge.call("list_scenarios");
    expect(Array.isArray(rows), "not a list");
    if (!SMOKE.scenarios) {
      expect(rows.length === 0, `expected no scenarios, got ${rows.length}`);
      return;
    }
    for (const file of [SMOKE.slow, SMOKE.fast])
      expect(rows.some((r) => r.file === file), `${file} not listed`);
  }],
  ["pushes before ready are dropped", async () => {
    if (!SMOKE.scenarios) return;
    const loaded = await bridge.call("load_scenario", SMOKE.slow);
    expect(loaded.loaded === true, "load_scenario did not load");
    expect(logHas(loaded, "Scenario loaded \u2014 "), "result lost its em dash");
    await bridge.call("start_sim");
    await bridge.call("take_vitals");  // pushes, but the page has not said it is ready
    await sleep(300);
    expect(pushes.length === 0, `${pushes.length} push(es) arrived before ready`);
  }],
  ["pushes flow after ready", async () => {
    expect((await bridge.ready()) === undefined, "ready() resolves with a value");
    if (!SMOKE.scenarios) return;
    const from = pushes.length;
    await bridge.call("instructor_adjust", "bp", 5);
    const p = await pushMatching(from, (r) => logHas(r, "Instructor override: BP/MAP +5 \u2192 now MAP"),
                                 "instructor_adjust");
    expect(p.loaded === true, "push without loaded: true");
  }],
  ["text beyond ASCII travels both ways", async () => {
    if (!SMOKE.scenarios) return;
    const r = await bridge.call("instructor_adjust", "bp", "ten \u2014 x");
    expect(logHas(r, "Override not applied \u2014 delta ten \u2014 x is not a number"),
           "notice lost its text");
    const e = await rejection(bridge.call("instructor_adjust", "nope \u2192 kind", "x"));
    expect(e && e.message === "Unknown manual_adjust kind: nope \u2192 kind",
           `error text ${JSON.stringify(e && e.message)}`);
  }],
  ["overlapping calls all answer", async () => {
    const names = Array.from({length: 40}, (_, i) => (i % 2 ? "get_state" : "take_vitals"));
    const results = await Promise.all(names.map((n) => bridge.call(n)));
    expect(results.every((r) => r && r.loaded === SMOKE.scenarios), "a result is missing");
  }],
  ["the tick thread pushes", async () => {
    if (!SMOKE.scenarios) return;
    await bridge.call("load_scenario", SMOKE.fast);
    const from = pushes.length;
    await bridge.call("start_sim");
    await pushMatching(from, (r) => r.sim_minute >= 5, "five ticks of the fast clock");
  }],
  ["the page's scheme serves its folder and nothing outside it", async () => {
    expect(location.href === "tarnwell://app/index.html", `page at ${location.href}`);
    const own = await fetch("smoke.js");
    expect(own.ok && own.headers.get("content-type").startsWith("text/javascript"),
           `smoke.js: ${own.status} ${own.headers.get("content-type")}`);
    const style = await fetch("bridge_page.css");
    expect(style.ok && style.headers.get("content-type").startsWith("text/css"),
           `bridge_page.css: ${style.status} ${style.headers.get("content-type")}`);
    // outside.txt is a link the smoke test made to a file beside the web folder.
    for (const path of ["outside.txt", "../outside.txt", "%2e%2e/outside.txt", "missing.js"]) {
      const r = await fetch(path).catch(() => null);
      expect(!r || !r.ok, `${path} was served (${r && r.status})`);
    }
  }],
  ["nothing outside the page's origin is reached", async () => {
    const refused = [];
    document.addEventListener("securitypolicyviolation", (e) => refused.push(e.blockedURI));
    expect(await rejection(fetch("http://127.0.0.1:9/")), "a network fetch succeeded");
    // The report comes as an event of its own, after the fetch has failed.
    for (const end = Date.now() + 60000; !refused.some((u) => u.startsWith("http://127.0.0.1"));) {
      expect(Date.now() < end, "the content policy did not refuse a network fetch");
      await sleep(20);
    }
    expect(await rejection(fetch("file:///etc/hostname")), "the page read a file by fetch");
    // A navigation the program let through would end this page here, and with it the verdict.
    for (const target of ["http://127.0.0.1:9/", "file:///etc/", "tarnwell://other/index.html"]) {
      location.href = target;
      await sleep(500);
    }
    expect(location.href === "tarnwell://app/index.html", `page moved to ${location.href}`);
  }],
  ["keys keep the engine's order in replies and pushes", async () => {
    if (!SMOKE.scenarios) return;
    const o = SMOKE.order;
    const loaded = await bridge.call("load_scenario", o.file);
    const briefing = await bridge.call("get_scenario_briefing");
    expectKeys(Object.keys(briefing.labs).slice(0, o.labs.length), o.labs, "briefing labs");
    expectKeys(Object.keys(briefing.ecg_12lead), o.ecg_12lead, "briefing 12-lead");
    expectKeys(Object.keys(briefing.general_impression), o.general_impression,
               "briefing general impression");
    expectKeys(keyPaths(briefing), o.briefing, "briefing");
    expectKeys(keyPaths(loaded), o.loaded, "record after loading");
    const from = pushes.length;
    const vitals = await bridge.call("take_vitals");
    expectKeys(keyPaths(vitals), o.vitals, "record after vitals");
    const pushed = await pushMatching(from, (r) => logHas(r, "Vitals at t+0 min"), "take_vitals");
    expectKeys(keyPaths(pushed), o.vitals, "pushed record");

    await bridge.call("load_scenario", o.proto_file);
    const from2 = pushes.length;
    const reply = await bridge.call("take_vitals");
    expectKeys(Object.keys(reply.labs), o.proto_labs, "labs with a \"__proto__\" key in a reply");
    const pushed2 = await pushMatching(from2, (r) => logHas(r, "Vitals at t+0 min"), "take_vitals");
    expectKeys(Object.keys(pushed2.labs), o.proto_labs, "labs with a \"__proto__\" key in a push");
  }],
  ["leave a clock running", async () => {
    // The test closes the window while this clock runs; the program must not wait for its tick.
    if (!SMOKE.scenarios) return;
    await bridge.call("load_scenario", SMOKE.slow);
    const r = await bridge.call("start_sim");
    expect(r.running === true, "clock not running");
  }],
];

(async () => {
  const lines = [];
  for (let i = 0; i < checks.length; ++i) {
    const [name, run] = checks[i];
    try {
      await run();
      lines.push(`ok   ${name}`);
    } catch (e) {
      lines.push(`FAIL ${name}: ${e && e.message}`);
      document.body.style.background = verdict.style.background = `rgb(176, 48, ${i + 1})`;
      verdict.textContent = lines.join("\n");
      return;
    }
  }
  lines.push(`${pushes.length} pushes received`);
  document.body.style.background = verdict.style.background = PASS;
  verdict.textContent = lines.join("\n");
})();
