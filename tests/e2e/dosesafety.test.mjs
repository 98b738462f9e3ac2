// End-to-end tests of dose safety on the page: the drug library's limits shown before a start,
// a hard limit that refuses with the limit named, a soft limit and an unusual unit that ask (and
// never on one key press), the proctor's list of every override, and a pump running at 0 mL/hr
// that does not pass for one that delivers. One crew's session on an 80 kg patient.

import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { openSessionWith, chooseCase, expectText, screenshot, words, shortcut, isOpen, expectValue } from './harness.mjs';

const TIMEOUT = { timeout: 900_000 };

const CASE = {
  id: 'dose_drill',
  title: 'Dose drill',
  level: 'CCT',
  briefing: 'An 80 kg adult in shock.',
  starting_patient: {
    name: 'Kim Tester', age: 60, weight_kg: 80, hr: 110, sbp: 82, dbp: 48, spo2: 95, rr: 20, etco2: 34, temp_c: 37, gcs: 15,
  },
};

const card = (id) => `.pump-card[data-pump="${id}"]`;

describe('dose limits on the page', TIMEOUT, () => {
  let s;
  let page;
  before(async () => {
    s = await openSessionWith({ 'dose_drill.json': JSON.stringify(CASE) });
    page = s.page;
    await chooseCase(page, 'dose_drill.json');
    await shortcut(page, 'a');
    await expectText(page, '#status-text', 'Transport running');
  });
  after(async () => { if (s) await s.close(); });

  const pump = async (id) => (await s.engine.call('get_state')).pumps.find((p) => p.id === id);
  const focused = () => page.evaluate(() => document.activeElement && document.activeElement.id);

  test('every drug of both catalogs carries its limits in one of its own units, soft below hard', async () => {
    const [drugs, pushes] = [await s.engine.call('get_drug_library'), await s.engine.call('get_push_library')];
    const wrong = [];
    for (const d of drugs.filter((x) => x.name !== 'None')) {
      const e = d.limits;
      if (!e) { wrong.push(d.name + ': no limits'); continue; }
      const units = [...d.dose_units, 'mL/hr'];
      for (const l of [e.rate, e.bolus].filter(Boolean)) {
        if (!units.includes(l.unit)) wrong.push(`${d.name}: limit in ${l.unit}`);
        if (!(l.hard > 0) || (l.soft !== null && !(l.soft < l.hard))) wrong.push(`${d.name}: soft ${l.soft}, hard ${l.hard}`);
      }
      for (const u of e.usual_units) if (!units.includes(u)) wrong.push(`${d.name}: usual ${u}`);
    }
    for (const p of pushes) {
      const e = p.limits;
      if (!e) wrong.push(p.name + ' push: no limits');
      else if (!(e.soft < e.hard) || e.hard > p.max || e.soft < p.min) wrong.push(`${p.name} push: ${e.soft}/${e.hard} in ${p.min}–${p.max}`);
    }
    assert.deepEqual(wrong, []);
  });

  test('a hard limit refuses with the limit named; a soft limit asks, and Enter alone cancels', async () => {
    await shortcut(page, 'u');
    await page.selectOption('#pump1-drug', 'Norepinephrine');
    await expectText(page, `${card('pump1')} .pc-limits`, 'Limits: rate soft 0.5 · hard 3 mcg/kg/min');

    await page.fill('#pump1-entry', '30');
    await page.press('#pump1-entry', 'Enter');
    await expectText(page, `${card('pump1')} .pc-limit-msg`, 'Refused: Norepinephrine 30 mcg/kg/min is above the hard limit 3 mcg/kg/min.');
    assert.equal(await page.getAttribute('#pump1-entry', 'aria-invalid'), 'true');
    assert.equal((await pump('pump1')).rate_ml_hr, 0);

    await page.fill('#pump1-entry', '0.8');
    await page.press('#pump1-entry', 'Enter');
    assert.equal(await isOpen(page, '#dose-confirm', true), true);
    await expectText(page, '#dose-confirm-text', /^Norepinephrine at 0\.8 mcg\/kg\/min is above the soft limit 0\.5 mcg\/kg\/min\./);
    // The focus waits on Cancel: one key press never gives the dose.
    assert.equal(await focused(), 'dose-confirm-cancel');
    await page.keyboard.press('Enter');
    assert.equal(await isOpen(page, '#dose-confirm', false), false);
    assert.equal((await pump('pump1')).rate_ml_hr, 0);
    await expectValue(page, '#pump1-entry', '0');

    await page.fill('#pump1-entry', '0.8');
    await page.press('#pump1-entry', 'Enter');
    assert.equal(await isOpen(page, '#dose-confirm', true), true);
    await page.keyboard.press('Tab');
    assert.equal(await focused(), 'dose-confirm-ok');
    await page.keyboard.press('Enter');
    await expectText(page, `${card('pump1')} .pc-dose`, '0.8 mcg/kg/min');
    assert.equal(await page.isVisible(`${card('pump1')} .pc-limit-msg`), false);
    // The override was the crew's answer for this program: Start does not ask again.
    await page.click(`${card('pump1')} .pc-run`);
    await expectText(page, `${card('pump1')} .pc-pill`, 'Infusing');
    assert.equal(await isOpen(page, '#dose-confirm'), false);
  });

  test('a unit unusual for the drug asks first, and Escape keeps the usual one', async () => {
    await page.selectOption('#pump3-drug', 'Norepinephrine');
    await expectText(page, `${card('pump3')} .pc-pill`, 'Stopped');
    await page.selectOption('#pump3-unit', 'mcg/min');
    await expectText(page, `${card('pump3')} .field-unit`, 'mcg/min');
    assert.equal(await isOpen(page, '#dose-confirm'), false);

    await page.selectOption('#pump3-unit', 'mg');
    assert.equal(await isOpen(page, '#dose-confirm', true), true);
    await expectText(page, '#dose-confirm-title', 'Unusual unit for Norepinephrine');
    await page.keyboard.press('Escape');
    assert.equal(await isOpen(page, '#dose-confirm', false), false);
    await expectValue(page, '#pump3-unit', 'mcg/min');
    assert.equal((await pump('pump3')).program_unit, 'mcg/min');

    await page.selectOption('#pump3-unit', 'g');
    assert.equal(await isOpen(page, '#dose-confirm', true), true);
    await page.keyboard.press('Tab');
    await page.keyboard.press('Enter');
    await expectText(page, `${card('pump3')} .field-unit`, 'g');
    assert.equal((await pump('pump3')).program_unit, 'g');
  });

  test('pushes: the limits show, a hard limit refuses, a soft limit asks', async () => {
    await shortcut(page, 'd');
    await page.click('.push-drug[data-drug="Epinephrine"]');
    await expectText(page, '.push-limits', 'Limits: soft 20 · hard 50 mcg');
    await page.fill('#push-amount', '60');
    await page.click('#push-give');
    await expectText(page, '.push-feedback', 'Refused: Epinephrine 60 mcg is above the hard limit 50 mcg.');
    assert.deepEqual((await s.engine.call('get_state')).pushes, []);
    // The refused amount cannot be given again; its reason is in view in the pane.
    assert.equal(await page.isDisabled('#push-give'), true);
    await expectText(page, '#push-give', 'Give');
    const inView = await page.$eval('.push-feedback', (el) => {
      const box = el.getBoundingClientRect();
      const pane = el.closest('.pane').getBoundingClientRect();
      return box.top >= pane.top && box.bottom <= pane.bottom;
    });
    assert.equal(inView, true);

    await page.fill('#push-amount', '30');
    await page.click('#push-give');
    assert.equal(await isOpen(page, '#dose-confirm', true), true);
    await page.keyboard.press('Tab');
    await page.keyboard.press('Enter');
    await expectText(page, '#push-history li', 't+0 Epinephrine 30 mcg');
  });

  test('the proctor sees every override: drug, dose, limit and minute', async () => {
    await shortcut(page, 'g');
    assert.deepEqual(await words(page, '#p-dose-overrides li'), [
      't+0 Norepinephrine 0.8 mcg/kg/min over the soft limit 0.5 mcg/kg/min',
      't+0 Norepinephrine in g unusual unit',
      't+0 Epinephrine 30 mcg over the soft limit 20 mcg',
    ]);
    assert.equal(await page.isVisible('#p-dose-empty'), false);
  });

  test('a pump running at 0 mL/hr looks and reads unlike one that delivers', async () => {
    await shortcut(page, 'u');
    await page.selectOption('#pump2-drug', "Lactated Ringer's");
    await expectText(page, `${card('pump2')} .pc-pill`, 'Stopped');
    await page.click(`${card('pump2')} .pc-run`);
    await expectText(page, `${card('pump2')} .pc-pill`, 'Running · no flow');
    assert.equal(await page.getAttribute(card('pump2'), 'data-state'), 'zero');
    const look = (id) => page.$eval(card(id), (c) => [getComputedStyle(c).borderLeftStyle, getComputedStyle(c).backgroundImage !== 'none']);
    assert.deepEqual(await look('pump1'), ['solid', false]);
    assert.deepEqual(await look('pump2'), ['dashed', true]);
    await expectText(page, '#devices .pump-is-zero .pump-state', 'Running at 0 mL/hr');
    await screenshot(page, 'dose-limits.png');
  });

  test('the page made no network request and reported no error', () => {
    assert.deepEqual(s.problems, []);
  });
});
