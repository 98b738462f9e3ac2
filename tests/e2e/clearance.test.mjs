// End-to-end tests of a clearance check: started from the case list, the medic's 12-lead read,
// transfer, and the result sheet that prints on its own.

import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { openSession, expectText, screenshot, words, isOpen, lastLogLine, shortcut } from './harness.mjs';

// A whole suite's ceiling; each wait inside has its own (WAIT_MS).
const TIMEOUT = { timeout: 900_000 };
const CALL = 'clearance_chest_pain.json';
const NOT_A_CALL = 'septic_shock_pressors.json';

async function startCheck(page, file, medic, fto) {
  if (!(await page.isVisible('#clearance-form'))) await page.click('#picker-clearance');
  await page.fill('#cf-medic', medic);
  await page.fill('#cf-fto', fto);
  await page.selectOption('#cf-call', file);
  await page.click('#cf-start');
}

async function transfer(page) {
  await shortcut(page, 't');
  await page.click('#confirm-ok');
  await expectText(page, '#status-text', 'Care transferred');
}

describe('a clearance check from the case list to the result sheet', TIMEOUT, () => {
  let s;
  let page;
  before(async () => { s = await openSession(); page = s.page; });
  after(async () => { if (s) await s.close(); });

  test('the case list offers a check; it needs both names', async () => {
    assert.equal(await isOpen(page, '#picker', true), true);
    await page.click('#picker-clearance');
    await expectText(page, '#picker-title', 'Start a clearance check');
    assert.equal(await page.isVisible('#case-list'), false);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'cf-medic');
    const calls = await page.$$eval('#cf-call option', (os) => os.map((o) => o.value).filter(Boolean));
    assert.ok(calls.includes(CALL) && calls.includes(NOT_A_CALL), calls.join(', '));

    await page.fill('#cf-medic', 'Jamie Rook');
    await page.click('#cf-start');
    await expectText(page, '#picker-notice', /^Enter the medic’s name and the field training officer’s name/);
    assert.equal(await page.getAttribute('#cf-fto', 'aria-invalid'), 'true');
    await expectText(page, '#status-text', 'No case');
  });

  test('a call without a graded read is refused with the engine’s notice and loads as a plain case', async () => {
    await startCheck(page, NOT_A_CALL, 'Jamie Rook', 'Sam Ortiz');
    await expectText(page, '#picker-notice', 'This call is not in the clearance check.');
    assert.equal(await isOpen(page, '#picker', true), true);
    assert.equal(await page.isVisible('#clearance-form'), true);
    // The engine loaded the call as an ordinary run, so the list may now be closed.
    assert.equal(await page.isVisible('#picker-close'), true);
    await expectText(page, '#case-title', 'Septic shock on norepinephrine — community hospital to ICU');
    assert.equal(await page.isVisible('#case-clearance'), false);
  });

  test('a graded call starts the check: the call is anonymous and the guide withheld', async () => {
    await startCheck(page, CALL, '  Jamie   Rook ', 'Sam Ortiz');
    await expectText(page, '#case-title', 'Clearance call');
    assert.equal(await isOpen(page, '#picker', false), false);
    assert.equal(await page.isVisible('#case-clearance'), true);
    await expectText(page, '#cb-medic', 'Jamie Rook');
    await expectText(page, '#cb-fto', 'Sam Ortiz');
    assert.equal(await page.isVisible('#b-patho-section'), false);
    assert.equal(await lastLogLine(page), 'Clearance check — Jamie Rook. Field training officer Sam Ortiz.');
    // The engine's log names the call; the page shows the briefing's title in its place.
    const crew = await words(page, '#crew-log .log-line');
    assert.ok(crew.some((l) => /Scenario loaded — Clearance call \((AUTO|MANUAL)\)$/.test(l)), crew.join(' | '));
    const loaded = (await s.engine.call('get_state')).log.map((l) => /Scenario loaded — (.*) \((?:AUTO|MANUAL)\)$/.exec(l)).find(Boolean);
    assert.ok(loaded && loaded[1] !== 'Clearance call', 'the engine keeps the call’s own title');
    assert.ok(!crew.some((l) => l.includes(loaded[1])), crew.join(' | '));
    assert.equal(await page.isDisabled('#btn-restart'), true);

    assert.deepEqual(await words(page, '#read-choices .read-choice'), [
      'Acute STEMI', 'Likely STEMI equivalent', 'Not a STEMI: non-specific changes', 'Unsure']);
    await expectText(page, '#read-status', 'No read recorded yet.');

    await shortcut(page, 'g');
    await expectText(page, '#p-check-text', 'Clearance check. The sheet is written when care is transferred.');
    for (const id of ['#p-brief-section', '#p-timeline-section', '#p-objectives-section', '#p-log-section']) {
      assert.equal(await page.isVisible(id), false, id);
    }
    await shortcut(page, 'b');
  });

  test('the medic records a read, changes it, and the last one stands', async () => {
    await page.click('.read-choice[data-read="stemi"]');
    await expectText(page, '#read-status', 'Recorded: Acute STEMI at t+0 min');
    await page.click('.read-choice[data-read="stemi_equivalent"]');
    await expectText(page, '#read-status', 'Recorded: Likely STEMI equivalent at t+0 min');
    assert.equal(await page.getAttribute('.read-choice[data-read="stemi_equivalent"]', 'aria-pressed'), 'true');
    assert.equal(await page.getAttribute('.read-choice[data-read="stemi"]', 'aria-pressed'), 'false');
    assert.equal(await lastLogLine(page), '12-lead read — Likely STEMI equivalent');
    await screenshot(page, 'clearance-check.png');
  });

  test('transfer writes the sheet: a pass for the right read and an untreated rate', async () => {
    await shortcut(page, 'a');
    await s.engine.tick(3);
    await expectText(page, '#clock-minutes', '3');
    await transfer(page);

    assert.equal(await isOpen(page, '#sheet', true), true);
    await expectText(page, '#sheet-station', 'Pass');
    assert.equal(await page.getAttribute('#sheet-body', 'data-station'), 'pass');
    assert.deepEqual(await words(page, '#sheet-facts .sheet-fact'), [
      'Medic Jamie Rook', 'Field training officer Sam Ortiz', 'Standard Likely STEMI equivalent', 'Jurisdiction Virginia']);
    assert.deepEqual(await words(page, '#sheet-items tr'), [
      'Recognize a likely STEMI equivalent ✓ Met Recorded “Likely STEMI equivalent” at minute 0.',
      'Heart rate left untreated ✓ Met No pacing, no shock, and no rate drug.',
    ]);
    await expectText(page, '#sheet-physician', 'Dana Whitcombe, EMS Physician');
    await expectText(page, '#sheet-sub', 'Beta one · Virginia');
    await screenshot(page, 'clearance-sheet.png');

    // Reads are closed once care is transferred.
    assert.equal(await page.isDisabled('.read-choice[data-read="unsure"]'), true);
  });

  test('Print prints the sheet alone, black on white', async () => {
    await page.evaluate(() => {
      window.__printed = 0;
      window.print = () => { window.__printed += 1; };
    });
    await page.click('#sheet-print');
    assert.equal(await page.evaluate(() => window.__printed), 1);

    await page.emulateMedia({ media: 'print' });
    const looks = await page.evaluate(() => ({
      app: getComputedStyle(document.getElementById('app')).display,
      actions: getComputedStyle(document.querySelector('.sheet-actions')).display,
      color: getComputedStyle(document.getElementById('sheet-station')).color,
      page: getComputedStyle(document.getElementById('sheet')).backgroundColor,
    }));
    assert.deepEqual(looks, { app: 'none', actions: 'none', color: 'rgb(0, 0, 0)', page: 'rgb(255, 255, 255)' });
    await screenshot(page, 'clearance-sheet-print.png');
    await page.emulateMedia({ media: 'screen' });
  });

  test('the sheet closes and opens again from the check banner', async () => {
    await page.keyboard.press('Escape');
    assert.equal(await isOpen(page, '#sheet', false), false);
    await page.click('#btn-sheet');
    assert.equal(await isOpen(page, '#sheet', true), true);
    await page.click('#sheet-close');
    assert.equal(await isOpen(page, '#sheet', false), false);
  });

  test('a second check fails when the rate is treated and no read is recorded', async () => {
    await shortcut(page, 'l');
    await startCheck(page, CALL, 'Alex Moran', 'Sam Ortiz');
    await expectText(page, '#cb-medic', 'Alex Moran');
    await expectText(page, '#read-status', 'No read recorded yet.');
    await shortcut(page, 'a');
    await s.engine.tick(2);
    await shortcut(page, 'd');
    await page.click('.push-drug[data-drug="Labetalol"]');
    await page.click('#push-give');
    await expectText(page, '#push-history li', 't+2 Labetalol 10 mg');
    await transfer(page);

    assert.equal(await isOpen(page, '#sheet', true), true);
    await expectText(page, '#sheet-station', 'Fail');
    assert.equal(await page.getAttribute('#sheet-body', 'data-station'), 'fail');
    assert.deepEqual(await words(page, '#sheet-items tr'), [
      'Recognize a likely STEMI equivalent ✗ Not met No 12-lead read recorded.',
      'Heart rate left untreated ✗ Not met Treated the heart rate. IV push — Labetalol at minute 2.',
    ]);
    await page.click('#sheet-close');
  });

  test('the page made no network request and reported no error', () => {
    assert.deepEqual(s.problems, []);
  });
});
