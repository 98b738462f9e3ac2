// End-to-end tests of the defibrillator panel: pads, pacing to capture, a synchronised
// cardioversion of VT and a defibrillation of VF, each driven from the page as a crew would,
// mostly by keyboard.

import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { openSessionWith, expectText, screenshot, isOpen, lastLogLine, shortcut, expectValue, confirmEndRun } from './harness.mjs';

const TIMEOUT = { timeout: 90_000 };

// A slow heart whose own rate would settle at 50: a pacer at 70/min captures and drives it.
const BRADY = {
  id: 'pacer_drill',
  title: 'Pacer drill',
  briefing: 'A slow heart that needs a pacer.',
  starting_patient: { name: 'Pat Slow', age: 70, weight_kg: 80, hr: 42, sbp: 84, dbp: 50, gcs: 15 },
  physiology: { untreated_hr_target: 50, untreated_map_target: 62 },
  ecg_12lead: { rhythm: 'Sinus bradycardia' },
};

const note = '#defib-note';

async function loadCase(page, file, first = false) {
  if (!first) await shortcut(page, 'l');
  await page.click(`.case-row[data-file="${file}"]`);
  if (!first) await confirmEndRun(page);
  await expectText(page, '#status-text', 'At the bedside');
  await shortcut(page, 'a');
  await expectText(page, '#status-text', 'Transport running');
  await shortcut(page, 'f');
}

// Presses a control by keyboard: focus, then Enter.
async function press(page, selector) {
  await page.focus(selector);
  await page.keyboard.press('Enter');
}

async function charged(page) {
  await page.waitForSelector('#defib-shock:not([disabled])', { timeout: 10000 });
  assert.equal(await page.evaluate(() => document.activeElement.id), 'defib-shock', 'charging hands the focus to Shock');
}

describe('the defibrillator', TIMEOUT, () => {
  let s;
  let page;
  before(async () => {
    s = await openSessionWith({ 'pacer_drill.json': JSON.stringify(BRADY) });
    page = s.page;
  });
  after(async () => { if (s) await s.close(); });

  test('the panel waits, locked, until care is assumed', async () => {
    await page.click('.case-row[data-file="pacer_drill.json"]');
    await expectText(page, '#status-text', 'At the bedside');
    await shortcut(page, 'f');
    assert.equal(await page.isVisible('#pane-defib'), true);
    await expectText(page, '#defib-hint', 'Assume care to use the defibrillator.');
    for (const id of ['#defib-pads', '#defib-pacer', '#defib-charge', '#defib-sync']) {
      assert.equal(await page.isDisabled(id), true, id);
    }
    await expectText(page, note, 'No defibrillator action yet.');
  });

  test('pads on, then the pacer captures and drives the heart', async () => {
    await shortcut(page, 'a');
    await expectText(page, '#status-text', 'Transport running');
    await press(page, '#defib-pads');
    await expectText(page, note, 'Defib pads on');
    assert.equal(await page.getAttribute('#defib-pads', 'aria-pressed'), 'true');
    await expectText(page, '#defib-capture', 'Pacer off');

    await press(page, '#defib-pacer');
    await expectText(page, note, 'Pacing — capture at 70/min');
    await expectText(page, '#defib-capture', 'CAPTURE — pacing at 70/min');
    assert.equal(await page.getAttribute('#defib-capture', 'data-state'), 'capture');
    const log = await page.$$eval('#crew-log .log-line', (ls) => ls.slice(-2).map((l) => l.textContent));
    assert.deepEqual(log, ['Pacing on — 70/min at 70 mA', 'Pacing — capture at 70/min']);

    // Rate up one step and the output typed in: each adjustment reports the state again.
    await press(page, '#defib-rate-up');
    await expectText(page, note, 'Pacing — capture at 75/min');
    await expectValue(page, '#defib-rate', '75');
    await page.fill('#defib-ma', '90');
    await page.press('#defib-ma', 'Enter');
    await page.waitForFunction(() => document.querySelector('#defib-ma').value === '90' && !document.querySelector('#defib-ma').dataset.dirty);
    const engine = await s.engine.call('inspect');
    assert.equal(engine.pace_ma, 90);
    assert.equal(engine.pace_status, 'capture');
    assert.deepEqual(engine.hr_treatments.map((t) => t.what), ['Pacing started']);

    // The monitor and the device strip show it.
    await s.engine.tick(1);
    await shortcut(page, 'v');
    await expectText(page, '#v-ecg', 'Paced');
    await expectText(page, '#v-hr', '75');
    await expectText(page, '#devices .device-therapy', /^Pads and pacing Pacing 75\/min at 90 mA · capture Pacing — capture at 75\/min$/);
    await screenshot(page, 'defib-pacing.png');

    await press(page, '#defib-pacer');
    await expectText(page, note, 'Pacing stopped');
    await expectText(page, '#defib-capture', 'Pacer off');
  });

  test('a synchronised shock converts VT with a pulse', async () => {
    await loadCase(page, 'vt_with_pulse.json');
    await expectText(page, note, 'No defibrillator action yet.');
    // The device powers on ready to defibrillate; SYNC is the crew's choice.
    assert.equal(await page.getAttribute('#defib-sync', 'aria-pressed'), 'false');
    assert.deepEqual(await page.$$eval('.defib-energy', (bs) => bs.map((b) => b.dataset.joules)), ['120', '150', '200']);
    await press(page, '#defib-sync');
    assert.equal(await page.getAttribute('#defib-sync', 'aria-pressed'), 'true');
    assert.deepEqual(await page.$$eval('.defib-energy', (bs) => bs.map((b) => b.dataset.joules)), ['50', '100', '120', '150', '200']);
    assert.equal(await page.getAttribute('.defib-energy[data-joules="120"]', 'aria-pressed'), 'true');
    await expectText(page, '#defib-shock-state', 'Choose the energy, then charge. Pads are not on.');
    await press(page, '#defib-pads');
    await expectText(page, note, 'Defib pads on');

    await press(page, '.defib-energy[data-joules="100"]');
    await expectText(page, '#defib-charge', 'Charge 100 J');
    assert.equal(await page.isDisabled('#defib-shock'), true, 'no shock before a charge');
    await press(page, '#defib-charge');
    await charged(page);
    await expectText(page, '#defib-shock-state', 'Charged 100 J. Clear the patient and shock.');
    // A synchronised shock fires from the charged device without a further question.
    await page.keyboard.press('Enter');
    await expectText(page, note, 'Sync 100 J — VT converted to sinus. He is awake.');
    assert.equal(await isOpen(page, '#confirm', false), false);
    assert.equal(await page.isDisabled('#defib-shock'), true, 'the charge is spent');
    // The synchronized shock went through: the device is back in defibrillation.
    assert.equal(await page.getAttribute('#defib-sync', 'aria-pressed'), 'false');
    await expectText(page, '#defib-charge', 'Charge 200 J');
    const engine = await s.engine.call('inspect');
    assert.equal(engine.rhythm_override, 'NSR');
    assert.deepEqual(engine.hr_treatments.map((t) => t.what), ['Cardioversion']);
  });

  test('changing the energy disarms a charged device', async () => {
    await press(page, '#defib-charge');
    await charged(page);
    await press(page, '.defib-energy[data-joules="150"]');
    assert.equal(await page.isDisabled('#defib-shock'), true);
    await expectText(page, '#defib-charge', 'Charge 150 J');
  });

  test('defibrillation of VF asks once more, then gives a pulse back', async () => {
    await loadCase(page, 'vf_arrest_transport.json');
    await press(page, '#defib-pads');
    await expectText(page, note, 'Defib pads on');
    assert.equal(await page.getAttribute('#defib-sync', 'aria-pressed'), 'false');
    assert.deepEqual(await page.$$eval('.defib-energy', (bs) => bs.map((b) => b.dataset.joules)), ['120', '150', '200']);
    assert.equal(await page.getAttribute('.defib-energy[data-joules="200"]', 'aria-pressed'), 'true');

    await press(page, '#defib-charge');
    await charged(page);
    await page.keyboard.press('Enter');
    assert.equal(await isOpen(page, '#confirm', true), true);
    await expectText(page, '#confirm-title', 'Defibrillate at 200 J?');
    // Escape stands down: nothing fires and the charge is kept.
    await page.keyboard.press('Escape');
    assert.equal(await isOpen(page, '#confirm', false), false);
    assert.equal(await lastLogLine(page), 'Defib pads on');
    assert.equal(await page.isDisabled('#defib-shock'), false);

    await press(page, '#defib-shock');
    assert.equal(await isOpen(page, '#confirm', true), true);
    await page.keyboard.press('Enter');
    await expectText(page, note, 'Defib 200 J — organized rhythm back. He has a pulse.');
    await shortcut(page, 'v');
    await expectText(page, '#v-ecg', 'NSR');
    await expectText(page, '#v-hr', '88');
    await screenshot(page, 'defib-shock.png');
    assert.deepEqual(s.problems, []);
  });
});
