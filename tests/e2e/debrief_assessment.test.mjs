// End-to-end tests of the debrief as an assessment: a run with an apnoea dip, doses the page
// refused and an unsynchronised shock with a pulse, read back from the debrief as the monitor's
// excursions, the case's objectives judged by the bridge, times to action and errors; saving it
// only when asked; and a case's 12-lead drawn on the briefing and enlarged.

import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { createRequire } from 'node:module';
import { openSessionWith, chooseCase, expectText, screenshot, shortcut, isOpen, settled, repoRoot } from './harness.mjs';

const TIMEOUT = { timeout: 900_000 };

// A regular narrow tachycardia with a pulse; two checkable objectives, one the crew meets at once
// and one the apnoea breaks; a 12-lead drawn by morphology.
const CASE = {
  id: 'assessment_drill',
  title: 'Assessment drill',
  level: 'CCT',
  briefing: 'A 70 kg adult in a fast regular rhythm.',
  starting_patient: {
    name: 'Sam Tester', age: 50, weight_kg: 70, hr: 180, sbp: 100, dbp: 60, spo2: 97, rr: 18, etco2: 35, temp_c: 37, gcs: 15,
  },
  ecg_12lead: {
    rhythm: 'Supraventricular tachycardia', rate: 180, findings: 'Regular narrow-complex tachycardia',
    tracing: { rhythm: 'svt', rate: 180, qrs_ms: 88, leads: { V5: { st: -1.5 } } },
  },
  instructor_guide: {
    success_criteria: ['Rate recognised', 'Oxygenation kept'],
    success_checks: [
      { criterion: 0, value: 'hr', at_least: 150, by_minute: 2 },
      { criterion: 1, value: 'spo2', at_least: 90, from_minute: 0 },
    ],
  },
};

function axeSource() {
  return fs.readFileSync(createRequire(path.join(repoRoot, 'package.json')).resolve('axe-core/axe.min.js'), 'utf8');
}

// Serious and critical axe violations inside one part of the page.
async function violations(page, part) {
  await settled(page);
  if (!(await page.evaluate(() => typeof window.axe === 'object'))) await page.evaluate(axeSource());
  const found = await page.evaluate((sel) => window.axe.run(document.querySelector(sel), { resultTypes: ['violations'], preload: false }), part);
  return found.violations.filter((v) => v.impact === 'serious' || v.impact === 'critical')
    .flatMap((v) => v.nodes.map((n) => `${v.id} at ${n.target.join(' ')}`));
}

const cells = (page, body) => page.$$eval(`${body} tr`, (trs) => trs.map((tr) => [...tr.querySelectorAll('td')].map((td) => td.textContent)));

describe('the debrief as an assessment', TIMEOUT, () => {
  let s;
  let page;
  before(async () => {
    s = await openSessionWith({ 'assessment_drill.json': JSON.stringify(CASE) });
    page = s.page;
    await chooseCase(page, 'assessment_drill.json');
    await expectText(page, '#status-text', 'At the bedside');
  });
  after(async () => { if (s) await s.close(); });

  test('the briefing draws the 12-lead and keeps its words for the proctor', async () => {
    assert.equal(await page.isVisible('#b-ecg-tracing svg.twelve-lead'), true);
    // Twelve leads in the 3×4 layout and the rhythm strip.
    assert.equal(await page.locator('#b-ecg-tracing .tl-wave').count(), 13);
    assert.deepEqual(await page.$$eval('#b-ecg .fact', (f) => f.length), 0);
    await expectText(page, '#p-hidden', /12-lead findings Regular narrow-complex tachycardia/);
    await page.click('#b-ecg-enlarge');
    assert.equal(await isOpen(page, '#twelve-lead', true), true);
    const wide = await page.$eval('#twelve-lead-body svg', (svg) => svg.getBoundingClientRect().width);
    const small = await page.$eval('#b-ecg-tracing svg', (svg) => svg.getBoundingClientRect().width);
    assert.ok(wide > small * 1.3, `${wide} against ${small}`);
    assert.deepEqual(await violations(page, '#twelve-lead'), []);
    await screenshot(page, 'twelve-lead-enlarged.png');
    await page.keyboard.press('Escape');
    assert.equal(await isOpen(page, '#twelve-lead', false), false);
  });

  test('a run with a dip, refused doses and a shock with a pulse is read back in full', async () => {
    await shortcut(page, 'a');
    await expectText(page, '#status-text', 'Transport running');
    // Two doses the page refuses, past their hard limits.
    await shortcut(page, 'd');
    for (const [drug, dose, said] of [['Ketamine', '350', 'Ketamine 350 mg is above the hard limit 300 mg'],
      ['Fentanyl', '250', 'Fentanyl 250 mcg is above the hard limit 200 mcg']]) {
      await page.click(`.push-drug[data-drug="${drug}"]`);
      await page.fill('#push-amount', dose);
      await page.click('#push-give');
      await expectText(page, '.push-feedback', `Refused: ${said}.`);
    }

    // A paralytic with nothing moving the chest: the saturation falls until the ventilator runs.
    await s.engine.call('push_dose', 'Rocuronium', 100);
    await s.engine.tick(4);
    await expectText(page, '#clock-minutes', '4');
    await shortcut(page, 'e');
    await page.click('#vent-power');
    await expectText(page, '.vent-status', /ventilating$/);
    await s.engine.call('set_pads', true);
    await s.engine.call('defibrillate', 200);
    await s.engine.tick(4);
    await expectText(page, '#clock-minutes', '8');
    await settled(page);

    await shortcut(page, 't');
    await page.click('#confirm-ok');
    await expectText(page, '#status-text', 'Care transferred');
    await page.click('#btn-debrief');
    assert.equal(await isOpen(page, '#debrief', true), true);

    // Objectives, judged by the bridge over every pushed record.
    await page.waitForSelector('#debrief-objectives li:nth-child(2)');
    const objectives = await page.$$eval('#debrief-objectives li', (li) => li.map((l) => [l.dataset.met, l.textContent]));
    assert.deepEqual(objectives[0], ['yes', '✓ MetRate recognised (hr at least 150 by minute 2)at t+0']);
    assert.equal(objectives[1][0], 'no');
    assert.match(objectives[1][1], /^✗ Not metOxygenation kept \(spo2 at least 90 from minute 0 on\)was [\d.]+ at minute \d+$/);

    // The dip, with its minute and how long it lasted, though no vitals were charted.
    const limits = await cells(page, '#debrief-limits');
    const spo2 = limits.find((r) => r[1] === 'SpO₂ low');
    assert.ok(spo2, JSON.stringify(limits));
    const [, from, worst, lasted] = /^t\+(\d+)$/.exec(spo2[0]).concat(/^Lowest (\d+) % against a limit of \d+ — for (\d+) min/.exec(spo2[2]).slice(1));
    assert.ok(Number(from) >= 1 && Number(worst) < 90 && Number(lasted) >= 1, spo2.join(' | '));

    // Errors and near misses: their own rows and lane, marked plainly; the bridge's (the four
    // minutes of apnoea with nothing moving the chest, the shock) beside the page's refused doses.
    const errors = (await cells(page, '#debrief-errors')).map((r) => r[1]);
    assert.deepEqual(errors, ['⚠ Dose refused: above the hard limit', '⚠ Dose refused: above the hard limit',
      '⚠ Apnoea while paralysed without ventilation', '⚠ Unsynchronised shock with a pulse']);
    assert.equal(await page.locator('.debrief-lane[data-kind="harm"] .debrief-mark-harm').count(), 4);
    assert.equal(await page.locator('#debrief-rows tr[data-harm="Unsynchronised shock with a pulse"]').count(), 1);

    // Time to action: arrival to care, and the apnoea to the ventilator.
    const actions = await cells(page, '#debrief-actions');
    assert.equal(actions[0][1], 'Arrival to assuming care');
    assert.match(actions[0][2], /^\d+ min \d\d s at the bedside \(wall clock\)$/);
    const apnea = actions.find((r) => r[1] === 'Apnea ventilated');
    assert.ok(apnea, JSON.stringify(actions));
    assert.match(apnea[2], /^Apnea, nothing moving the chest → \d+ min \(t\+4\)$/);

    assert.deepEqual(await violations(page, '#debrief'), []);
    await screenshot(page, 'debrief-assessment.png');
  });

  test('Save… writes one self-contained page, and only when asked', async () => {
    const [download] = await Promise.all([page.waitForEvent('download'), page.click('#debrief-save')]);
    assert.equal(download.suggestedFilename(), 'debrief-assessment-drill.html');
    const html = fs.readFileSync(await download.path(), 'utf8');
    assert.match(html, /^<!DOCTYPE html>/);
    assert.match(html, /Unsynchronised shock with a pulse/);
    assert.match(html, /<img src="data:image\/png;base64,/);
    assert.doesNotMatch(html, /<script|<link |src="(?!data:)/);
    await expectText(page, '#debrief-save-note', 'Saved: debrief-assessment-drill.html (download)');
  });
});
