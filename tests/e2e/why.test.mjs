// End-to-end test of the proctor's "why" panel: the MAP and heart-rate targets and their shares,
// as the engine computes them, kept current as the crew treats.

import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { openSessionWith, expectText, words, shortcut, screenshot } from './harness.mjs';

const TIMEOUT = { timeout: 60_000 };

// 80 kg: norepinephrine 0.1 mcg/kg/min is 30 mL/hr, and its share of the MAP target is 32.9.
const SHOCK = {
  id: 'why_shock',
  title: 'Why drill',
  mode: 'auto',
  briefing: 'A patient in shock on a pressor.',
  starting_patient: { name: 'Pat Why', age: 60, weight_kg: 80, hr: 110, sbp: 84, dbp: 48, k_meq: 6.5 },
  physiology: { untreated_map_target: 55, untreated_hr_target: 120 },
  starting_pumps: [{ id: 'pump1', drug: 'Norepinephrine', rate_ml_hr: 30, running: true }],
};

describe('the proctor\u2019s why panel', TIMEOUT, () => {
  let s;
  let page;
  before(async () => {
    s = await openSessionWith({ 'why_shock.json': JSON.stringify(SHOCK) });
    page = s.page;
    await page.click('.case-row[data-file="why_shock.json"]');
    await expectText(page, '#status-text', 'At the bedside');
    await shortcut(page, 'g');
  });
  after(async () => { if (s) await s.close(); });

  test('shows each target and the shares that make it up', async () => {
    await expectText(page, '#p-why-body .why-block[data-key="map"] .why-head', /^MAP now 60 → target 82\.4 mmHg$/);
    const rows = await words(page, '#p-why-body .why-block[data-key="map"] tr');
    assert.deepEqual(rows.map((r) => r.split(' ')[0]), ['Untreated', 'Norepinephrine', 'Potassium']);
    assert.match(rows[1], /^Norepinephrine \+32\.9 effect level 0\.1 mcg\/kg\/min; pressor curve$/);
    assert.match(rows[2], /^Potassium −5\.5 K 6\.5 mEq\/L$/);
    await expectText(page, '#p-why-body .why-block[data-key="hr"] .why-head', /^HR now 110 → target 114\.2 \/min$/);
    await screenshot(page, 'why-panel.png');
  });

  test('follows the treatment', async () => {
    await page.click('#btn-care');
    await expectText(page, '#status-text', /Transport running|Paused/);
    await s.engine.call('set_pump', 'pump1', { running: false });
    await s.engine.tick(1);
    // The drug lingers at its effect site, so its share shrinks rather than vanishing.
    await page.waitForFunction(() => {
      const row = [...document.querySelectorAll('#p-why-body .why-block[data-key="map"] tr')]
        .find((r) => r.textContent.startsWith('Norepinephrine'));
      return row && Number(row.querySelector('.why-value').textContent.replace('+', '')) < 32.9;
    });
  });

  test('folds away and opens again from the keyboard', async () => {
    await page.focus('#p-why summary');
    await page.keyboard.press('Enter');
    assert.equal(await page.$eval('#p-why', (d) => d.open), false);
    await page.keyboard.press('Enter');
    assert.equal(await page.$eval('#p-why', (d) => d.open), true);
    assert.deepEqual(s.problems, []);
  });
});
