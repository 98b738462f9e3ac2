// End-to-end tests of the page against the real engine (see harness.mjs for the bridge).
// The tests of one describe block share one page and run in order, like one crew's session.

import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {
  config, openSession, copyResources, chooseCase, expectText, screenshot, words, isOpen, lastLogLine, shortcut, settled,
} from './harness.mjs';

const PELVIS = 'hemorrhagic_shock_transfer.json';
// A whole suite's ceiling; each wait inside has its own (WAIT_MS).
const TIMEOUT = { timeout: 900_000 };

const texts = words;

// The contrast of an element's text against the first opaque background behind it, with the
// opacities of the element and its ancestors applied to the text colour.
function contrastOf(el) {
  const rgba = (c) => (c.match(/[\d.]+/g) || []).map(Number);
  let alpha = 1;
  for (let e = el; e; e = e.parentElement) alpha *= Number(getComputedStyle(e).opacity);
  let bg = null;
  for (let e = el; e && !bg; e = e.parentElement) {
    const c = rgba(getComputedStyle(e).backgroundColor);
    if (c.length === 3 || (c.length === 4 && c[3] === 1)) bg = c.slice(0, 3);
  }
  bg = bg || [255, 255, 255];
  const fgRaw = rgba(getComputedStyle(el).color);
  const a = alpha * (fgRaw.length === 4 ? fgRaw[3] : 1);
  const fg = fgRaw.slice(0, 3).map((v, i) => v * a + bg[i] * (1 - a));
  const lum = (c) => c.map((v) => { const s = v / 255; return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4; })
    .reduce((sum, v, i) => sum + v * [0.2126, 0.7152, 0.0722][i], 0);
  const [hi, lo] = [lum(fg), lum(bg)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
}

// Whole rounding with ties to the even neighbour, as the engine charts vitals.
function roundEven(v) {
  const r = Math.round(v);
  return r - v === 0.5 && Math.abs(r % 2) === 1 ? r - 1 : r;
}

describe('a run from the case list to transfer', TIMEOUT, () => {
  let s;
  let page;
  before(async () => { s = await openSession(); page = s.page; });
  after(async () => { if (s) await s.close(); });

  test('the case list opens at start and cannot be dismissed while nothing is loaded', async () => {
    assert.equal(await isOpen(page, '#picker', true), true);
    const files = fs.readdirSync(path.join(config.resources, 'scenarios')).filter((f) => f.endsWith('.json')).sort();
    assert.deepEqual(await page.$$eval('#case-list .case-row', (bs) => bs.map((b) => b.dataset.file)), files);
    assert.match((await texts(page, '.case-row[data-file="copd_exacerbation.json"]'))[0],
      /^COPD exacerbation — rural ED to tertiary ICU .*ALS 68 y 74 kg Own airway$/);
    assert.match((await texts(page, `.case-row[data-file="${PELVIS}"]`))[0],
      /^Pelvic fracture with hemorrhage — flight transfer 34-year-old woman.* CCT 34 y 62 kg Own airway$/);
    assert.equal(await page.isVisible('#picker-close'), false);
    await page.keyboard.press('Escape');
    assert.equal(await isOpen(page, '#picker', true), true);
    await expectText(page, '#status-text', 'No case');
  });

  test('choosing a case loads it at the bedside with its briefing', async () => {
    await page.click(`.case-row[data-file="${PELVIS}"]`);
    await expectText(page, '#case-title', 'Pelvic fracture with hemorrhage — flight transfer');
    assert.equal(await isOpen(page, '#picker', false), false);
    await expectText(page, '#case-level', 'CCT');
    await expectText(page, '#status-text', 'At the bedside');
    await expectText(page, '#clock-minutes', '0');

    await expectText(page, '#b-name', 'Dana Whitfield');
    await expectText(page, '#b-age', '34 years');
    await expectText(page, '#b-weight', '62 kg (137 lb)');
    await expectText(page, '#b-height', '165 cm (5\'5")');
    await expectText(page, '#b-text', /^34-year-old woman, motorcycle crash, open-book pelvic fracture/);
    assert.deepEqual(await texts(page, '#b-labs tr'), [
      'Hemoglobin 8.1 g/dL', 'Lactate 4.2 mmol/L', 'INR 1.3', 'Base deficit −7 mEq/L',
      'Potassium 3.9 mEq/L', 'Glucose 142 mg/dL',
    ]);
    assert.deepEqual(await texts(page, '#b-ecg .fact'), ['Rhythm Sinus tachycardia', 'Rate 118']);
    assert.deepEqual(await texts(page, '#b-impression dt'), ['Look', 'Airway', 'Circulation']);
    await expectText(page, '#b-patho', /^Open-book pelvic fractures tear the venous plexus/);

    await expectText(page, '#v-hr', '—');
    assert.equal(await page.isVisible('#vitals-empty'), true);
    assert.equal(await lastLogLine(page), 'Bedside — review the setup. Assume care to treat and start the clock.');
  });

  test('assuming care starts the clock and ticks move it', async () => {
    await shortcut(page, 'a');
    await expectText(page, '#status-text', 'Transport running');
    await expectText(page, '#btn-care-label', 'Pause');
    await expectText(page, '#btn-care-key', 'P');
    await s.engine.tick(3);
    await expectText(page, '#clock-minutes', '3');
    assert.equal(await lastLogLine(page), 'Care assumed — clock running');
  });

  test('a vitals check shows the set with its minute, logs it and charts it', async () => {
    await shortcut(page, 'v');
    await expectText(page, '#vitals-when', 'Charted at t+3 min');
    const shown = {};
    for (const id of ['hr', 'sbp', 'dbp', 'map', 'spo2', 'rr', 'etco2', 'temp', 'neuro', 'pain', 'ecg']) {
      shown[id] = await page.textContent('#v-' + id);
    }
    // Pressure and rate have moved towards the case's targets: the page shows the set the engine
    // charted.
    const v = (await s.engine.call('get_state')).vitals;
    assert.deepEqual(shown, {
      hr: String(v.hr), sbp: String(v.sbp), dbp: String(v.dbp), map: String(v.map), spo2: String(v.spo2), rr: String(v.rr),
      etco2: String(v.etco2), temp: v.temp_c.toFixed(1), neuro: String(v.gcs), pain: String(v.pain), ecg: v.ecg,
    });
    await expectText(page, '#v-neuro-label', 'GCS');
    assert.equal(await page.isVisible('#vitals-empty'), false);

    assert.equal(await lastLogLine(page),
      `Vitals at t+3 min — HR ${v.hr} ${v.sbp}/${v.dbp} (MAP ${v.map}) SpO2 ${v.spo2} RR ${v.rr} EtCO2 ${v.etco2} ` +
      `T ${v.temp_c.toFixed(1)} GCS ${v.gcs} ${v.ecg} Pain ${v.pain}/10`);
    const atBottom = await page.$eval('#crew-log', (l) => l.scrollTop + l.clientHeight >= l.scrollHeight - 2);
    assert.equal(atBottom, true, 'the crew log shows its newest line');

    assert.equal(await page.isVisible('#trend-empty'), false);
    assert.equal(await page.locator('#trend-chart .trend-lane canvas').count(), 5, 'uPlot draws a lane per vital');
    // The legend rounds the trend point's one-decimal MAP itself, ties to even as the engine does.
    const point = (await s.engine.call('get_state')).trend.at(-1);
    assert.deepEqual(await texts(page, '#trend-legend .legend-item'),
      [`HR ${v.hr}`, `MAP ${roundEven(point.map)}`, `SpO₂ ${v.spo2}`, `EtCO₂ ${v.etco2}`, `RR ${v.rr}`]);
  });

  test('the proctor panel shows the guide and the timeline', async () => {
    await shortcut(page, 'g');
    assert.equal(await page.isVisible('#pane-proctor'), true);
    assert.equal(await page.isVisible('#pane-briefing'), false);

    const items = await page.$$eval('#p-timeline .timeline-item', (els) => els.map((e) => [
      e.dataset.state, e.querySelector('.timeline-minute').textContent, e.querySelector('.timeline-title span').textContent]));
    assert.deepEqual(items, [['next', 't+6', 'Pelvic bleed continues'], ['later', 't+14', 'Decompensation']]);
    await expectText(page, '#p-timeline-hint', 'Next at t+6');
    await expectText(page, '#p-now', /^At the start Monitor Sinus tach 118, BP 96\/58 Patient Pale, anxious/);
    await expectText(page, '#p-timeline .timeline-next', /Expect Repeat vitals, check the binder/);

    await expectText(page, '#p-how', /^Let the crew settle in\./);
    await expectText(page, '#p-brief', /^She is still bleeding into the pelvis: untreated, her pressure sinks/);
    assert.equal((await texts(page, '#p-objectives li')).length, 4);
    assert.deepEqual((await texts(page, '#p-success li'))[0], 'Vitals taken at least every 5 minutes after minute 5');
    // Criteria are still to meet: their marker is a neutral box, not a green tick.
    const marker = await page.$eval('#p-success li', (li) => {
      const m = getComputedStyle(li, '::marker');
      return { content: m.content, color: m.color };
    });
    assert.doesNotMatch(marker.content, /\u2713|\u2714/);
    assert.notEqual(marker.color, 'rgb(59, 227, 127)');
    await expectText(page, '#p-bailout', /^Tell the crew the patient has become confused/);
    await expectText(page, '#p-mode', 'Runs on its own');
    assert.match(await lastLogLine(page, '#p-log'), /^Patient is running autonomously\./);
  });

  test('a BP override moves the patient at once and the chart when the crew checks again', async () => {
    // The patient keeps moving towards the case's targets between ticks: expectations are taken
    // from the engine's record, before and after the override.
    const before = (await s.engine.call('get_state')).patient;
    const charted = String((await s.engine.call('get_state')).vitals.sbp);
    await expectText(page, '#p-live [data-vital="NIBP"] .live-value', `${roundEven(before.sbp)}/${roundEven(before.dbp)}`);
    await page.click('.btn-override[data-kind="bp"][data-delta="-10"]');
    const after = (await s.engine.call('get_state')).patient;
    assert.ok(Math.abs(after.sbp - (before.sbp - 10)) < 1e-9 && Math.abs(after.dbp - (before.dbp - 10)) < 1e-9);
    const map = after.map.toFixed(1);
    await expectText(page, '#p-live [data-vital="NIBP"] .live-value', `${roundEven(after.sbp)}/${roundEven(after.dbp)}`);
    // The page shows MAP whole everywhere; the engine's log keeps its own decimal.
    await expectText(page, '#p-live [data-vital="MAP"] .live-value', String(roundEven(after.map)));
    assert.equal(await lastLogLine(page), `t+3m Instructor override: BP/MAP -10 → now MAP ${map}`);
    assert.equal(await lastLogLine(page, '#p-log'), `t+3m Instructor override: BP/MAP -10 → now MAP ${map} (bailout/override)`);
    // The crew's charted set stays as it was taken.
    await expectText(page, '#v-sbp', charted);

    await page.click('.btn-override[data-kind="hr"][data-delta="10"]');
    const hr = roundEven((await s.engine.call('get_state')).patient.hr);
    assert.ok(Math.abs(hr - roundEven(before.hr + 10)) <= 1);
    await expectText(page, '#p-live [data-vital="HR"] .live-value', String(hr));

    await s.engine.tick(2);
    await shortcut(page, 'v');
    await expectText(page, '#vitals-when', 'Charted at t+5 min');
    const now = (await s.engine.call('get_state')).vitals;
    await expectText(page, '#v-sbp', String(now.sbp));
    await expectText(page, '#v-dbp', String(now.dbp));
    await expectText(page, '#v-hr', String(now.hr));
    await expectText(page, '#trend-legend', new RegExp(`MAP ${roundEven((await s.engine.call('get_state')).trend.at(-1).map)}`));

    await shortcut(page, 'b');
    await screenshot(page, 'main.png');
    // At 1440 px the whole title shows, and the logs are set in the page's face, not a monospace.
    assert.deepEqual(await page.$eval('#case-title', (t) => [t.scrollWidth <= t.clientWidth, t.scrollHeight <= t.clientHeight + 1]),
      [true, true]);
    const [pageFace, logFace] = await page.evaluate(() => [getComputedStyle(document.body).fontFamily,
      getComputedStyle(document.getElementById('crew-log')).fontFamily]);
    assert.equal(logFace, pageFace);
    const stamp = await page.$eval('#crew-log .log-stamp', contrastOf);
    assert.ok(stamp >= 4.5, `log stamp ${stamp.toFixed(2)}:1`);
    await shortcut(page, 'g');
    await screenshot(page, 'proctor.png');
    await page.setViewportSize({ width: 1100, height: 700 });
    await screenshot(page, 'smallest-window.png');
    await page.setViewportSize({ width: 1440, height: 900 });
  });

  test('pause holds the clock, Space resumes it', async () => {
    await shortcut(page, 'p');
    await expectText(page, '#status-text', 'Paused');
    await expectText(page, '#btn-care-label', 'Resume');
    await s.engine.tick(2);
    await expectText(page, '#clock-minutes', '5');
    await shortcut(page, ' ');
    await expectText(page, '#status-text', 'Transport running');
    assert.equal(await lastLogLine(page), 'Transport resumed');
  });

  test('after a click Space pauses instead of pressing the button again; from the keyboard it presses it', async () => {
    await settled(page);
    await page.click('#btn-vitals');
    await settled(page);
    assert.match(await lastLogLine(page), /^Vitals at t\+5 min/);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'btn-vitals');
    await page.keyboard.press(' ');
    await expectText(page, '#status-text', 'Paused');
    assert.equal(await lastLogLine(page), 'Transport paused');
    await settled(page);
    await page.keyboard.press(' ');
    await expectText(page, '#status-text', 'Transport running');
    assert.equal(await lastLogLine(page), 'Transport resumed');

    // Back on the button by keyboard, Space presses it.
    await settled(page);
    await page.keyboard.press('Tab');
    await page.keyboard.press('Shift+Tab');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'btn-vitals');
    await page.keyboard.press(' ');
    await settled(page);
    assert.match(await lastLogLine(page), /^Vitals at t\+5 min/);
    await expectText(page, '#status-text', 'Transport running');
  });

  test('transfer asks first, then ends the run', async () => {
    await shortcut(page, 't');
    assert.equal(await isOpen(page, '#confirm', true), true);
    await expectText(page, '#confirm-title', 'Transfer care?');
    await page.keyboard.press('Escape');
    assert.equal(await isOpen(page, '#confirm', false), false);
    await expectText(page, '#status-text', 'Transport running');

    // The dialog opens on its default button; Enter answers with it even once the focus has
    // moved to the dialog's own box (a click on its text).
    await shortcut(page, 't');
    await page.waitForFunction(() => document.activeElement && document.activeElement.id === 'confirm-ok');
    // After the frame in which the dialog settles its focus, a click moves it to the box.
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
    await page.evaluate(() => { const d = document.getElementById('confirm'); d.tabIndex = -1; d.focus(); });
    assert.equal(await page.evaluate(() => document.activeElement.id), 'confirm');
    await page.keyboard.press('Enter');
    await expectText(page, '#status-text', 'Care transferred');
    assert.equal(await lastLogLine(page), 'Care transferred at t+5 min — give your report.');
    for (const id of ['#btn-care', '#btn-transfer']) assert.equal(await page.isDisabled(id), true, id);
    assert.equal(await page.isDisabled('.btn-override[data-kind="bp"][data-delta="-10"]'), true);
    await expectText(page, '#p-override-hint', 'Care has been transferred');
  });

  test('restart asks first, then brings the case back to the bedside', async () => {
    await shortcut(page, 'r');
    await expectText(page, '#confirm-title', 'Restart this case?');
    await page.keyboard.press('Enter');
    await expectText(page, '#status-text', 'At the bedside');
    await expectText(page, '#clock-minutes', '0');
    await expectText(page, '#v-hr', '—');
    assert.equal(await page.isVisible('#trend-empty'), true);
    await expectText(page, '#case-title', 'Pelvic fracture with hemorrhage — flight transfer');
    await expectText(page, '#p-live [data-vital="NIBP"] .live-value', '96/58');
  });

  test('every enabled control is reached by Tab and shows its focus', async () => {
    await shortcut(page, 'b');
    const wanted = await page.$$eval('button', (bs) => bs.filter((b) => !b.disabled && b.offsetParent !== null)
      .map((b) => b.id || b.textContent.trim()));
    const seen = new Set();
    await page.evaluate(() => document.activeElement && document.activeElement.blur());
    for (let i = 0; i < 60 && seen.size < wanted.length; i++) {
      await page.keyboard.press('Tab');
      const focused = await page.evaluate(() => {
        const el = document.activeElement;
        const style = getComputedStyle(el);
        return { name: el.id || el.textContent.trim(), outline: style.outlineStyle, tag: el.tagName };
      });
      if (focused.tag === 'BUTTON') {
        assert.notEqual(focused.outline, 'none', `${focused.name} shows no focus outline`);
        seen.add(focused.name);
      }
    }
    assert.deepEqual(wanted.filter((w) => !seen.has(w)), [], 'buttons never reached by Tab');
  });

  test('shortcuts are shown on the buttons they press', async () => {
    const keys = await page.$$eval('.actionbar button', (bs) => bs.map((b) => b.querySelector('kbd').textContent));
    assert.deepEqual(keys, ['A', 'V', 'T', 'R', 'L']);
    await shortcut(page, 'l');
    assert.equal(await isOpen(page, '#picker', true), true);
    assert.equal(await page.isVisible('#picker-close'), true);
    assert.match(await page.textContent('.case-loaded'), /Loaded/);
    await page.keyboard.press('Escape');
    assert.equal(await isOpen(page, '#picker', false), false);
  });

  test('the page made no network request and reported no error', () => {
    assert.deepEqual(s.problems, []);
  });
});

describe('case files that do not load, carry markup or arrive ventilated', TIMEOUT, () => {
  let s;
  let page;
  let resources;
  before(async () => {
    resources = copyResources({
      'broken_case.json': JSON.stringify({
        id: 'broken_case', title: 'Broken case', level: 'cct', starting_patient: { age: 50, hr: 'fast' },
      }),
      'unreadable_case.json': '{ "id": "unreadable_case", "title": "Unreadable" ',
      'wrong_type_case.json': JSON.stringify({ id: 'wrong_type_case', title: 'Wrong type', level: 3, starting_patient: {} }),
      'markup_case.json': JSON.stringify({
        id: 'markup_case',
        title: '<img src="x.png"> Markup <b>title</b>',
        briefing: '<script>window.bad = 1</script>Plain briefing',
        starting_patient: { name: '<i>Pat</i> Doe', age: 40, weight_kg: 70 },
        general_impression: { '<b>look</b>': '<u>pale</u>' },
      }),
      'vented_case.json': JSON.stringify({
        id: 'vented_case', title: 'Ventilated transfer', level: 'CCT',
        starting_patient: { name: 'Vent Patient', age: 61, weight_kg: 90, gcs: 10 },
        starting_vent: { on: true, mode: 'AC/VC', rate: 16 },
        ecg_12lead: { rhythm: 'Sinus rhythm', interpretation_hidden: 'Old inferior infarct' },
      }),
    });
    s = await openSession({ resources });
    page = s.page;
  });
  after(async () => {
    if (s) await s.close();
    if (resources) fs.rmSync(resources, { recursive: true, force: true });
  });

  test('files that cannot be read are listed greyed out with their reason, and cannot be chosen', async () => {
    await expectText(page, '.case-problem[data-file="unreadable_case.json"] .case-problem-reason',
      /^the JSON ends too early \(line 1, column \d+\)$/);
    await expectText(page, '.case-problem[data-file="wrong_type_case.json"] .case-problem-reason',
      'level must be text, not a number');
    await expectText(page, '.case-problem[data-file="wrong_type_case.json"] .chip-unreadable', 'Cannot be read');
    assert.equal(await page.locator('.case-row[data-file="unreadable_case.json"], .case-row[data-file="wrong_type_case.json"]').count(), 0);
    assert.equal(await page.locator('.case-problem button, .case-problem [tabindex]').count(), 0);
    assert.equal(await page.getAttribute('.case-problem[data-file="wrong_type_case.json"]', 'aria-disabled'), 'true');
    assert.ok(Number(await page.$eval('.case-problem', (el) => getComputedStyle(el).opacity)) < 1);
    // The problem rows come after every case that can be chosen.
    const kinds = await page.$$eval('#case-list > li', (lis) => lis.map((li) => (li.classList.contains('case-problem') ? 'p' : 'c')).join(''));
    assert.match(kinds, /^c+pp$/);
    await page.locator('.case-problem').last().scrollIntoViewIfNeeded();
    await screenshot(page, 'case-list-unreadable.png');
  });

  test('a case that fails to load shows its notice and leaves nothing loaded', async () => {
    await page.click('.case-row[data-file="broken_case.json"]');
    const notice = await expectText(page, '#picker-notice', /^Could not load broken_case\.json: .+/);
    assert.match(notice, /starting_patient\.hr/);
    assert.equal(await isOpen(page, '#picker', true), true);
    await expectText(page, '#status-text', 'No case');
    assert.equal(await lastLogLine(page), notice);
  });

  test('a failed load keeps the running case and says why', async () => {
    await chooseCase(page, PELVIS);
    await expectText(page, '#status-text', 'At the bedside');
    assert.equal(await page.isVisible('#notice'), false);

    await shortcut(page, 'l');
    await page.click('.case-row[data-file="broken_case.json"]');
    const notice = await expectText(page, '#picker-notice', /^Could not load broken_case\.json: /);
    await page.keyboard.press('Escape');
    await expectText(page, '#notice-text', notice);
    await expectText(page, '#case-title', 'Pelvic fracture with hemorrhage — flight transfer');
    await expectText(page, '#status-text', 'At the bedside');
    assert.equal(await lastLogLine(page), notice);
    await page.click('#notice-close');
    assert.equal(await page.isVisible('#notice'), false);
  });

  test('scenario text is shown as text, never as markup', async () => {
    await shortcut(page, 'l');
    const row = await page.textContent('.case-row[data-file="markup_case.json"] .case-name-text');
    assert.equal(row, '<img src="x.png"> Markup <b>title</b>');
    await page.click('.case-row[data-file="markup_case.json"]');
    await expectText(page, '#case-title', '<img src="x.png"> Markup <b>title</b>');
    await expectText(page, '#b-name', '<i>Pat</i> Doe');
    await expectText(page, '#b-text', '<script>window.bad = 1</script>Plain briefing');
    await expectText(page, '#b-impression', '<b>look</b> <u>pale</u>');
    assert.equal(await page.locator('img, script:not([src]), b, i, u').count(), 0);
    assert.equal(await page.evaluate(() => window.bad), undefined);
  });

  test('a ventilated patient is marked in the list and charted with RASS; hidden keys reach only the proctor', async () => {
    await shortcut(page, 'l');
    await expectText(page, '.case-row[data-file="vented_case.json"] .badge-vent', 'Ventilated');
    // The status already reads "At the bedside" from the case before: wait for this one.
    await chooseCase(page, 'vented_case.json');
    await expectText(page, '#status-text', 'At the bedside');
    await shortcut(page, 'v');
    await expectText(page, '#vitals-when', 'Charted at t+0 min');
    await expectText(page, '#v-neuro-label', 'RASS');
    await expectText(page, '#v-neuro', '−3');
    await expectText(page, '#v-rr', '16');
    // Small grey and tinted text keeps 4.5:1 against what it stands on, the empty pain tile too.
    assert.equal(await page.isVisible('#v-pain-tile.vital-absent'), true);
    for (const sel of ['#clock-rate', '.vital-bp .vital-unit', '#v-pain-tile .vital-label', '#v-pain']) {
      const ratio = await page.$eval(sel, contrastOf);
      assert.ok(ratio >= 4.5, `${sel} ${ratio.toFixed(2)}:1`);
    }

    await expectText(page, '#b-ecg', 'Rhythm Sinus rhythm');
    await shortcut(page, 'g');
    await expectText(page, '#p-hidden', '12-lead interpretation Old inferior infarct');
  });

  test('the page made no network request and reported no error', () => {
    assert.deepEqual(s.problems, []);
  });
});
