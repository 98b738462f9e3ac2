// End-to-end tests of an arrest with the clinical layer: no pulse numbers ("---") from a
// fibrillating heart, chest compressions started and stopped from the defibrillator panel and its
// key, the EtCO2 they give (none before them, as the flat trace shows), the pulse back after a
// shock and the note of a shock given during compressions, and SYNC's marks on the R waves.

import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { openSessionWith, expectText, screenshot, isOpen, lastLogLine, shortcut, chooseCase, settled } from './harness.mjs';

const TIMEOUT = { timeout: 120_000 };

// The same slow heart without the clinical layer: no compressions to start.
const PLAIN = {
  id: 'plain_brady',
  title: 'Plain bradycardia',
  briefing: 'A slow heart, reference model only.',
  starting_patient: { name: 'Pat Plain', age: 70, weight_kg: 80, hr: 48, sbp: 96, dbp: 58, gcs: 15 },
  ecg_12lead: { rhythm: 'Sinus bradycardia' },
};

async function press(page, selector) {
  await page.focus(selector);
  await page.keyboard.press('Enter');
}

const monitorState = (page) => page.evaluate(async () => {
  const m = (await import('/js/app.js')).monitor;
  return { cpr: m.params.cpr, pulseless: m.params.pulseless, marks: m.syncMarksDrawn || 0 };
});

describe('an arrest with the clinical layer', TIMEOUT, () => {
  let s;
  let page;
  before(async () => {
    s = await openSessionWith({ 'plain_brady.json': JSON.stringify(PLAIN) });
    page = s.page;
  });
  after(async () => { if (s) await s.close(); });

  test('VF gives no pulse numbers: the monitor and the charted set show ---', async () => {
    await chooseCase(page, 'vf_arrest_transport.json');
    await shortcut(page, 'a');
    await expectText(page, '#status-text', 'Transport running');
    await expectText(page, '#mon-hr', '---');
    await expectText(page, '#mon-spo2', '---');
    // No compressions yet: no flow brings CO2 to the capnograph, and its number says so.
    await expectText(page, '#mon-etco2', '0');
    await shortcut(page, 'v');
    for (const id of ['#v-hr', '#v-sbp', '#v-dbp', '#v-map', '#v-spo2']) await expectText(page, id, '---');
    await expectText(page, '#mon-nibp', '---/---');
    assert.match(await lastLogLine(page), /HR --- ---\/--- \(MAP ---\) SpO2 --- RR 0 EtCO2 0/);
  });

  test('C starts compressions: the EtCO2 reads what they give, on a capnogram of small waves', async () => {
    await shortcut(page, 'f');
    assert.equal(await page.isVisible('#defib-cpr-block'), true);
    assert.equal(await page.getAttribute('#defib-cpr', 'aria-pressed'), 'false');
    await shortcut(page, 'c');
    await expectText(page, '#defib-cpr-state', 'Compressions under way');
    assert.equal(await page.getAttribute('#defib-cpr', 'aria-pressed'), 'true');
    assert.equal(await lastLogLine(page), 'CPR started — compressions under way');
    await expectText(page, '#devices .device-cpr', 'Chest compressions under way');
    // The CO2 held back comes with the first compressions, with the trace's waves.
    await expectText(page, '#mon-etco2', '14');
    await s.engine.tick(2);
    await expectText(page, '#mon-etco2', '15');
    await expectText(page, '#mon-hr', '---');
    await settled(page);
    assert.deepEqual(await monitorState(page), { cpr: true, pulseless: true, marks: 0 });
    await screenshot(page, 'cpr-arrest.png');
  });

  test('a shock gives the pulse back: numbers return, the EtCO2 jumps, compressions stop', async () => {
    await press(page, '#defib-pads');
    await expectText(page, '#defib-note', 'Defib pads on');
    // SYNC with the pads on marks R waves (VF has none); the device powers on without it.
    await page.waitForFunction(() => document.getElementById('monitor').dataset.syncMarks === 'off');
    await press(page, '#defib-sync');
    await page.waitForFunction(() => document.getElementById('monitor').dataset.syncMarks === 'on');
    await press(page, '#defib-sync');
    await page.waitForFunction(() => document.getElementById('monitor').dataset.syncMarks === 'off');
    await press(page, '.defib-energy[data-joules="200"]');
    await press(page, '#defib-charge');
    await page.waitForSelector('#defib-shock:not([disabled])', { timeout: 10000 });
    await page.keyboard.press('Enter');
    assert.equal(await isOpen(page, '#confirm', true), true);
    await page.keyboard.press('Enter');
    await expectText(page, '#defib-note', 'Defib 200 J — organized rhythm back. He has a pulse.');
    // Compressions were still running.
    assert.equal(await lastLogLine(page), 'Shock delivered during compressions — hands off before the shock.');
    await expectText(page, '#mon-hr', /^(8[89]|9\d)$/);
    await expectText(page, '#mon-etco2', '40');
    await shortcut(page, 'c');
    await expectText(page, '#defib-cpr-state', 'No compressions');
    assert.equal(await lastLogLine(page), 'CPR stopped');
    await page.waitForSelector('#devices .device-cpr', { state: 'detached' });

    // SYNC back on: the sweep marks the R waves of the sinus rhythm.
    await press(page, '#defib-sync');
    await page.waitForFunction(() => document.getElementById('monitor').dataset.syncMarks === 'on');
    await page.waitForFunction(async () => ((await import('/js/app.js')).monitor.syncMarksDrawn || 0) > 0, null, { timeout: 30000 });
    await screenshot(page, 'cpr-rosc-sync.png');
    assert.deepEqual(s.problems, []);
  });

  test('a case without the clinical layer has no compressions', async () => {
    await shortcut(page, 'l');
    await page.click('.case-row[data-file="plain_brady.json"]');
    await page.waitForFunction(() => document.getElementById('confirm').open);
    await page.click('#confirm-ok');
    await expectText(page, '#status-text', 'At the bedside');
    await shortcut(page, 'a');
    await expectText(page, '#status-text', 'Transport running');
    await shortcut(page, 'f');
    assert.equal(await page.isVisible('#defib-cpr-block'), false);
    const before = await lastLogLine(page);
    await shortcut(page, 'c');
    assert.equal(await lastLogLine(page), before);
    await expectText(page, '#mon-hr', '48');
  });
});
