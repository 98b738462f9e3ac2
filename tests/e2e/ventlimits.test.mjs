// End-to-end tests of the ventilator's soft limits and its tidal volume per kg of ideal body
// weight (a case with the clinical layer on): a setting past a soft limit asks before it is sent,
// Cancel (where the focus waits) keeps the running setting, an override is sent and listed for the
// proctor, and the mL/kg IBW figure follows the tidal volume.

import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { openSessionWith, chooseCase, expectText, expectValue, screenshot, shortcut, isOpen, words } from './harness.mjs';

const TIMEOUT = { timeout: 300_000 };

// 180 cm man: ideal body weight 75.0 kg, so 450 mL is 6.0 mL/kg and 700 mL is 9.3.
const CASE = {
  id: 'vent_limits', title: 'Ventilated adult', level: 'CCT', mode: 'auto', clinical_layer: true,
  briefing: 'A ventilated adult.',
  starting_patient: {
    name: 'Sam Tall', age: 50, weight_kg: 95, height_cm: 180, sex: 'male', on_vent: true,
    hr: 96, sbp: 120, dbp: 72, spo2: 95, rr: 16, etco2: 38, temp_c: 37, gcs: 4,
  },
  physiology: { untreated_map_target: 88, untreated_hr_target: 96 },
  starting_vent: { on: true, mode: 'AC/VC', rate: 16, tidal_volume: 450, peep: 5, fio2: 50 },
};

// The same man with no sex in the case: sized by height with the lower (female) formula, 70.5 kg,
// so 450 mL is 6.4 mL/kg and 800 mL is 11.3.
const NO_SEX = { ...CASE, id: 'vent_no_sex', title: 'Ventilated adult, sex not given',
  starting_patient: Object.fromEntries(Object.entries(CASE.starting_patient).filter(([k]) => k !== 'sex')) };

describe('ventilator soft limits and tidal volume per kg IBW', TIMEOUT, () => {
  let s;
  let page;
  before(async () => {
    s = await openSessionWith({ 'vent_limits.json': JSON.stringify(CASE), 'vent_no_sex.json': JSON.stringify(NO_SEX) });
    page = s.page;
    await chooseCase(page, 'vent_limits.json');
    await shortcut(page, 'a');
    await expectText(page, '#status-text', 'Transport running');
    await shortcut(page, 'e');
  });
  after(async () => { if (s) await s.close(); });

  const vent = async () => (await s.engine.call('get_state')).vent;
  const focused = () => page.evaluate(() => document.activeElement && document.activeElement.id);

  test('the tidal volume per kg IBW and the tube are shown', async () => {
    await expectText(page, '#vent-per-ibw', '6.0 mL/kg IBW');
    await expectText(page, '#vent-tube-status', 'Tube in place. Confirmed by waveform capnography.');
  });

  test('a tidal volume past 8 mL/kg IBW asks; Cancel keeps it, the override sends it', async () => {
    await page.fill('#vent-tidal-volume', '700');
    await page.press('#vent-tidal-volume', 'Enter');
    assert.equal(await isOpen(page, '#dose-confirm', true), true);
    await expectText(page, '#dose-confirm-title', 'Ventilator setting above its soft limit');
    await expectText(page, '#dose-confirm-text', /This change makes it 9\.3 mL\/kg IBW \(soft limit 8 mL\/kg IBW\)\.$/);
    await screenshot(page, 'vent-soft-limit.png');
    assert.equal(await focused(), 'dose-confirm-cancel');
    await page.keyboard.press('Enter');
    assert.equal(await isOpen(page, '#dose-confirm', false), false);
    await expectValue(page, '#vent-tidal-volume', '450');
    assert.equal((await vent()).tidal_volume, 450);

    await page.fill('#vent-tidal-volume', '700');
    await page.press('#vent-tidal-volume', 'Enter');
    assert.equal(await isOpen(page, '#dose-confirm', true), true);
    await page.keyboard.press('Tab');
    assert.equal(await focused(), 'dose-confirm-ok');
    await page.keyboard.press('Enter');
    await expectText(page, '#vent-per-ibw', '9.3 mL/kg IBW');
    assert.equal((await vent()).tidal_volume, 700);
  });

  test('within the limits nothing asks; PEEP and rate past theirs do', async () => {
    await page.fill('#vent-peep', '12');
    await page.press('#vent-peep', 'Enter');
    await expectText(page, '#vent-peep-refused', '');
    assert.equal((await vent()).peep, 12);
    assert.equal(await isOpen(page, '#dose-confirm'), false);

    for (const [id, value, text] of [['#vent-peep', '18', /18 cmH₂O \(soft limit 15 cmH₂O\)/], ['#vent-rate', '34', /34 \/min \(soft limit 30 \/min\)/]]) {
      await page.fill(id, value);
      await page.press(id, 'Enter');
      assert.equal(await isOpen(page, '#dose-confirm', true), true);
      await expectText(page, '#dose-confirm-text', text);
      await page.keyboard.press('Escape');
      assert.equal(await isOpen(page, '#dose-confirm', false), false);
    }
    const v = await vent();
    assert.deepEqual([v.peep, v.rate], [12, 16]);
  });

  test('the proctor sees the override and the tube in the why view', async () => {
    await shortcut(page, 'g');
    await expectText(page, '#p-why-body .why-tube', 'Tube in the trachea · confirmed by capnography');
    await page.click('#p-tube-displaced');
    await expectText(page, '#p-tube-hint', 'The tube is displaced.');
    assert.equal(await page.isDisabled('#p-tube-obstructed'), true);
    await expectText(page, '#p-why-body .why-tube', /^Tube displaced: no gas reaches the lungs, a bag through it fails · confirmed by capnography · first-pass chance \d+% at this SpO₂$/);
    assert.deepEqual(await words(page, '#p-dose-overrides li'), [
      't+0 Ventilator 9.3 mL/kg IBW over the soft limit of 8 mL/kg IBW',
    ]);
  });

  test('a case without the patient\'s sex still sizes the breath, by height, and still asks', async () => {
    await shortcut(page, 'l');
    await page.click('.case-row[data-file="vent_no_sex.json"]');
    await page.click('#confirm-ok');
    await expectText(page, '#status-text', 'At the bedside');
    await shortcut(page, 'a');
    await expectText(page, '#status-text', 'Transport running');
    await shortcut(page, 'e');
    await expectText(page, '#vent-per-ibw', '6.4 mL/kg IBW (by height; sex not given)');
    await page.fill('#vent-tidal-volume', '800');
    await page.press('#vent-tidal-volume', 'Enter');
    assert.equal(await isOpen(page, '#dose-confirm', true), true);
    await expectText(page, '#dose-confirm-text', /This change makes it 11\.3 mL\/kg IBW \(soft limit 8 mL\/kg IBW\)\.$/);
    await page.keyboard.press('Escape');
    assert.equal((await vent()).tidal_volume, 450);
  });

  test('the page made no network request and reported no error', () => {
    assert.deepEqual(s.problems, []);
  });
});
