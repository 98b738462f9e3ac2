// End-to-end tests of the debrief: the page's journal of the whole run (more crew-log lines than a
// record carries, identical lines among them, and the ventilator changes no log tells), the
// debrief after transfer on one minute axis, how it prints, and a restart that clears it.

import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { openSessionWith, chooseCase, expectText, screenshot, shortcut, isOpen, settled } from './harness.mjs';

const TIMEOUT = { timeout: 900_000 };

// At minute 2 an event fires; at minute 3 one is skipped (the heart rate is at or below 250).
const CASE = {
  id: 'debrief_drill',
  title: 'Debrief drill',
  level: 'CCT',
  briefing: 'A 70 kg adult for a long transport.',
  starting_patient: {
    name: 'Robin Tester', age: 45, weight_kg: 70, hr: 96, sbp: 104, dbp: 62, spo2: 95, rr: 18, etco2: 35, temp_c: 37, gcs: 15,
  },
  events: [
    { at_minute: 2, title: 'Pressure drops', description: 'The pressure falls.', vital_deltas: { sbp: -10 } },
    { at_minute: 3, title: 'Slow heart', description: 'The heart rate falls.', skip_if_hr_at_most: 250, vital_deltas: { hr: -30 } },
  ],
};

// More vitals checks than the record's 30 crew-log lines, all in one minute: identical lines.
const CHECKS = 34;

describe('the debrief after transfer', TIMEOUT, () => {
  let s;
  let page;
  before(async () => {
    s = await openSessionWith({ 'debrief_drill.json': JSON.stringify(CASE) });
    page = s.page;
    await chooseCase(page, 'debrief_drill.json');
    await expectText(page, '#status-text', 'At the bedside');
  });
  after(async () => { if (s) await s.close(); });

  const journalCrew = () => page.evaluate(async () => (await import('/js/app.js')).journal.crewLines());

  test('the journal keeps every crew-log line, identical ones too, and the ventilator changes', async () => {
    await shortcut(page, 'a');
    await expectText(page, '#status-text', 'Transport running');
    for (let i = 0; i < CHECKS; i++) await shortcut(page, 'v');
    await settled(page);

    await shortcut(page, 'e');
    await page.click('#vent-power');
    await expectText(page, '.vent-status', /ventilating$/);
    await page.fill('#vent-peep', '8');
    await page.press('#vent-peep', 'Enter');
    await expectText(page, '#devices .device-vent', /PEEP 8 /);
    // Hanging a drug logs nothing: the page's own record of it reaches the debrief.
    await shortcut(page, 'u');
    await page.selectOption('#pump1-drug', 'Norepinephrine');
    await expectText(page, '.pump-card[data-pump="pump1"] .pc-pill', 'Stopped');
    await s.engine.tick(3);
    await expectText(page, '#clock-minutes', '3');
    await settled(page);

    // The engine's whole log, against what the page kept of records that show 30 lines at most.
    const engineLog = (await s.engine.call('inspect')).event_log;
    assert.ok(engineLog.length > 30, String(engineLog.length));
    assert.deepEqual(await journalCrew(), engineLog);
    const vent = await page.evaluate(async () => (await import('/js/app.js')).journal.rows.filter((r) => r.kind === 'vent').map((r) => [r.minute, r.text]));
    assert.deepEqual(vent, [[0, 'Ventilator — Ventilating on'], [0, 'Ventilator — PEEP 8 cmH₂O']]);
  });

  test('after transfer the debrief shows the trend and every kind of row on one minute axis', async () => {
    assert.equal(await page.isVisible('#btn-debrief'), false);
    await shortcut(page, 't');
    await page.click('#confirm-ok');
    await expectText(page, '#status-text', 'Care transferred');
    await page.click('#btn-debrief');
    assert.equal(await isOpen(page, '#debrief', true), true);
    await expectText(page, '#debrief-sub', 'Debrief drill · Robin Tester · care transferred at t+3 min');

    const rows = await page.$$eval('#debrief-rows tr', (trs) => trs.map((tr) => [tr.dataset.kind, tr.dataset.outcome,
      tr.querySelector('.debrief-at').textContent, tr.querySelector('.debrief-text').textContent]));
    assert.equal(rows.filter(([kind]) => kind === 'vitals').length, CHECKS);
    const pick = (kind) => rows.filter((r) => r[0] === kind).map((r) => r.slice(1));
    const events = pick('event');
    assert.deepEqual(events[0], ['fired', 't+2', 'Pressure drops — fired: The pressure falls.']);
    assert.deepEqual(events[1].slice(0, 2), ['skipped', 't+3']);
    assert.match(events[1][2], /^Slow heart — skipped: HR already \d+$/);
    assert.equal(events.length, 2);
    assert.deepEqual(pick('vent'), [['', 't+0', 'Ventilator — Ventilating on'], ['', 't+0', 'Ventilator — PEEP 8 cmH₂O']]);
    assert.deepEqual(pick('pump'), [['', 't+0', 'Pump 1 — drug Norepinephrine']]);
    // Oldest first, on the minute the row tells.
    const minutes = rows.map((r) => Number(r[2].slice(2)));
    assert.deepEqual(minutes, [...minutes].sort((a, b) => a - b));

    // One chart, and lanes whose marks sit under the chart's minutes.
    assert.equal(await page.locator('#debrief-chart canvas').count(), 1);
    const marks = await page.evaluate(() => {
      const u = document.querySelector('#debrief-chart .u-over').getBoundingClientRect();
      const at = (kind) => [...document.querySelectorAll(`.debrief-lane[data-kind="${kind}"] .debrief-mark`)]
        .map((m) => { const r = m.getBoundingClientRect(); return (r.left + r.width / 2 - u.left) / u.width; });
      return { vent: at('vent'), event: at('event') };
    });
    // The axis runs from t+0 to t+10: t+0 at the left edge, t+2 and t+3 at a fifth and 3/10.
    for (const x of marks.vent) assert.ok(Math.abs(x) < 0.02, String(x));
    assert.deepEqual(marks.event.map((x) => Math.round(x * 100) / 100), [0.2, 0.3]);
    await screenshot(page, 'debrief.png');
  });

  test('Print prints the debrief alone, on white', async () => {
    await page.evaluate(() => {
      window.__printed = 0;
      window.print = () => { window.__printed += 1; };
    });
    await page.click('#debrief-print');
    assert.equal(await page.evaluate(() => window.__printed), 1);
    // Where the event marks sit across the chart's canvas: the same on paper as on screen.
    const across = () => page.evaluate(() => {
      const c = document.querySelector('#debrief-chart canvas').getBoundingClientRect();
      return [...document.querySelectorAll('.debrief-lane[data-kind="event"] .debrief-mark')]
        .map((m) => { const r = m.getBoundingClientRect(); return (r.left + r.width / 2 - c.left) / c.width; });
    });
    const onScreen = await across();
    await page.emulateMedia({ media: 'print' });
    const onPaper = await across();
    onPaper.forEach((x, i) => assert.ok(Math.abs(x - onScreen[i]) < 0.01, `${x} on paper, ${onScreen[i]} on screen`));
    const looks = await page.evaluate(() => ({
      app: getComputedStyle(document.getElementById('app')).display,
      actions: getComputedStyle(document.querySelector('#debrief .sheet-actions')).display,
      page: getComputedStyle(document.getElementById('debrief')).backgroundColor,
      rows: document.querySelectorAll('#debrief-rows tr').length > 0,
    }));
    assert.deepEqual(looks, { app: 'none', actions: 'none', page: 'rgb(255, 255, 255)', rows: true });
    await screenshot(page, 'debrief-print.png');
    await page.emulateMedia({ media: 'screen' });
    await page.keyboard.press('Escape');
    assert.equal(await isOpen(page, '#debrief', false), false);
  });

  test('a restart clears the journal', async () => {
    await shortcut(page, 'r');
    await page.click('#confirm-ok');
    await expectText(page, '#status-text', 'At the bedside');
    assert.equal(await page.isVisible('#btn-debrief'), false);
    assert.deepEqual(await journalCrew(), (await s.engine.call('inspect')).event_log);
    assert.equal(await page.evaluate(async () => (await import('/js/app.js')).journal.rows.some((r) => r.kind === 'vent' || r.kind === 'vitals')), false);
  });

  test('the page made no network request and reported no error', () => {
    assert.deepEqual(s.problems, []);
  });
});
