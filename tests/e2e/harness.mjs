// Runs the real page in headless Chromium against the real engine.
//
// The page is served as the window serves it, from one origin of its own: the browser's requests to
// PAGE_ORIGIN are answered from the resource folder's web/ by request interception, so no port is
// opened, and its ES modules load (they would not from file://). An init script gives it the same
// window.bridge the desktop window provides:
// bridge.call(name, ...args) is forwarded as one JSON line {"cmd", "args"} to a tarnwell-console
// child started with --pushes; its answers come back one line per command, in order, so calls are
// matched to answers first in, first out. {"push": RECORD} lines are handed to
// window.onEngineTick once the page has called bridge.ready(), before the answer that follows
// them, so the page sees records in the order the engine made them.

import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
export const repoRoot = path.resolve(here, '..', '..');
const buildDir = process.env.TARNWELL_BUILD_DIR || path.join(repoRoot, 'build');

export const config = {
  chromium: process.env.TARNWELL_CHROMIUM || '/usr/bin/chromium',
  console: process.env.TARNWELL_CONSOLE || path.join(buildDir, 'tarnwell-console'),
  resources: process.env.TARNWELL_RESOURCES || path.join(buildDir, 'resources'),
  screenshots: process.env.TARNWELL_SCREENSHOTS || path.join(buildDir, 'e2e-screenshots'),
};

const VIEWPORT = { width: 1440, height: 900 };

// Where the page is served in the browser. Requests to it never reach a network: a name under
// .localhost stays on this machine, and every request to it is answered by servePage.
export const PAGE_ORIGIN = 'http://tarnwell.localhost';

const MIME_TYPES = {
  '.html': 'text/html', '.js': 'text/javascript', '.mjs': 'text/javascript', '.css': 'text/css',
  '.svg': 'image/svg+xml', '.json': 'application/json', '.png': 'image/png', '.woff2': 'font/woff2',
  '.woff': 'font/woff', '.ttf': 'font/ttf', '.otf': 'font/otf',
};

// Answers one request to PAGE_ORIGIN with the file of `web` it names, or 404: like the window's
// own scheme, no path may leave the folder.
async function servePage(route, web) {
  const url = new URL(route.request().url());
  let rel = null;
  try {
    rel = decodeURIComponent(url.pathname === '/' ? '/index.html' : url.pathname).slice(1);
  } catch { /* a malformed escape: not found */ }
  const segments = rel === null ? [] : rel.split('/');
  const file = path.join(web, ...segments);
  const inside = segments.length > 0 && segments.every((p) => p !== '' && p !== '.' && p !== '..') &&
    fs.existsSync(file) && fs.realpathSync(file).startsWith(fs.realpathSync(web) + path.sep) && fs.statSync(file).isFile();
  if (!inside) return route.fulfill({ status: 404, contentType: 'text/plain', body: 'Not a file of the page' });
  return route.fulfill({ status: 200, contentType: MIME_TYPES[path.extname(file).toLowerCase()] || 'application/octet-stream',
    headers: { 'X-Content-Type-Options': 'nosniff' }, body: fs.readFileSync(file) });
}

// Sets the proctor view's timing (holdMs, idleMs) to `timing`, the page's own for any field it
// leaves out. The page keeps no global: its modules are imported in the page, where the import
// finds the instances the page runs.
export function setProctorTiming(page, timing = {}) {
  return page.evaluate(async (t) => {
    const { proctorTiming } = await import('/js/proctor.js');
    for (const key of Object.keys(proctorTiming)) delete proctorTiming[key];
    Object.assign(proctorTiming, t);
  }, timing);
}

// An address of the page: `rel` is relative to its folder.
export const pageUrl = (rel = 'index.html') => `${PAGE_ORIGIN}/${rel}`;

// The ceiling of every wait for the page: far above what a step takes even against a sanitized
// console on a busy machine, and reached only when something is wrong. Waits poll a condition, so
// a fast machine never waits longer than it must.
export const WAIT_MS = 60_000;

// Fails with a message that says what to install, rather than skipping.
export async function loadPlaywright() {
  const missing = [];
  if (!fs.existsSync(config.chromium)) {
    missing.push(`Chromium is not at ${config.chromium}: install the Debian package "chromium" ` +
      '(apt-get install --no-install-recommends chromium) or set TARNWELL_CHROMIUM.');
  }
  let playwright = null;
  try {
    const require = createRequire(path.join(repoRoot, 'package.json'));
    playwright = require('playwright-core');
  } catch {
    missing.push(`playwright-core is not in ${path.join(repoRoot, 'node_modules')}: run "npm ci" at the repository root.`);
  }
  if (!fs.existsSync(config.console)) {
    missing.push(`The console is not at ${config.console}: build the tarnwell-console target or set TARNWELL_CONSOLE.`);
  }
  const page = path.join(config.resources, 'web', 'index.html');
  if (!fs.existsSync(page)) missing.push(`The page is not at ${page}: build the project (it copies resources/).`);
  const chart = path.join(config.resources, 'web', 'vendor', 'uPlot.esm.js');
  if (!fs.existsSync(chart)) {
    missing.push(`The chart library is not at ${chart}: run "npm ci" at the repository root, then configure and build again.`);
  }
  if (missing.length) throw new Error('End-to-end tests cannot run:\n  ' + missing.join('\n  '));
  return playwright;
}

// One tarnwell-console child speaking the line protocol.
export class EngineConsole {
  constructor(resources) {
    this.child = spawn(config.console, ['--resources', resources, '--no-noise', '--pushes'], {
      stdio: ['pipe', 'pipe', 'pipe'],
    });
    this.pending = [];
    this.onPush = null;
    this.delivered = Promise.resolve();
    this.stderr = '';
    this.exited = false;
    this.child.stderr.on('data', (d) => { this.stderr += d; });
    this.child.on('exit', (code) => {
      this.exited = true;
      for (const p of this.pending.splice(0)) p.reject(new Error(`tarnwell-console exited (${code}): ${this.stderr}`));
    });
    readline.createInterface({ input: this.child.stdout }).on('line', (line) => this.onLine(line));
  }

  onLine(line) {
    if (line.trim() === '') return;
    const msg = JSON.parse(line);
    if ('push' in msg) {
      const push = this.onPush;
      if (push) this.delivered = this.delivered.then(() => push(msg.push));
      return;
    }
    const waiter = this.pending.shift();
    if (!waiter) throw new Error('Answer with no command waiting: ' + line);
    // The answer settles only after the pushes that came before it reached the page.
    this.delivered.then(() => waiter.resolve(msg), () => waiter.resolve(msg));
  }

  // Sends one command line; resolves to the raw answer {ok, result} or {ok: false, error}.
  send(cmd, args) {
    if (this.exited) return Promise.reject(new Error('tarnwell-console has exited: ' + this.stderr));
    return new Promise((resolve, reject) => {
      this.pending.push({ resolve, reject });
      const line = args === undefined ? { cmd } : { cmd, args };
      this.child.stdin.write(JSON.stringify(line) + '\n');
    });
  }

  // A bridge command; rejects with the console's error text.
  async call(cmd, ...args) {
    const answer = await this.send(cmd, args);
    if (!answer.ok) throw new Error(answer.error);
    return answer.result;
  }

  // The console's own clock command: n ticks, each pushing a record to the page.
  tick(n = 1) {
    return new Promise((resolve, reject) => {
      this.pending.push({ resolve, reject });
      this.child.stdin.write(JSON.stringify({ cmd: 'tick', n }) + '\n');
    });
  }

  async close() {
    if (this.exited) return;
    const gone = new Promise((resolve) => this.child.once('exit', resolve));
    this.pending.push({ resolve() {}, reject() {} });
    this.child.stdin.end(JSON.stringify({ cmd: 'quit' }) + '\n');
    await gone;
  }
}

// Copies the built resource folder to a fresh temporary folder, so a test can add scenario files.
export function copyResources(extraScenarios = {}) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tarnwell-e2e-res-'));
  fs.cpSync(config.resources, dir, { recursive: true });
  for (const [name, text] of Object.entries(extraScenarios)) {
    fs.writeFileSync(path.join(dir, 'scenarios', name), text);
  }
  return dir;
}

// A page of the given resource folder, bridged to its own console. close() ends both. `query`
// (e.g. "?view=proctor") is added to the page's address.
export async function openSession({ resources = config.resources, query = '' } = {}) {
  const { chromium } = await loadPlaywright();
  const engine = new EngineConsole(resources);
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'tarnwell-e2e-profile-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: config.chromium,
    headless: true,
    timeout: WAIT_MS,
    viewport: VIEWPORT,
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
  });
  const page = context.pages()[0] || await context.newPage();
  page.setDefaultTimeout(WAIT_MS);

  // What the page reports as wrong: script errors, console errors (policy violations among them)
  // and any request that leaves the page's origin.
  const problems = [];
  page.on('pageerror', (err) => problems.push('page error: ' + err.message));
  page.on('console', (msg) => { if (msg.type() === 'error') problems.push('console error: ' + msg.text()); });
  page.on('request', (req) => { if (!req.url().startsWith(PAGE_ORIGIN + '/')) problems.push('network request: ' + req.url()); });
  await context.route(PAGE_ORIGIN + '/**', (route) => servePage(route, path.join(resources, 'web')));

  let ready = false;
  engine.onPush = async (record) => {
    if (!ready) return;
    await page.evaluate((r) => window.onEngineTick(r), record).catch((err) => problems.push('push failed: ' + err.message));
  };
  await page.exposeBinding('__tarnwellBridgeCall', (_source, name, args) => engine.send(name, args));
  await page.exposeBinding('__tarnwellBridgeReady', () => { ready = true; });
  await page.addInitScript(installWords);
  await page.addInitScript(() => {
    // How many calls await their answer: the tests wait for none before they press a key.
    let pending = 0;
    Object.defineProperty(window, '__tarnwellPending', { get: () => pending });
    window.bridge = Object.freeze({
      call(name, ...args) {
        pending += 1;
        return window.__tarnwellBridgeCall(name, args).finally(() => { pending -= 1; }).then((answer) => {
          if (!answer.ok) throw new Error(answer.error);
          return answer.result;
        });
      },
      ready() { return window.__tarnwellBridgeReady().then(() => undefined); },
    });
  });

  await page.goto(pageUrl() + query);
  await page.waitForFunction(() => document.documentElement.dataset.started === 'true', null, { timeout: WAIT_MS });

  return {
    page,
    engine,
    problems,
    async close() {
      await context.close();
      await engine.close();
      fs.rmSync(profile, { recursive: true, force: true });
    },
  };
}

// The text of an element as its text nodes joined by single spaces: "<span>Pause</span><kbd>P</kbd>"
// reads "Pause P", whatever the layout or text-transform. Installed in the page by openSession.
function installWords() {
  window.__tarnwellWords = (el) => {
    const parts = [];
    const walk = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
    while (walk.nextNode()) parts.push(walk.currentNode.data);
    return parts.join(' ').replace(/\s+/g, ' ').trim();
  };
}

export function words(page, selector) {
  return page.$$eval(selector, (els) => els.map((e) => window.__tarnwellWords(e)));
}

// Waits until the text of selector matches expected (a string or a RegExp), then returns it.
// Fails with the last text seen.
export async function expectText(page, selector, expected, timeout = WAIT_MS) {
  const test = typeof expected === 'string' ? { source: null, text: expected } : { source: expected.source, flags: expected.flags };
  try {
    await page.waitForFunction(({ selector, test }) => {
      const el = document.querySelector(selector);
      if (!el) return false;
      const t = window.__tarnwellWords(el);
      return test.source === null ? t === test.text : new RegExp(test.source, test.flags).test(t);
    }, { selector, test }, { timeout });
  } catch {
    const [actual] = await words(page, selector);
    throw new Error(`${selector}: expected ${expected}, saw ${actual === undefined ? 'no element' : `"${actual}"`}`);
  }
  return (await words(page, selector))[0];
}

// Whether a dialog is open, after waiting for it to reach the expected state: a dialog may open
// only once a command has answered, and a sanitized console answers slowly.
export async function isOpen(page, selector, expected) {
  if (expected !== undefined) {
    await page
      .waitForFunction(([sel, want]) => document.querySelector(sel)?.open === want, [selector, expected], { timeout: WAIT_MS })
      .catch(() => {});
  }
  return page.$eval(selector, (d) => d.open);
}

// The last line of a log, once the page has settled (see settled): a line comes with a record,
// and a record is drawn on the frame after it arrives.
export async function lastLogLine(page, list = '#crew-log') {
  await settled(page);
  const lines = await words(page, `${list} .log-line`);
  return lines[lines.length - 1];
}

// Waits until the page has the answers of every command it sent and has drawn what they
// brought: only then has it finished what a click or key started (a case list closes only once
// the loaded case's briefing is in), and only then does a shortcut find the page as the test
// expects it. The page draws a record on the next animation frame, so a frame must pass with no
// command outstanding; a draw that sends a command of its own starts the wait again.
export async function settled(page) {
  for (;;) {
    await page.waitForFunction(() => document.documentElement.dataset.started === 'true' && window.__tarnwellPending === 0,
      null, { timeout: WAIT_MS });
    const idle = await page.evaluate(() => new Promise((resolve) => {
      requestAnimationFrame(() => setTimeout(() => resolve(window.__tarnwellPending === 0), 0));
    }));
    if (idle) return;
  }
}

// Waits until the value of a form field (input or select) is expected, then returns it. A field
// may take its value only after a dialog's close event or a record's draw.
export async function expectValue(page, selector, expected, timeout = WAIT_MS) {
  try {
    await page.waitForFunction(({ selector, expected }) => {
      const el = document.querySelector(selector);
      return !!el && el.value === expected;
    }, { selector, expected }, { timeout });
  } catch {
    const actual = await page.$eval(selector, (el) => el.value).catch(() => undefined);
    throw new Error(`${selector}: expected value "${expected}", saw ${actual === undefined ? 'no element' : `"${actual}"`}`);
  }
  return expected;
}

// Presses a shortcut with the focus on the page body, as a crew member would between actions,
// once the page has settled. G, which is no shortcut, is held as a proctor does to open the
// proctor's tab (holdProctorKey).
export async function shortcut(page, key) {
  await settled(page);
  await page.evaluate(() => document.activeElement && document.activeElement.blur());
  if (key === 'g') return holdProctorKey(page);
  await page.keyboard.press(key);
}

// Holds G until the proctor's tab is open and selected, then lets it go.
export async function holdProctorKey(page) {
  await page.keyboard.down('g');
  try {
    await page.waitForFunction(() => document.getElementById('tab-proctor').getAttribute('aria-selected') === 'true' &&
      !document.getElementById('pane-proctor').hidden, null, { timeout: WAIT_MS });
  } finally {
    await page.keyboard.up('g');
  }
}

// Answers yes when loading a case asks to end the run under way (care assumed, not transferred).
export async function confirmEndRun(page) {
  await page.waitForFunction(() => document.getElementById('confirm').open, null, { timeout: WAIT_MS });
  await expectText(page, '#confirm-title', 'End this run?');
  await page.click('#confirm-ok');
}

// Chooses a case in the open case list and waits until it is loaded and the list has closed.
export async function chooseCase(page, file) {
  await page.click(`.case-row[data-file="${file}"]`);
  await settled(page);
  await page.waitForFunction(() => !document.getElementById('picker').open, null, { timeout: WAIT_MS });
}

// Copies the built resources with extra case files, opens a session on them and removes the copy
// again on close.
export async function openSessionWith(extraScenarios) {
  const resources = copyResources(extraScenarios);
  const s = await openSession({ resources });
  const close = s.close;
  s.close = async () => {
    await close();
    fs.rmSync(resources, { recursive: true, force: true });
  };
  return s;
}

export async function screenshot(page, name) {
  fs.mkdirSync(config.screenshots, { recursive: true });
  const file = path.join(config.screenshots, name);
  await page.screenshot({ path: file });
  return file;
}
