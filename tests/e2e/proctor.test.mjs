// End-to-end test of who sees the proctor's material: never the crew at a tap of a key; the
// proctor by holding G, until the page has been left alone for a while; and the proctor's own view
// of the page (?view=proctor, the program's second window) with the proctor's pane only, the
// clock's control, and a veil when it is left alone.

import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { openSession, chooseCase, expectText, settled, holdProctorKey, screenshot, setProctorTiming } from './harness.mjs';

const CASE = 'hemorrhagic_shock_transfer.json';
const TIMEOUT = { timeout: 300_000 };

// What a person sees of the proctor's material: the guide's texts drawn anywhere on screen.
const seenGuide = (page) => page.evaluate(() => {
  const shown = (el) => !!el && el.getClientRects().length > 0 && getComputedStyle(el).visibility !== 'hidden';
  return ['#pane-proctor', '#p-timeline', '#p-success', '#p-why-section', '#p-monitor', '#tab-proctor']
    .filter((sel) => shown(document.querySelector(sel)));
});

describe('the proctor\u2019s material in the crew\u2019s page', TIMEOUT, () => {
  let s;
  let page;
  before(async () => {
    s = await openSession();
    page = s.page;
    await chooseCase(page, CASE);
    await expectText(page, '#status-text', 'At the bedside');
  });
  after(async () => { if (s) await s.close(); });

  test('a tap of G, or G typed in a field, opens nothing', async () => {
    await settled(page);
    await page.evaluate(() => document.activeElement && document.activeElement.blur());
    await page.keyboard.press('g');
    await page.keyboard.press('Shift+G');
    await settled(page);
    assert.deepEqual(await seenGuide(page), []);
    assert.equal(await page.$eval('#tab-briefing', (t) => t.getAttribute('aria-selected')), 'true');
    // Held in a text field, G is a letter like any other.
    await page.evaluate(() => {
      const field = Object.assign(document.createElement('input'), { type: 'text', id: 'test-field' });
      document.querySelector('.actionbar').append(field);
    });
    await page.focus('#test-field');
    await page.keyboard.down('g');
    await page.waitForFunction(() => document.getElementById('test-field').value === 'g');
    await page.keyboard.up('g');
    assert.deepEqual(await seenGuide(page), []);
    await page.evaluate(() => document.getElementById('test-field').remove());
  });

  test('holding G opens the proctor\u2019s tab, which hides again when the page is left alone', async () => {
    await settled(page);
    await page.evaluate(() => { document.activeElement && document.activeElement.blur(); });
    await holdProctorKey(page);
    const seen = await seenGuide(page);
    for (const sel of ['#pane-proctor', '#p-timeline', '#p-success', '#p-monitor', '#tab-proctor']) assert.ok(seen.includes(sel), sel);
    await screenshot(page, 'proctor-in-page.png');
    // Any input keeps it; none for the idle time hides the tab and returns to the briefing.
    await setProctorTiming(page, { idleMs: 1500 });
    await page.mouse.click(5, 5);
    await page.waitForFunction(() => document.getElementById('tab-proctor').hidden, null, { timeout: 60_000 });
    assert.deepEqual(await seenGuide(page), []);
    assert.equal(await page.$eval('#tab-briefing', (t) => t.getAttribute('aria-selected')), 'true');
    assert.deepEqual(s.problems, []);
  });

  test('the monitor takes the settings the proctor\u2019s window sends', async () => {
    await page.evaluate(() => window.onStationMessage({ kind: 'monitor',
      settings: { mode: 'check', limits: { hr: { low: 45, high: 130 } } } }));
    await expectText(page, '#mon-limits-hr', '130 / 45');
    await page.waitForSelector('#mon-mode', { state: 'visible' });
  });
});

describe('the proctor\u2019s own view', TIMEOUT, () => {
  let s;
  let page;
  before(async () => {
    s = await openSession({ query: '?view=proctor' });
    page = s.page;
    // The engine is the crew's: the case is loaded there, not from this view.
    await s.engine.call('load_scenario', CASE);
    await s.engine.call('start_sim');
    await s.engine.tick(1);
  });
  after(async () => { if (s) await s.close(); });

  test('shows the guide and the clock\u2019s control, and none of the crew\u2019s panels or case list', async () => {
    await expectText(page, '#p-timeline .timeline-item:first-child .timeline-title span', 'Pelvic bleed continues');
    assert.equal(await page.$eval('#picker', (d) => d.open), false);
    const visible = await page.evaluate(() => ['#pane-proctor', '#p-why-section', '#monitor', '#vitals-panel', '.tabs',
      '#btn-care', '#btn-vitals', '#btn-transfer', '#btn-cases', '#btn-restart']
      .filter((sel) => document.querySelector(sel).getClientRects().length > 0));
    assert.deepEqual(visible, ['#pane-proctor', '#p-why-section', '#btn-care']);
    await expectText(page, '#btn-care', 'Pause P');
    await screenshot(page, 'proctor-view-1440.png');
    await page.setViewportSize({ width: 1100, height: 700 });
    await screenshot(page, 'proctor-view-1100.png');
  });

  test('pauses with P and answers no crew shortcut', async () => {
    await settled(page);
    await page.evaluate(() => document.activeElement && document.activeElement.blur());
    for (const key of ['v', 't', 'l', 'u']) await page.keyboard.press(key);
    await page.keyboard.press('p');
    await expectText(page, '#status-text', 'Paused');
    await settled(page);
    const rec = await s.engine.call('get_state');
    assert.equal(rec.vitals, null, 'no vitals were charted');
    assert.equal(await page.$eval('#picker', (d) => d.open), false);
    assert.equal(await page.$eval('#confirm', (d) => d.open), false);
  });

  test('the proctor\u2019s monitor settings are handed on for the crew\u2019s window', async () => {
    const settings = await page.evaluate(async () => {
      let got = null;
      const m = (await import('/js/app.js')).monitor;
      const before = m.onSettings;
      m.onSettings = (x) => { got = x; before(x); };
      document.getElementById('mon-mode-check').click();
      return got;
    });
    assert.equal(settings.mode, 'check');
    assert.ok(settings.limits.hr && 'low' in settings.limits.hr);
  });

  test('a veil covers it when left alone; holding G lifts it', async () => {
    await setProctorTiming(page, { idleMs: 1500 });
    await page.mouse.click(5, 5);
    await page.waitForFunction(() => !document.getElementById('proctor-veil').hidden, null, { timeout: 60_000 });
    assert.equal(await page.$eval('#app', (el) => getComputedStyle(el).visibility), 'hidden');
    await screenshot(page, 'proctor-view-veiled.png');
    await setProctorTiming(page);
    await page.keyboard.down('g');
    await page.waitForFunction(() => document.getElementById('proctor-veil').hidden);
    await page.keyboard.up('g');
    assert.equal(await page.$eval('#app', (el) => getComputedStyle(el).visibility), 'visible');
    assert.deepEqual(s.problems, []);
  });
});
