// End-to-end tests of the patient monitor: live numerics, NIBP from the last check, alarms and
// their banner, the proctor's "on check only" mode and limits, the event banner, and a screenshot
// of the strip for every rhythm label (fed to the page as records, so labels the engine does not
// reach in a shipped case are drawn too).

import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { openSession, expectText, screenshot, words, shortcut, config, WAIT_MS } from './harness.mjs';
import fs from 'node:fs';
import path from 'node:path';

const PELVIS = 'hemorrhagic_shock_transfer.json';
const TIMEOUT = { timeout: 120_000 };

// Ties to the even neighbour, as the monitor and the charted set round.
function whole(x) {
  const r = Math.round(x);
  return Math.abs(x % 1) === 0.5 && r % 2 !== 0 ? r - 1 : r;
}

async function numerics(page) {
  const out = {};
  for (const k of ['hr', 'spo2', 'etco2', 'rr']) out[k] = await page.textContent('#mon-' + k);
  return out;
}

async function expectData(page, selector, key, expected, timeout = 5000) {
  try {
    await page.waitForFunction(([sel, k, want]) => document.querySelector(sel)?.dataset[k] === want,
      [selector, key, expected], { timeout });
  } catch {
    const seen = await page.$eval(selector, (el, k) => el.dataset[k], key).catch(() => 'no element');
    throw new Error(`${selector} data-${key}: expected ${expected}, saw ${seen}`);
  }
}

describe('the patient monitor', TIMEOUT, () => {
  let s;
  let page;
  before(async () => {
    s = await openSession();
    page = s.page;
    await page.click(`.case-row[data-file="${PELVIS}"]`);
    await expectText(page, '#case-title', 'Pelvic fracture with hemorrhage — flight transfer');
  });
  after(async () => { if (s) await s.close(); });

  test('the monitor shows the live patient at the bedside and while the clock runs', async () => {
    assert.equal(await page.isVisible('#monitor'), true);
    assert.equal(await page.$eval('#monitor canvas', (c) => c.width > 100 && c.height > 20), true);
    const live = (await s.engine.call('get_state')).patient;
    await expectText(page, '#mon-hr', String(whole(live.hr)));
    assert.deepEqual(await numerics(page), {
      hr: String(whole(live.hr)), spo2: String(whole(live.spo2)), etco2: String(whole(live.etco2)), rr: String(whole(live.rr)),
    });
    await expectText(page, '#mon-nibp', '—/—');
    await expectText(page, '#mon-nibp-age', 'no reading');

    await shortcut(page, 'a');
    await expectText(page, '#status-text', 'Transport running');
    // The strip moves: its pixels change between two looks.
    const look = () => page.$eval('#monitor canvas', (c) => c.toDataURL());
    const first = await look();
    await page.waitForFunction((before) => document.querySelector('#monitor canvas').toDataURL() !== before, first, { timeout: 5000 });
  });

  test('NIBP comes only from a vitals check, with its age; the charted set says how old it is', async () => {
    await s.engine.tick(2);
    await shortcut(page, 'v');
    await expectText(page, '#vitals-when', 'Charted at t+2 min');
    const rec = await s.engine.call('get_state');
    const v = rec.vitals;
    await expectText(page, '#mon-nibp', `${v.sbp}/${v.dbp}`);
    await expectText(page, '#mon-nibp-map', `(${v.map})`);
    await expectText(page, '#mon-nibp-age', 't+2 · just taken');
    await expectText(page, '#vitals-age', 'Just taken');

    await s.engine.tick(6);
    await expectText(page, '#mon-nibp-age', 't+2 · 6 min ago');
    await expectText(page, '#vitals-age', '6 min old');
    // The fade is a CSS transition: wait for it to settle below the threshold.
    await page.waitForFunction(() => Number(getComputedStyle(document.querySelector('#vitals-grid .vital-value')).opacity) < 0.8,
      null, { timeout: WAIT_MS }).catch(() => {});
    const fade = await page.$eval('#vitals-grid .vital-value', (el) => Number(getComputedStyle(el).opacity));
    assert.ok(fade < 0.8 && fade >= 0.4, `a six-minute-old set is faded (opacity ${fade})`);
    // The NIBP stays the check's while the live numbers follow the patient.
    const now = (await s.engine.call('get_state')).patient;
    await expectText(page, '#mon-hr', String(whole(now.hr)));
    await expectText(page, '#mon-nibp', `${v.sbp}/${v.dbp}`);
  });

  test('a timed event shows in the banner and the crew log keeps its newest line in view', async () => {
    // The bleed event fired at minute 6 during the last ticks; the next one is at 14.
    await s.engine.tick(6);
    await expectText(page, '#event-banner .event-banner-item:last-child', /^Event t\+14m Decompensation: She is harder to rouse/);
    const atBottom = () => page.$eval('#crew-log', (l) => l.scrollTop + l.clientHeight >= l.scrollHeight - 2);
    assert.equal(await atBottom(), true);
    // A reader who scrolled back keeps their place when new lines arrive.
    await page.$eval('#crew-log', (l) => { l.scrollTop = 0; });
    await shortcut(page, 'v');
    await page.waitForFunction(() => /^Vitals at t\+14/.test(document.querySelector('#crew-log .log-line:last-child').textContent));
    assert.equal(await page.$eval('#crew-log', (l) => l.scrollTop), 0);
    // The crew's own check is in the log, not in the banner.
    assert.equal((await words(page, '#event-banner')).join(' ').includes('Vitals at'), false);
  });

  test('a parameter out of range flashes and raises a banner; the proctor changes the limits', async () => {
    await shortcut(page, 'g');
    // The NIBP tile shows the crew's charted set, which the cuff took: a pressure below its limit
    // sounds there. Moved out of the way, the pressure limits leave the rate's alarm alone below.
    const set = (await s.engine.call('get_state')).vitals;
    await expectText(page, '#mon-nibp', `${set.sbp}/${set.dbp}`);
    await expectData(page, '#mon-tile-nibp', 'alarm',
      set.sbp < 70 || set.map < 50 ? 'high' : set.sbp < 90 || set.map < 65 ? 'medium' : 'none');
    for (const [id, low] of [['#mon-limit-sbp-low', '40'], ['#mon-limit-map-low', '30']]) {
      await page.fill(id, low);
      await page.locator(id).blur();
    }
    await expectData(page, '#mon-tile-nibp', 'alarm', 'none');
    const hr = () => s.engine.call('get_state').then((r) => whole(r.patient.hr));
    // Move the heart rate to a known value above the default high limit of 120.
    let now = await hr();
    for (const step of [10, 5]) {
      while (now + step <= 135) {
        await page.click(`.btn-override[data-kind="hr"][data-delta="${step}"]`);
        await expectText(page, '#p-live [data-vital="HR"] .live-value', String(now + step));
        now += step;
      }
    }
    await expectText(page, '#mon-hr', String(now));
    await expectText(page, '#mon-alarm', `HR HIGH ${now} > 120`);
    await expectData(page, '#mon-alarm', 'priority', 'medium');
    await expectData(page, '#mon-tile-hr', 'alarm', 'medium');
    await expectData(page, '#monitor', 'sounding', 'medium');
    await expectText(page, '#mon-limits-hr', '120 / 50');

    // Past 150 the same alarm is of high priority.
    while (now <= 150) {
      await page.click('.btn-override[data-kind="hr"][data-delta="10"]');
      now += 10;
      await expectText(page, '#mon-hr', String(now));
    }
    await expectText(page, '#mon-alarm', `HR HIGH ${now} > 120`);
    await expectData(page, '#mon-tile-hr', 'alarm', 'high');
    await expectData(page, '#monitor', 'sounding', 'high');

    // Silence for two minutes, then mute: the banner stays, the sound stops.
    await page.click('#mon-silence');
    await expectData(page, '#monitor', 'audio', 'silenced');
    await expectData(page, '#monitor', 'sounding', 'none');
    await expectText(page, '#mon-audio-state', /^Alarms silenced [12]:\d\d$/);
    await page.click('#mon-mute');
    await expectData(page, '#monitor', 'audio', 'muted');
    await expectText(page, '#mon-mute', 'Unmute');
    await expectText(page, '#mon-alarm', `HR HIGH ${now} > 120`);

    // A limit that does not fit is refused and said so; a good one clears the alarm.
    await page.fill('#mon-limit-hr-high', '40');
    await page.locator('#mon-limit-hr-high').blur();
    await expectText(page, '#mon-limit-note', 'HR high limit must be above the low limit (50). The limit stays at 120.');
    assert.equal(await page.getAttribute('#mon-limit-hr-high', 'aria-invalid'), 'true');
    await page.fill('#mon-limit-hr-high', '180');
    await page.locator('#mon-limit-hr-high').blur();
    await expectText(page, '#mon-limit-note', 'HR high limit now 180.');
    await expectData(page, '#mon-alarm', 'priority', 'none');
    await expectData(page, '#mon-tile-hr', 'alarm', 'none');
    await expectText(page, '#mon-limits-hr', '180 / 50');

    // A low SpO2 limit above the patient's saturation raises its own alarm.
    const spo2 = await page.textContent('#mon-spo2');
    await page.fill('#mon-limit-spo2-low', String(Number(spo2) + 1));
    await page.locator('#mon-limit-spo2-low').blur();
    await expectText(page, '#mon-alarm', `SpO₂ LOW ${spo2} < ${Number(spo2) + 1}`);
    await page.click('#mon-limits-reset');
    await expectText(page, '#mon-limits-hr', '120 / 50');
    await expectText(page, '#mon-alarm', new RegExp(`^HR HIGH ${now} > 120`));
    await page.click('#mon-mute');
    await expectData(page, '#monitor', 'audio', 'silenced');
    await screenshot(page, 'monitor-alarm.png');
  });

  test('on check only, the numerics show the last check and stand still between checks', async () => {
    await page.check('#mon-mode-check');
    await expectText(page, '#mon-mode', /^On check only · t\+14$/);
    const charted = (await s.engine.call('get_state')).vitals;
    const shown = await numerics(page);
    assert.deepEqual(shown, { hr: String(charted.hr), spo2: String(charted.spo2), etco2: String(charted.etco2), rr: String(charted.rr) });

    // The patient moves on; the monitor does not until the crew checks again. The step goes
    // whichever way leaves the live rate off the charted one (the rate drifts after a check).
    const before = whole((await s.engine.call('get_state')).patient.hr);
    const step = before - 10 === charted.hr ? 10 : -10;
    await page.click(`.btn-override[data-kind="hr"][data-delta="${step}"]`);
    const live = await s.engine.call('get_state');
    assert.notEqual(whole(live.patient.hr), charted.hr);
    await s.engine.tick(1);
    assert.equal(await page.textContent('#mon-hr'), String(charted.hr));
    await shortcut(page, 'v');
    const again = (await s.engine.call('get_state')).vitals;
    await expectText(page, '#mon-hr', String(again.hr));
    await expectText(page, '#mon-mode', /^On check only · t\+15$/);

    await page.check('#mon-mode-continuous');
    await page.waitForSelector('#mon-mode', { state: 'hidden' });
    const after = (await s.engine.call('get_state')).patient;
    await expectText(page, '#mon-hr', String(whole(after.hr)));
  });

  test('a screenshot of the strip for every rhythm label', async () => {
    const base = await s.engine.call('get_state');
    base.loaded = true;
    const labels = [
      ['NSR', 80], ['Sinus brady', 44], ['Sinus tach', 128], ['A-fib', 112], ['A-flutter', 100], ['SVT', 184], ['VT', 172],
      ['VF', 160], ['peaked T', 86], ['wide QRS', 72], ['slow / wide', 40], ['sine wave', 36], ['Paced', 70],
    ];
    const pads = (pacing, capture, note, paceStatus) =>
      ({ pads_on: true, pacing, pace_rate: 70, pace_ma: 90, capture, note, pace_status: paceStatus });
    const cases = labels.map(([label, hr]) => ({
      name: label, label, hr, therapy: label === 'Paced' ? pads(true, true, 'Pacing — capture at 70/min', 'capture') : undefined,
    }));
    cases.push({ name: 'Paced, no capture', label: 'slow / wide', hr: 38,
      therapy: pads(true, false, 'Pacing — no capture at this output. Wide and slow needs more mA, or calcium.', 'nocapture') });
    const dir = config.screenshots;
    for (const c of cases) {
      const rec = structuredClone(base);
      rec.patient.ecg = c.label;
      rec.patient.hr = c.hr;
      if (c.label === 'VF' || c.label === 'sine wave') { rec.patient.sbp = 50; rec.patient.dbp = 30; rec.patient.map = 36.7; }
      if (c.therapy) rec.therapy = c.therapy;
      else delete rec.therapy;
      await page.evaluate((r) => { window.onEngineTick(r); }, rec);
      await expectText(page, '#mon-hr', String(c.hr));
      await page.evaluate(async () => (await import('/js/app.js')).monitor.redraw());
      const file = 'monitor-ecg-' + c.name.toLowerCase().replace(/[^a-z0-9]+/g, '-').replace(/-$/, '') + '.png';
      fs.mkdirSync(dir, { recursive: true });
      // The rhythms a monitor calls out on its own, at high priority.
      const callout = { VF: 'V-FIB', VT: 'V-TACH' }[c.label];
      if (callout) {
        await expectText(page, '#mon-alarm', new RegExp('^' + callout));
        await expectData(page, '#mon-alarm', 'priority', 'high');
      }
      await page.locator('#monitor').screenshot({ path: path.join(dir, file) });
      if (c.label === 'NSR') await screenshot(page, 'monitor.png');
    }
    assert.deepEqual(s.problems, []);
  });
});
