// End-to-end tests of a ventilator that pushes back (a case with the clinical layer on): the
// pressures it measures with their alarms, the oxygen tile that agrees with it, a blocked tube
// that raises the peak alone, and a disconnect that stops the breaths and the exhaled CO2 on the
// monitor at once.

import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { openSessionWith, chooseCase, expectText, screenshot, shortcut } from './harness.mjs';

const TIMEOUT = { timeout: 120_000 };

// A stiff lung (25 mL/cmH2O) on 500 mL at PEEP 10: driving pressure 20, plateau 30, peak 40.
const STIFF = {
  id: 'stiff_lung', title: 'Stiff lung on the ventilator', level: 'CCT', mode: 'auto', clinical_layer: true,
  briefing: 'A ventilated adult with a stiff lung.',
  starting_patient: {
    name: 'Lee Stiff', age: 45, weight_kg: 70, hr: 100, sbp: 118, dbp: 70, spo2: 92, rr: 20, etco2: 40, temp_c: 37, gcs: 4,
  },
  physiology: { lung_compliance: 25, untreated_map_target: 86, untreated_hr_target: 100 },
  starting_vent: { on: true, mode: 'AC/VC', rate: 20, tidal_volume: 500, peep: 10, fio2: 60 },
};

describe('a ventilator that measures its pressures', TIMEOUT, () => {
  let s;
  let page;
  before(async () => {
    s = await openSessionWith({ 'stiff_lung.json': JSON.stringify(STIFF) });
    page = s.page;
    await chooseCase(page, 'stiff_lung.json');
    await expectText(page, '#status-text', 'At the bedside');
    await shortcut(page, 'a');
    await expectText(page, '#status-text', 'Transport running');
  });
  after(async () => { if (s) await s.close(); });

  test('pressures and their alarms follow the tidal volume', async () => {
    await shortcut(page, 'e');
    await expectText(page, '#vent-measured-plateau', '30');
    await expectText(page, '#vent-measured-driving', '20');
    await expectText(page, '#vent-measured-peak', '40');
    await expectText(page, '#vent-measured-exhaled-vt', '500');
    await expectText(page, '#vent-alarms', 'Alarm: Driving pressure');

    // The case gives no sex, so the breath is sized by height: 600 mL is past 8 mL/kg and asks.
    await page.fill('#vent-tidal-volume', '600');
    await page.press('#vent-tidal-volume', 'Enter');
    await expectText(page, '#dose-confirm-title', 'Ventilator setting above its soft limit');
    await page.click('#dose-confirm-ok');
    await expectText(page, '#vent-measured-plateau', '34');
    await expectText(page, '#vent-alarms', 'Alarm: High pressure · High plateau · Driving pressure');
    await screenshot(page, 'vent-pressures.png');

    // Away from the Vent tab the alarm still shows: on the tab and on the device card.
    await shortcut(page, 'b');
    await expectText(page, '#tab-vent-alarm', '3');
    assert.equal(await page.isVisible('#tab-vent-alarm'), true);
    await expectText(page, '.device-vent .device-alarm-text', 'Alarm: High pressure · High plateau · Driving pressure');
    assert.equal(await page.getAttribute('.device-vent', 'class'), 'device device-vent device-alarm');
  });

  test('the oxygen tile names the ventilator FiO2', async () => {
    await shortcut(page, 'o');
    await expectText(page, '#o2-vent-note', /^The ventilator is on at FiO₂ 60%/);
    await expectText(page, '#o2-now', 'Ventilator at FiO₂ 60%');
    await expectText(page, '.device-oxygen .device-main', 'Ventilator · FiO₂ 60%');
  });

  test('a blocked tube raises the peak alone, and nothing is delivered or breathed out', async () => {
    await shortcut(page, 'e');
    await expectText(page, '#vent-delivered', '600');
    await shortcut(page, 'g');
    await page.click('#p-tube-obstructed');
    await expectText(page, '#p-tube-hint', 'The tube is obstructed.');
    await shortcut(page, 'e');
    // The pressure limit in the tube; the lung behind the plug keeps its PEEP of 10.
    await expectText(page, '#vent-measured-peak', '60');
    await expectText(page, '#vent-measured-plateau', '10');
    await expectText(page, '#vent-measured-driving', '0');
    await expectText(page, '#vent-delivered', '0');
    await expectText(page, '#vent-measured-exhaled-vt', '0');
    await expectText(page, '#vent-alarms', 'Alarm: High pressure · Low minute volume');
    await expectText(page, '.device-vent .device-sub:not(.device-alarm-text)', /· delivered 0 mL$/);
    await screenshot(page, 'vent-blocked-tube.png');
    await page.click('#vent-tube-suction');
    await expectText(page, '#vent-delivered', '600');
    await expectText(page, '#vent-measured-plateau', '34');
  });

  test('a disconnect stops the breaths and the exhaled CO2 at once', async () => {
    await shortcut(page, 'e');
    await page.click('#vent-power');
    await page.click('#confirm-ok');
    await expectText(page, '.vent-status', 'Standby — not ventilating');
    assert.equal(await page.isHidden('#vent-measured'), true);
    // Switched off on a ventilated patient is an alarm of its own.
    await page.waitForFunction(() => document.getElementById('tab-vent-alarm').title === 'Ventilator alarm: Off — not ventilating');
    await s.engine.tick(1);
    await expectText(page, '#mon-rr', '0');
    await expectText(page, '#mon-etco2', '0');
    await shortcut(page, 'o');
    await expectText(page, '#o2-vent-note', 'Tube in, ventilator off: nothing moves gas unless you bag through the tube (BVM).');
    await expectText(page, '#o2-now', 'Room air');
    await expectText(page, '.device-oxygen .device-main', 'Room air');
  });

  test('the page made no network request and reported no error', () => {
    assert.deepEqual(s.problems, []);
  });
});
