// End-to-end tests of the proctor's hands on a run and of the cuff: the next timed event fired
// now or skipped, a manual patient's vitals and rhythm set by hand, the assist level holding back
// the page's help, and the monitor's NIBP as a measurement (by hand and on a cycle) that takes its
// own sim time, between ticks too, and whose reading raises the pressure alarms.

import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { openSessionWith, chooseCase, expectText, expectValue, settled, shortcut, screenshot, setProctorTiming } from './harness.mjs';

const TIMEOUT = { timeout: 300_000 };
const MANUAL = 'proctor_hands.json';
const MANUAL_CASE = {
  id: 'proctor_hands', title: 'Proctor hands', mode: 'manual', clinical_layer: true,
  starting_patient: { name: 'Test Patient', age: 50, weight_kg: 80 },
  pathophysiology: 'Treat it with the right drug.',
  events: [
    { at_minute: 6, title: 'Pressure falls', description: 'The pressure is falling.' },
    { at_minute: 9, title: 'Second event', description: 'Later.' },
  ],
};

const shown = (page, sel) => page.evaluate((s) => {
  const el = document.querySelector(s);
  return !!el && el.getClientRects().length > 0;
}, sel);

async function confirmWith(page, title) {
  await page.waitForFunction(() => document.getElementById('confirm').open);
  await expectText(page, '#confirm-title', title);
  await page.click('#confirm-ok');
  await settled(page);
}

function setCuffClock(page, frozen) {
  return page.evaluate(async (f) => { (await import('/js/nibp.js')).cuffClock.frozen = f; }, frozen);
}

async function alarms(page) {
  return (await page.textContent('#mon-alarm-text')).split('   ·   ').filter(Boolean);
}

describe('the proctor\u2019s hands on a manual case, and the cuff', TIMEOUT, () => {
  let s;
  let page;
  before(async () => {
    s = await openSessionWith({ [MANUAL]: JSON.stringify(MANUAL_CASE) });
    page = s.page;
    // The proctor's tab stays open through the slow steps of a sanitized console.
    await setProctorTiming(page, { idleMs: 600_000 });
    // The console's clock moves only when a test ticks it: so does the cuff's, but where a test
    // lets it run on the record's clock.
    await setCuffClock(page, true);
    await chooseCase(page, MANUAL);
    await shortcut(page, 'a');
    await expectText(page, '#status-text', 'Transport running');
    await shortcut(page, 'g');
  });
  after(async () => { if (s) await s.close(); });

  test('the next event fires now or is skipped, and the logs say so', async () => {
    await page.click('#p-fire-next');
    await confirmWith(page, 'Fire \u201CPressure falls\u201D now?');
    let rec = await s.engine.call('get_state');
    assert.equal(rec.log[rec.log.length - 1], '[t+0m] Pressure falls: The pressure is falling.');
    assert.deepEqual(rec.instructor.log.slice(-2), ['[t+0m] The proctor brought Pressure falls forward from t+6m', '[t+0m] Pressure falls']);
    await expectText(page, '#p-timeline .timeline-item:first-child .timeline-state', 'Now');
    await expectText(page, '#p-run-note', 'Pressure falls brought forward.');

    // A cancelled skip changes nothing.
    await page.click('#p-skip-next');
    await page.waitForFunction(() => document.getElementById('confirm').open);
    await page.click('#confirm-cancel');
    assert.equal((await s.engine.call('get_state')).instructor.next.title, 'Second event');

    await page.click('#p-skip-next');
    await confirmWith(page, 'Skip \u201CSecond event\u201D?');
    rec = await s.engine.call('get_state');
    assert.equal(rec.log[rec.log.length - 1], '[t+0m] Pressure falls: The pressure is falling.', 'the crew sees nothing of a skip');
    await expectText(page, '#p-timeline .timeline-item:nth-child(2) .timeline-skip', 'Skipped \u2014 by the proctor');
    assert.equal(await page.isDisabled('#p-fire-next'), true);
    assert.equal(await page.isDisabled('#p-skip-next'), true);
  });

  test('a manual patient\u2019s vitals and rhythm are set by hand, told to the proctor only', async () => {
    assert.equal(await shown(page, '#p-manual-section'), true);
    const crewLines = (await s.engine.call('get_state')).log.length;
    for (const [kind, value] of [['sbp', '62'], ['dbp', '41']]) {
      await page.selectOption('#p-set-vital', kind);
      await page.fill('#p-set-value', value);
      await page.press('#p-set-value', 'Enter');
      await settled(page);
    }
    await expectText(page, '#p-live [data-vital="NIBP"] .live-value', '62/41');
    // Not a number: said at its field, nothing sent.
    await page.fill('#p-set-value', '');
    await page.click('#p-set-vital-btn');
    await expectText(page, '#p-manual-note', 'DBP needs a number.');
    assert.equal(await page.getAttribute('#p-set-value', 'aria-invalid'), 'true');

    await page.selectOption('#p-set-rhythm', 'VT');
    await page.click('#p-set-rhythm-btn');
    await expectText(page, '#p-live .live-rhythm', 'VT');
    await expectText(page, '#mon-alarm-text', /^V-TACH/);
    const rec = await s.engine.call('get_state');
    assert.equal(rec.log.length, crewLines, 'the crew log is not told');
    assert.equal(rec.instructor.log[rec.instructor.log.length - 1], '[t+0m] Proctor set the rhythm to VT (was NSR)');
    // VF set by hand gives no pulse numbers, on the proctor's live view and on the monitor.
    await page.selectOption('#p-set-rhythm', 'VF');
    await page.click('#p-set-rhythm-btn');
    await expectText(page, '#p-live .live-rhythm', 'VF');
    for (const sel of ['#p-live [data-vital="HR"] .live-value', '#p-live [data-vital="SpO\u2082"] .live-value', '#mon-hr', '#mon-spo2']) {
      await expectText(page, sel, '---');
    }
    await page.selectOption('#p-set-rhythm', 'NSR');
    await page.click('#p-set-rhythm-btn');
    await expectText(page, '#p-live .live-rhythm', 'NSR');
    await expectText(page, '#mon-hr', /^\d+$/);
  });

  test('NIBP inflates over the sim clock, reads the patient when done, and alarms on SYS and MAP', async () => {
    const { sim_minute: start } = await s.engine.call('get_state');
    await expectText(page, '#mon-nibp', '\u2014/\u2014');
    await page.click('#mon-nibp-start');
    await expectText(page, '#mon-nibp-state', 'Inflating\u2026');
    assert.equal(await page.isDisabled('#mon-nibp-start'), true);
    await expectText(page, '#mon-nibp', '\u2014/\u2014');
    await s.engine.tick(1);
    await expectText(page, '#mon-nibp', '62/41');
    // Taken when its 20 s were up, not at the tick that showed it.
    await expectText(page, '#mon-nibp-age', `t+${(start + 20 / 60).toFixed(1)} \u00B7 just taken`);
    await expectText(page, '#mon-nibp-map', '(48)');
    await expectText(page, '#mon-nibp-state', '');
    assert.deepEqual(await alarms(page), ['NIBP SYS LOW 62 < 90', 'MAP LOW 48 < 65']);
    assert.equal(await page.$eval('#mon-alarm', (el) => el.dataset.priority), 'high');
    assert.equal(await page.$eval('#mon-tile-nibp', (el) => el.dataset.alarm), 'high');
    await expectText(page, '#mon-limits-sbp', '180 / 90');
    await expectText(page, '#mon-limits-map', '120 / 65');
    await screenshot(page, 'nibp-map-alarm.png');
    // The charted set stays the crew's own.
    assert.equal((await s.engine.call('get_state')).vitals, null);

    // The proctor's MAP limit: a reading above it is quiet.
    await page.fill('#mon-limit-map-low', '45');
    await page.locator('#mon-limit-map-low').blur();
    await page.fill('#mon-limit-sbp-low', '60');
    await page.locator('#mon-limit-sbp-low').blur();
    await page.waitForFunction(() => document.getElementById('mon-alarm').dataset.priority === 'none');
    await page.click('#mon-limits-reset');
    await page.waitForFunction(() => document.getElementById('mon-alarm').dataset.priority === 'high');
  });

  test('between ticks the cuff reads when its own time is up', async () => {
    await setCuffClock(page, false);
    const { sim_minute: minute } = await s.engine.call('get_state');
    await page.click('#mon-nibp-start');
    await expectText(page, '#mon-nibp-state', 'Inflating\u2026');
    // 20 s of sim time at the case's 30 s a minute: done in about 10 s, with no tick.
    await expectText(page, '#mon-nibp-state', '');
    assert.equal((await s.engine.call('get_state')).sim_minute, minute);
    await expectText(page, '#mon-nibp', '62/41');
    await setCuffClock(page, true);
  });

  test('on a cycle the cuff measures at once and again every cycle', async () => {
    const minute = async () => (await s.engine.call('get_state')).sim_minute;
    const start = await minute();
    for (const [kind, value] of [['sbp', '104'], ['dbp', '62']]) {
      await page.selectOption('#p-set-vital', kind);
      await page.fill('#p-set-value', value);
      await page.click('#p-set-vital-btn');
      await settled(page);
    }
    await page.selectOption('#mon-nibp-cycle', '3');
    await expectText(page, '#mon-nibp-state', 'Inflating\u2026');
    await s.engine.tick(1);
    await expectText(page, '#mon-nibp', '104/62');
    await expectText(page, '#mon-nibp-state', `Next t+${start + 3}`);
    await page.selectOption('#p-set-vital', 'sbp');
    await page.fill('#p-set-value', '140');
    await page.click('#p-set-vital-btn');
    await settled(page);
    await s.engine.tick(1);
    await expectText(page, '#mon-nibp', '104/62');
    await s.engine.tick(1);
    await expectText(page, '#mon-nibp-state', 'Inflating\u2026');
    await s.engine.tick(1);
    await expectText(page, '#mon-nibp', '140/62');
    // Taken when its 30 s were up, not at the tick that showed it.
    await expectText(page, '#mon-nibp-age', `t+${start + 3}.5 \u00B7 just taken`);
    await expectText(page, '#mon-nibp-state', `Next t+${start + 6}`);
    await screenshot(page, 'nibp-cycle.png');
    assert.equal((await s.engine.call('get_state')).vitals, null);
    await page.selectOption('#mon-nibp-cycle', '0');
    await expectText(page, '#mon-nibp-state', '');
    assert.deepEqual(s.problems, []);
  });
});

describe('the assist level', TIMEOUT, () => {
  let s;
  let page;
  before(async () => {
    s = await openSessionWith({ [MANUAL]: JSON.stringify(MANUAL_CASE) });
    page = s.page;
    await setProctorTiming(page, { idleMs: 600_000 });
    // The console's clock moves only when a test ticks it: so does the cuff's, but where a test
    // lets it run on the record's clock.
    await setCuffClock(page, true);
    await chooseCase(page, MANUAL);
    await shortcut(page, 'a');
    await expectText(page, '#status-text', 'Transport running');
  });
  after(async () => { if (s) await s.close(); });

  const assist = async (on) => {
    await shortcut(page, 'g');
    if ((await page.isChecked('#p-assist')) !== on) await page.click('#p-assist');
    await page.waitForFunction((want) => document.documentElement.dataset.assist === want, on ? 'on' : 'off');
    await expectText(page, '#p-assist-note', on ? 'On: the crew\u2019s page offers its help.' : 'Off: the crew works without it.');
  };

  test('off, the page holds back its help; on, it shows it again', async () => {
    // On by default: the briefing names the treatment, the push box fills the weight dose.
    assert.equal(await shown(page, '#b-patho-section'), true);
    await assist(false);
    await shortcut(page, 'b');
    assert.equal(await shown(page, '#b-patho-section'), false);

    await shortcut(page, 'd');
    await page.click('.push-drug[data-drug="Ketamine"]');
    await expectText(page, '#push-name', 'Ketamine');
    await expectValue(page, '#push-amount', '');
    assert.equal(await shown(page, '.push-hint'), false);
    assert.equal(await shown(page, '.push-weight'), false);
    await screenshot(page, 'assist-off-push.png');

    await shortcut(page, 'u');
    await page.selectOption('#pump1-drug', 'Norepinephrine');
    await settled(page);
    await expectValue(page, '#pump1-entry', '');
    assert.equal(await page.isDisabled('.pump-card[data-pump="pump1"] .pc-run'), true);
    await page.fill('#pump1-entry', '0.05');
    await page.press('#pump1-entry', 'Enter');
    await settled(page);
    await expectValue(page, '#pump1-entry', '0.05');
    assert.equal(await page.isDisabled('.pump-card[data-pump="pump1"] .pc-run'), false);

    await assist(true);
    await shortcut(page, 'd');
    await expectValue(page, '#push-amount', '');
    assert.equal(await shown(page, '.push-hint'), true, 'the hint returns; what was typed stays');
    await page.click('.push-drug[data-drug="Ketamine"]');
    await expectValue(page, '#push-amount', '120');
    await shortcut(page, 'b');
    assert.equal(await shown(page, '#b-patho-section'), true);
    assert.deepEqual(s.problems, []);
  });
});
