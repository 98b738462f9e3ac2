// End-to-end test of the blood products: a case with the clinical layer offers them on a pump and
// as a rapid bolus in the push box, and what the crew starts reaches the engine's record; the same
// push box holds the rescue pushes (atropine, naloxone, glucagon); a case without the layer offers
// none of these.

import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { openSessionWith, chooseCase, confirmEndRun, expectText, screenshot, words, shortcut, settled } from './harness.mjs';

const TIMEOUT = { timeout: 900_000 };

const patient = {
  name: 'Kit Tester', age: 40, weight_kg: 80, hr: 118, sbp: 92, dbp: 58, spo2: 97, rr: 20, etco2: 33, temp_c: 36.4, gcs: 15,
};
const BLEED = {
  id: 'blood_drill',
  title: 'Blood drill',
  level: 'CCT',
  briefing: 'An 80 kg adult bleeding from a pelvic fracture.',
  clinical_layer: true,
  starting_patient: patient,
  physiology: { bleeding: true, untreated_map_target: 70, untreated_hr_target: 118, hemoglobin_gdl: 8 },
};
const WRITTEN = { ...BLEED, id: 'written_drill', title: 'Written drill', clinical_layer: false };

const card = (id) => `.pump-card[data-pump="${id}"]`;
const bloodOptions = (page) => page.$$eval('#pump1-drug optgroup[label="Blood products"] option', (os) => os.map((o) => o.value));

describe('blood products', TIMEOUT, () => {
  let s;
  let page;
  before(async () => {
    s = await openSessionWith({ 'blood_drill.json': JSON.stringify(BLEED), 'written_drill.json': JSON.stringify(WRITTEN) });
    page = s.page;
    await chooseCase(page, 'blood_drill.json');
    await shortcut(page, 'a');
    await expectText(page, '#status-text', 'Transport running');
  });
  after(async () => { if (s) await s.close(); });

  test('red cells run on a pump by rate and the record carries them', async () => {
    await shortcut(page, 'u');
    assert.deepEqual(await bloodOptions(page), ['Packed Red Cells', 'Plasma', 'Whole Blood']);
    await page.selectOption('#pump1-drug', 'Packed Red Cells');
    // A fluid: programmed by rate only.
    assert.equal(await page.getAttribute(`${card('pump1')} .seg[data-mode="volume"]`, 'aria-pressed'), 'true');
    assert.equal(await page.isDisabled(`${card('pump1')} .seg[data-mode="dose"]`), true);
    await page.fill('#pump1-entry', '300');
    await page.press('#pump1-entry', 'Enter');
    await expectText(page, `${card('pump1')} .pc-rate`, '300');
    await page.click(`${card('pump1')} .pc-run`);
    await expectText(page, `${card('pump1')} .pc-pill`, 'Infusing');
    await expectText(page, '#devices .device-pumps', /Pump 1 Packed Red Cells 300 mL\/hr/);
    await screenshot(page, 'blood-pump.png');

    const rec = await s.engine.call('get_state');
    const pump = rec.pumps.find((p) => p.id === 'pump1');
    assert.equal(pump.drug, 'Packed Red Cells');
    assert.equal(pump.rate_ml_hr, 300);
    assert.equal(pump.infusing, true);
  });

  test('plasma goes in as a rapid bolus from the push box, within its limits', async () => {
    await shortcut(page, 'd');
    assert.ok((await words(page, '.push-group-title')).includes('Blood products'));
    await page.click('.push-drug[data-drug="Plasma"]');
    await expectText(page, '#push-name', 'Plasma');
    assert.deepEqual(await page.$eval('#push-amount', (i) => [i.min, i.max, i.step]), ['50', '1000', '50']);
    await expectText(page, '.push-hint', 'One unit is about 250 mL. Restores clotting factors.');
    await page.fill('#push-amount', '1050');
    assert.equal(await page.isDisabled('#push-give'), true);
    await page.click('.push-preset[data-value="250"]');
    await expectText(page, '#push-give', 'Give 250 mL');
    await page.click('#push-give');
    await expectText(page, '#push-history li:first-child', /Plasma 250 mL$/);

    const rec = await s.engine.call('get_state');
    assert.deepEqual(rec.pushes.map((p) => [p.drug, p.dose]), [['Plasma', 250]]);
  });

  test('the rescue pushes are in the push box with their ranges and hints', async () => {
    await shortcut(page, 'd');
    const rows = [
      ['Atropine', ['0.5', '3', '0.5'], /^Speeds sinus and AV-nodal slowing\./],
      ['Naloxone', ['0.04', '2', '0.02'], /^Reverses opioids\./],
      ['Glucagon', ['1', '10', '1'], /^Lifts rate and pressure through a beta-blocker\./],
    ];
    for (const [name, range, hint] of rows) {
      await page.click(`.push-drug[data-drug="${name}"]`);
      await expectText(page, '#push-name', name);
      assert.deepEqual(await page.$eval('#push-amount', (i) => [i.min, i.max, i.step]), range);
      await expectText(page, '.push-hint', hint);
    }
  });

  test('the proctor\u2019s why view shows the blood, the bleed and the brain, each its own line', async () => {
    await s.engine.tick(2);
    await shortcut(page, 'g');
    const block = '#p-why-body .why-block[data-key="circulation_clinical"]';
    await expectText(page, `${block} .why-head`, 'Blood, bleeding and the brain');
    const rows = await words(page, `${block} tr`);
    const labels = ['Hemoglobin', 'Clotting factors', 'Bleeding', 'Brain blood supply', 'Low glucose'];
    assert.equal(rows.length, labels.length, rows.join(' | '));
    labels.forEach((l, i) => assert.ok(rows[i].startsWith(l + ' '), rows[i]));
    assert.match(rows[2], /mmHg\/min off the set-point: 0\.4 × hemostasis [\d.]+ × pressure [\d.]+ × temperature [\d.]+ × dilution [\d.]+$/);
    // The red cells on board ease the empty tank's heart rate: a line of the HR target.
    const hr = await words(page, '#p-why-body .why-block[data-key="hr"] tr');
    assert.ok(hr.some((r) => r.startsWith('Volume on board ')), hr.join(' | '));
  });

  test('a case without the clinical layer offers no blood product', async () => {
    await page.click('#btn-cases');
    await page.click('.case-row[data-file="written_drill.json"]');
    await confirmEndRun(page);
    await settled(page);
    await page.waitForFunction(() => !document.getElementById('picker').open);
    await shortcut(page, 'u');
    assert.deepEqual(await bloodOptions(page), []);
    assert.equal(await page.locator('.push-drug[data-drug="Packed Red Cells"]').count(), 0);
    for (const name of ['Atropine', 'Naloxone', 'Glucagon'])
      assert.equal(await page.locator(`.push-drug[data-drug="${name}"]`).count(), 0, name);
  });

  test('the page made no network request and reported no error', () => {
    assert.deepEqual(s.problems, []);
  });
});
