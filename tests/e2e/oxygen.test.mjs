// End-to-end tests of airway care without a tube: the oxygen device and its flows, the albuterol
// nebuliser with its time left, the proctor's room-air drill, and the apnea notice on the monitor
// when a paralytic runs with nothing moving the chest. Everything is reached from the keyboard.

import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { openSessionWith, expectText, screenshot, lastLogLine, shortcut, isOpen, confirmEndRun } from './harness.mjs';

const TIMEOUT = { timeout: 90_000 };

const PATIENT = { name: 'Robin Airway', age: 40, weight_kg: 80, hr: 96, sbp: 124, dbp: 78, spo2: 92, rr: 22, etco2: 36, temp_c: 37, gcs: 15 };

// A practice patient: the proctor may lower room air.
const PRACTICE = {
  id: 'airway_practice', title: 'Airway practice', level: 'ALS', mode: 'auto',
  briefing: 'A practice patient for oxygen and the nebuliser.',
  starting_patient: PATIENT,
  physiology: { spo2_target: 94, bronchospasm: 8, allow_spo2_drop: true },
};

// Rocuronium at 10 mcg/kg/min (48 mL/hr of 1 mg/mL for 80 kg) from the start, and no drill.
const PARALYSED = {
  id: 'paralysed', title: 'Paralysed, no airway', level: 'CCT', mode: 'auto',
  briefing: 'A paralytic is running and nobody is bagging.',
  starting_patient: PATIENT,
  physiology: { spo2_target: 95 },
  starting_pumps: [{ id: 'pump1', drug: 'Rocuronium', rate_ml_hr: 48, running: true, bag_volume_ml: 250 }],
};

// Presses Enter on a control, the way a keyboard user who tabbed to it would.
async function pressOn(page, selector) {
  await page.focus(selector);
  await page.keyboard.press('Enter');
}

const pressed = (page, selector) => page.$$eval(selector, (bs) => bs.filter((b) => b.getAttribute('aria-pressed') === 'true')
  .map((b) => b.textContent));

describe('oxygen, the nebuliser and the room-air drill', TIMEOUT, () => {
  let s;
  let page;
  before(async () => {
    s = await openSessionWith({ 'airway_practice.json': JSON.stringify(PRACTICE), 'paralysed.json': JSON.stringify(PARALYSED) });
    page = s.page;
    await page.click('.case-row[data-file="airway_practice.json"]');
    await expectText(page, '#status-text', 'At the bedside');
  });
  after(async () => { if (s) await s.close(); });

  test('the oxygen tab opens with O and waits for care', async () => {
    await shortcut(page, 'o');
    assert.equal(await page.isVisible('#pane-oxygen'), true);
    assert.equal(await page.getAttribute('#tab-oxygen', 'aria-selected'), 'true');
    await expectText(page, '#oxygen-hint', 'Assume care to give oxygen or a nebuliser.');
    await expectText(page, '#o2-now', 'Room air');
    assert.deepEqual(await pressed(page, '.o2-devices .seg'), ['Room air']);
    assert.equal(await page.isDisabled('.o2-devices .seg[data-device="nc"]'), true);
    assert.equal(await page.isDisabled('#neb-start'), true);
  });

  test('a cannula from the keyboard gets 4 L/min and offers only cannula flows', async () => {
    await shortcut(page, 'a');
    await expectText(page, '#status-text', 'Transport running');
    await pressOn(page, '.o2-devices .seg[data-device="nc"]');
    await expectText(page, '#o2-now', 'Nasal cannula at 4 L/min');
    assert.equal(await lastLogLine(page), 'Oxygen — nasal cannula at 4 L/min');
    assert.deepEqual(await page.$$eval('.o2-flows .seg', (bs) => bs.map((b) => b.textContent)), ['1', '2', '3', '4', '5', '6']);
    assert.deepEqual(await pressed(page, '.o2-flows .seg'), ['4']);
    await pressOn(page, '.o2-flows .seg[data-lpm="2"]');
    await expectText(page, '#o2-now', 'Nasal cannula at 2 L/min');
    assert.deepEqual(await pressed(page, '.o2-flows .seg'), ['2']);
    // The device strip shows it too and opens this tab.
    await expectText(page, '.device-oxygen .device-main', 'Nasal cannula 2 L/min');
  });

  test('a non-rebreather starts at 15 and offers mask flows only', async () => {
    await pressOn(page, '.o2-devices .seg[data-device="nrb"]');
    await expectText(page, '#o2-now', 'Non-rebreather at 15 L/min');
    assert.deepEqual(await page.$$eval('.o2-flows .seg', (bs) => bs.map((b) => b.textContent)), ['10', '12', '15', '20', '25']);
    assert.deepEqual(await pressed(page, '.o2-flows .seg'), ['15']);
    await screenshot(page, 'oxygen.png');
    await pressOn(page, '.o2-devices .seg[data-device="none"]');
    await expectText(page, '#o2-now', 'Room air');
    assert.equal(await page.isVisible('.o2-flows'), false);
    assert.equal(await lastLogLine(page), 'Oxygen off');
  });

  test('the nebuliser counts down its ten minutes and can be stopped', async () => {
    await expectText(page, '#neb-status', 'Not running.');
    await pressOn(page, '#neb-start');
    await expectText(page, '#neb-status', 'Running — 10 min left of 10.');
    assert.equal(await lastLogLine(page), 'Albuterol neb started — 10 min treatment');
    await expectText(page, '.device-oxygen .device-sub', 'Albuterol nebuliser running');
    await s.engine.tick(3);
    await expectText(page, '#neb-status', 'Running — 7 min left of 10.');
    await expectText(page, '#neb-start', 'Restart (back to 10 min)');
    await pressOn(page, '#neb-start');
    await expectText(page, '#neb-status', 'Running — 10 min left of 10.');
    await pressOn(page, '#neb-stop');
    await expectText(page, '#neb-status', 'Not running.');
    assert.equal(await lastLogLine(page), 'Albuterol neb stopped');
    assert.equal(await page.isDisabled('#neb-stop'), true);
  });

  test('the proctor lowers room air and restores it', async () => {
    await shortcut(page, 'g');
    assert.equal(await page.isVisible('#p-drill-section'), true);
    await expectText(page, '#drill-now', 'Room air 94 %');
    await page.fill('#drill-value', '85');
    await page.press('#drill-value', 'Enter');
    await expectText(page, '#drill-now', 'Room air 85 %');
    assert.equal(await lastLogLine(page), 'Room-air saturation set to 85. Oxygen or the ventilator can raise it.');
    await page.fill('#drill-value', '40');
    await page.press('#drill-value', 'Enter');
    await expectText(page, '#drill-hint', 'Enter a saturation from 70 to 100.');
    assert.equal(await page.getAttribute('#drill-value', 'aria-invalid'), 'true');
    await page.press('#drill-value', 'Escape');
    await pressOn(page, '.drill-block .btn-drill[data-spo2="80"]');
    await expectText(page, '#drill-now', 'Room air 80 %');
    await pressOn(page, '#drill-restore');
    await expectText(page, '#drill-now', 'Room air 94 %');
    assert.equal(await lastLogLine(page), 'Room-air saturation restored.');
    await screenshot(page, 'drill.png');
  });

  test('a paralytic with nothing moving the chest raises a notice on the monitor', async () => {
    await shortcut(page, 'l');
    assert.equal(await isOpen(page, '#picker', true), true);
    await page.click('.case-row[data-file="paralysed.json"]');
    await confirmEndRun(page);
    await expectText(page, '#status-text', 'At the bedside');
    await shortcut(page, 'g');
    assert.equal(await page.isVisible('#p-drill-section'), false);  // not a practice patient
    await shortcut(page, 'a');
    await expectText(page, '#status-text', 'Transport running');
    assert.equal(await page.isVisible('#airway-alert'), false);
    await s.engine.tick(1);
    await expectText(page, '#airway-alert-text', 'Apnea — paralytic without a bag or a vent');
    await expectText(page, '#airway-alert-when', 't+1');
    assert.equal(await page.$eval('#crew-log .log-line:last-child', (li) => li.classList.contains('log-alarm')), true);
    await screenshot(page, 'apnea.png');

    // The notice leads to the oxygen tab; bagging brings the next notice.
    await pressOn(page, '#airway-alert-open');
    assert.equal(await page.isVisible('#pane-oxygen'), true);
    await pressOn(page, '.o2-devices .seg[data-device="bvm"]');
    await expectText(page, '#o2-now', 'Bag-valve mask at 15 L/min');
    await s.engine.tick(1);
    await expectText(page, '#airway-alert-text', 'Apnea — bagging with a BVM. No tube yet.');
    await pressOn(page, '#airway-alert-dismiss');
    await page.waitForFunction(() => document.getElementById('airway-alert').hidden);
  });

  test('the page made no network request and reported no error', () => {
    assert.deepEqual(s.problems, []);
  });
});
