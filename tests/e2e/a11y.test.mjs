// End-to-end tests of the page's accessibility: axe-core on every view at the usual size and at the
// window's minimum of 1100 × 700, the trend's lanes and the dose fields at that minimum, and a
// visible focus ring on every control that Tab reaches. One crew's session.

import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { createRequire } from 'node:module';
import { repoRoot, openSession, chooseCase, expectText, isOpen, settled, shortcut, screenshot, confirmEndRun } from './harness.mjs';

// A whole suite's ceiling; each wait inside has its own (WAIT_MS).
const TIMEOUT = { timeout: 900_000 };
const SEPSIS = 'septic_shock_pressors.json';
const CALL = 'clearance_chest_pain.json';
const WIDE = { width: 1440, height: 900 };
const SMALLEST = { width: 1100, height: 700 };

// axe-core from node_modules, evaluated in the page: an injected <script> would be refused by the
// page's own content security policy, which the tests keep as the window ships it.
function axeSource() {
  try {
    return fs.readFileSync(createRequire(path.join(repoRoot, 'package.json')).resolve('axe-core/axe.min.js'), 'utf8');
  } catch {
    throw new Error(`axe-core is not in ${path.join(repoRoot, 'node_modules')}: run "npm ci" at the repository root.`);
  }
}

// Serious and critical violations of the view as it stands (or of one part of it), one line per
// element.
async function violations(page, part = null) {
  await settled(page);
  // Two frames, so a resize has reached layout and the chart before axe reads the page.
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  if (!(await page.evaluate(() => typeof window.axe === 'object'))) await page.evaluate(axeSource());
  const found = await page.evaluate((sel) => window.axe.run(sel ? document.querySelector(sel) : document,
    { resultTypes: ['violations'], preload: false }), part);
  return found.violations.filter((v) => v.impact === 'serious' || v.impact === 'critical')
    .flatMap((v) => v.nodes.map((n) => `${v.id} (${v.impact}) at ${n.target.join(' ')}: ${(n.failureSummary || '').replace(/\s+/g, ' ')}`));
}

// Runs axe on the view at both sizes, and on each of the parts named, and leaves the page at the
// usual size.
async function expectAccessible(page, view, parts = []) {
  for (const size of [WIDE, SMALLEST]) {
    await page.setViewportSize(size);
    for (const part of [null, ...parts]) {
      assert.deepEqual(await violations(page, part), [], `${view}${part ? ' in ' + part : ''} at ${size.width}×${size.height}`);
    }
  }
  await page.setViewportSize(WIDE);
}

// Whether the text of each dose field, unit and list fits its box: a field's value, a unit label,
// the widest option of a list (any of them may be chosen) or, for a list marked
// data-whole="selected", the chosen one. Lists the ones that do not.
function cutFields(selectors) {
  const ctx = document.createElement('canvas').getContext('2d');
  const textWidth = (el, text) => {
    const cs = getComputedStyle(el);
    ctx.font = `${cs.fontStyle} ${cs.fontWeight} ${cs.fontSize} ${cs.fontFamily}`;
    return ctx.measureText(text).width;
  };
  const cut = [];
  for (const el of document.querySelectorAll(selectors)) {
    if (el.getClientRects().length === 0) continue;
    const cs = getComputedStyle(el);
    const room = el.clientWidth - parseFloat(cs.paddingLeft) - parseFloat(cs.paddingRight);
    const texts = el.tagName !== 'SELECT' ? [el.tagName === 'INPUT' ? el.value : el.textContent]
      : el.dataset.whole === 'selected' ? [el.options[el.selectedIndex].text] : [...el.options].map((o) => o.text);
    for (const t of texts) {
      const need = textWidth(el, t);
      if (need > room + 0.5 || (el.tagName !== 'SELECT' && el.scrollWidth > el.clientWidth)) {
        cut.push(`${el.id || el.className} "${t}" needs ${need.toFixed(1)} px, has ${room.toFixed(1)} px`);
      }
    }
  }
  return cut;
}

// The focus ring of the focused element: drawn, wide enough, at 3:1 or more against what it is
// drawn on, and not clipped by a scrolling or clipping box around it. Returns what is wrong.
function focusRingProblems() {
  const el = document.activeElement;
  const name = `${el.tagName.toLowerCase()}${el.id ? '#' + el.id : ''}${el.className && typeof el.className === 'string' ? '.' + el.className.split(' ')[0] : ''} "${(el.textContent || '').trim().slice(0, 30)}"`;
  const cs = getComputedStyle(el);
  const width = parseFloat(cs.outlineWidth);
  if (cs.outlineStyle === 'none' || !(width >= 2)) return [`${name}: no focus ring (${cs.outlineStyle} ${cs.outlineWidth})`];
  const offset = parseFloat(cs.outlineOffset) || 0;

  const rgb = (c) => (c.match(/[\d.]+/g) || []).map(Number);
  const lum = (c) => c.slice(0, 3).map((v) => { const s = v / 255; return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4; })
    .reduce((sum, v, i) => sum + v * [0.2126, 0.7152, 0.0722][i], 0);
  // An inset ring stands on the element's own background, an outer one on what surrounds it.
  let bg = null;
  for (let e = offset + width <= 0 ? el : el.parentElement; e && !bg; e = e.parentElement) {
    const c = rgb(getComputedStyle(e).backgroundColor);
    if (c.length === 3 || (c.length === 4 && c[3] === 1)) bg = c;
  }
  bg = bg || rgb(getComputedStyle(document.body).backgroundColor);
  const [hi, lo] = [lum(rgb(cs.outlineColor)), lum(bg)].sort((a, b) => b - a);
  const ratio = (hi + 0.05) / (lo + 0.05);
  const problems = [];
  if (ratio < 3) problems.push(`${name}: focus ring at ${ratio.toFixed(2)}:1`);

  const r = el.getBoundingClientRect();
  const out = Math.max(0, offset + width);
  const ring = { left: r.left - out, top: r.top - out, right: r.right + out, bottom: r.bottom + out };
  const boxes = [{ left: 0, top: 0, right: innerWidth, bottom: innerHeight, what: 'the window' }];
  for (let e = el.parentElement; e; e = e.parentElement) {
    const s = getComputedStyle(e);
    if (s.overflowX === 'visible' && s.overflowY === 'visible') continue;
    const b = e.getBoundingClientRect();
    const left = b.left + e.clientLeft;
    const top = b.top + e.clientTop;
    boxes.push({ left, top, right: left + e.clientWidth, bottom: top + e.clientHeight, what: e.id || e.className });
  }
  for (const b of boxes) {
    if (ring.left < b.left - 0.5 || ring.top < b.top - 0.5 || ring.right > b.right + 0.5 || ring.bottom > b.bottom + 0.5) {
      problems.push(`${name}: focus ring cut by ${b.what}`);
      break;
    }
  }
  return problems;
}

// Presses Tab until the focus comes round again; returns what was reached and every ring problem.
async function tabAround(page) {
  await settled(page);
  await page.evaluate(() => document.activeElement && document.activeElement.blur());
  const reached = new Set();
  const problems = [];
  let first = null;
  for (let i = 0; i < 250; i++) {
    await page.keyboard.press('Tab');
    const at = await page.evaluate(() => {
      const el = document.activeElement;
      if (!el || el === document.body) return null;
      el.dataset.tabProbe = el.dataset.tabProbe || String(Math.random()).slice(2);
      return el.dataset.tabProbe;
    });
    if (at === null) continue;
    if (at === first) break;
    if (first === null) first = at;
    reached.add(at);
    problems.push(...await page.evaluate(focusRingProblems));
  }
  // Every control a crew can use in this view, for comparison.
  const controls = await page.evaluate(() => [...document.querySelectorAll(
    'button, input, select, textarea, summary, a[href], [tabindex="0"]')].filter((el) => {
    if (el.disabled || el.getClientRects().length === 0 || el.closest('[inert], dialog:not([open])')) return false;
    if (el.type === 'radio' && !el.checked && document.querySelector(`input[type="radio"][name="${el.name}"]:checked`)) return false;
    return getComputedStyle(el).visibility !== 'hidden';
  }).map((el) => ({ probe: el.dataset.tabProbe || null, name: el.id || (el.textContent || '').trim().slice(0, 30) || el.className })));
  const missed = controls.filter((c) => !reached.has(c.probe)).map((c) => c.name);
  await page.evaluate(() => { for (const el of document.querySelectorAll('[data-tab-probe]')) delete el.dataset.tabProbe; });
  return { missed, problems: [...new Set(problems)] };
}

describe('every view is accessible, at the usual size and at the smallest window', TIMEOUT, () => {
  let s;
  let page;
  before(async () => {
    s = await openSession();
    page = s.page;
    // Blinking alarms hold still, so a contrast is measured on a steady page.
    await page.emulateMedia({ reducedMotion: 'reduce' });
  });
  after(async () => { if (s) await s.close(); });

  test('the case list, the clearance form and the briefing at the bedside', async () => {
    assert.equal(await isOpen(page, '#picker', true), true);
    await expectAccessible(page, 'the case list');
    await page.click('#picker-clearance');
    await expectText(page, '#picker-title', 'Start a clearance check');
    await expectAccessible(page, 'the clearance form');
    await page.click('#cf-back');
    await chooseCase(page, SEPSIS);
    await expectText(page, '#status-text', 'At the bedside');
    await expectAccessible(page, 'the briefing at the bedside');
  });

  test('the running monitor with each tab, the questions, a refused dose and an old charted set', async () => {
    await shortcut(page, 'a');
    await expectText(page, '#status-text', 'Transport running');
    for (let i = 0; i < 3; i++) {
      await s.engine.tick(2);
      await shortcut(page, 'v');
    }
    await shortcut(page, 'u');
    await page.click('.pump-card[data-pump="pump1"] .seg[data-mode="dose"]');
    await page.waitForSelector('.pump-card[data-pump="pump1"] .pc-unit:not([hidden])');
    await shortcut(page, 'd');
    await page.click('.push-drug >> nth=0');
    for (const [key, tab] of [['b', 'briefing'], ['u', 'pumps'], ['d', 'push'], ['e', 'vent'], ['o', 'oxygen'], ['f', 'defib'], ['g', 'proctor']]) {
      await shortcut(page, key);
      await expectAccessible(page, `the running case with the ${tab} tab`);
    }
    await shortcut(page, 't');
    assert.equal(await isOpen(page, '#confirm', true), true);
    await expectAccessible(page, 'the transfer question');
    await page.keyboard.press('Escape');
    assert.equal(await isOpen(page, '#confirm', false), false);

    // Dose safety: a refusal on the card, then the question a soft limit asks.
    await shortcut(page, 'u');
    await page.fill('#pump1-entry', '30');
    await page.press('#pump1-entry', 'Enter');
    await expectText(page, '.pump-card[data-pump="pump1"] .pc-limit-msg', /^Refused: /);
    await expectAccessible(page, 'a refused dose');
    await page.fill('#pump1-entry', '0.8');
    await page.press('#pump1-entry', 'Enter');
    assert.equal(await isOpen(page, '#dose-confirm', true), true);
    await expectAccessible(page, 'the question a soft dose limit asks');
    await page.keyboard.press('Escape');
    assert.equal(await isOpen(page, '#dose-confirm', false), false);

    // Twenty minutes on, the charted set has faded as far as it goes.
    await s.engine.tick(20);
    await expectText(page, '#vitals-age', /^2\d min old$/);
    // The fade is a transition: wait until the numerals have reached the set's age.
    await page.waitForFunction(() => {
      const fade = Number(getComputedStyle(document.getElementById('vitals-grid')).getPropertyValue('--vitals-fade'));
      return fade < 0.7 && Math.abs(Number(getComputedStyle(document.getElementById('v-hr')).opacity) - fade) < 0.001;
    });
    // A run over the whole page passes over faded numerals' contrast; one on their panel reads it.
    await expectAccessible(page, 'an old charted set', ['#vitals-panel', '#monitor']);
  });

  test('at 1100 × 700 every vital has a lane of its own, tall enough to read', async () => {
    await page.setViewportSize(SMALLEST);
    await settled(page);
    await page.waitForFunction(() => document.querySelectorAll('#trend-chart .trend-lane .u-over').length === 5);
    await page.evaluate(() => document.querySelector('.trend-panel').scrollIntoView({ block: 'nearest' }));
    await screenshot(page, 'trend-smallest.png');
    const lanes = await page.$$eval('#trend-chart .trend-lane', (ls) => ls.map((l) => {
      const plot = l.querySelector('.u-over').getBoundingClientRect();
      return { vital: l.dataset.vital, name: l.getAttribute('aria-label'), height: plot.height, width: plot.width };
    }));
    assert.deepEqual(lanes.map((l) => l.vital), ['hr', 'map', 'spo2', 'etco2', 'rr']);
    for (const l of lanes) {
      assert.ok(l.height >= 60 && l.width >= 60, `${l.vital} lane plots in ${l.width} × ${l.height} px`);
      assert.equal(l.height, lanes[0].height, `${l.vital} lane is as tall as the others`);
      assert.match(l.name, /trend: \d+ to \d+ \S+, t\+\d+(\.\d)? to t\+\d+(\.\d)?$/);
    }
    await page.setViewportSize(WIDE);
  });

  test('each vital\u2019s scale shows a small change as a slope, where one shared scale drew it flat', async () => {
    // A chart like the page's, of the panel's size, fed a trend in which every vital moves a little.
    const spans = await page.evaluate(async () => {
      const { TrendChart, SERIES } = await import('/js/trend.js');
      const panel = document.getElementById('trend-chart').getBoundingClientRect();
      const host = document.createElement('div');
      host.style.cssText = `position:fixed;left:0;top:0;width:${panel.width}px;height:${Math.max(panel.height, 260)}px;background:#11181B`;
      const note = document.createElement('p');
      const legend = document.createElement('ul');
      document.body.append(host, note, legend);
      const chart = new TrendChart(host, note, legend);
      const moves = { hr: [96, 104], map: [64, 70], spo2: [92, 96], etco2: [32, 36], rr: [14, 18] };
      chart.update([0, 5, 10].map((m, i) => Object.fromEntries([['sim_minute', m],
        ...Object.entries(moves).map(([k, [a, b]]) => [k, a + ((b - a) * i) / 2])])));
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      const hex = (c) => [1, 3, 5].map((i) => parseInt(c.slice(i, i + 2), 16));
      const out = {};
      for (const s of SERIES) {
        const lane = host.querySelector(`.trend-lane[data-vital="${s.key}"]`);
        const canvas = lane.querySelector('canvas');
        const over = lane.querySelector('.u-over').getBoundingClientRect();
        const { width, height } = canvas;
        const px = canvas.getContext('2d').getImageData(0, 0, width, height).data;
        const want = hex(s.color);
        let top = Infinity;
        let bottom = -Infinity;
        for (let y = 0; y < height; y++) {
          for (let x = 0; x < width; x++) {
            const i = (y * width + x) * 4;
            if (Math.abs(px[i] - want[0]) + Math.abs(px[i + 1] - want[1]) + Math.abs(px[i + 2] - want[2]) < 30) {
              top = Math.min(top, y);
              bottom = Math.max(bottom, y);
            }
          }
        }
        out[s.key] = (bottom - top) / (over.height * (window.devicePixelRatio || 1));
      }
      host.remove(); note.remove(); legend.remove();
      return out;
    });
    for (const [vital, span] of Object.entries(spans)) {
      assert.ok(span >= 0.12, `${vital}: a small change moves the line ${(span * 100).toFixed(1)}% of its lane`);
    }
  });

  test('at 1100 × 700 the dose fields, units and unit lists show their whole text', async () => {
    await page.setViewportSize(SMALLEST);
    await shortcut(page, 'u');
    // A second line by dose in units, whose list holds the longer unit names.
    await page.selectOption('#pump2-drug', 'Vasopressin');
    await page.waitForSelector('.pump-card[data-pump="pump2"][data-state="stopped"]');
    await page.click('.pump-card[data-pump="pump2"] .seg[data-mode="dose"]');
    await page.waitForSelector('.pump-card[data-pump="pump2"] .pc-unit:not([hidden])');
    await page.fill('#pump2-entry', '0.035');
    await page.keyboard.press('Enter');
    // And the longest drug name on a third: a chosen drug shows its whole name.
    await page.selectOption('#pump4-drug', 'Albuterol (continuous neb)');
    await page.waitForSelector('.pump-card[data-pump="pump4"][data-state="stopped"]');
    await settled(page);
    await page.$$eval('.pc-drug', (ls) => { for (const l of ls) l.dataset.whole = 'selected'; });
    await screenshot(page, 'pumps-smallest.png');
    assert.deepEqual(await page.evaluate(cutFields, '.pump-card .pc-entry, .pump-card .pc-vtbi, .pump-card .pc-unit, .pump-card .field-unit, .pump-card .pc-drug'), []);

    await shortcut(page, 'd');
    await page.fill('#push-amount', '0.125');
    await screenshot(page, 'push-smallest.png');
    assert.deepEqual(await page.evaluate(cutFields, '#push-amount, .push-give-row .field-unit'), []);
    await page.setViewportSize(WIDE);
  });

  test('Tab reaches every control with a visible focus ring, at both sizes', async () => {
    for (const size of [WIDE, SMALLEST]) {
      await page.setViewportSize(size);
      for (const [key, tab] of [['b', 'briefing'], ['u', 'pumps'], ['d', 'push'], ['e', 'vent'], ['o', 'oxygen'], ['f', 'defib'], ['g', 'proctor']]) {
        await shortcut(page, key);
        const { missed, problems } = await tabAround(page);
        assert.deepEqual(missed, [], `controls of the ${tab} tab Tab never reaches at ${size.width}×${size.height}`);
        assert.deepEqual(problems, [], `focus rings in the ${tab} tab at ${size.width}×${size.height}`);
      }
    }
    await page.setViewportSize(WIDE);
  });

  test('a clearance check: the briefing with its read, the result sheet and the debrief', async () => {
    await shortcut(page, 'l');
    await page.click('#picker-clearance');
    await page.fill('#cf-medic', 'Jamie Rook');
    await page.fill('#cf-fto', 'Sam Ortiz');
    await page.selectOption('#cf-call', CALL);
    await page.click('#cf-start');
    await confirmEndRun(page);
    await expectText(page, '#case-title', 'Clearance call');
    await shortcut(page, 'b');
    await expectAccessible(page, 'the briefing of a clearance check');
    await shortcut(page, 'a');
    await page.click('#read-choices .read-choice >> nth=0');
    await expectText(page, '#read-status', /^Recorded: /);
    await shortcut(page, 't');
    await page.click('#confirm-ok');
    await expectText(page, '#status-text', 'Care transferred');
    assert.equal(await isOpen(page, '#sheet', true), true);
    await expectAccessible(page, 'the result sheet');
    await page.click('#sheet-close');
    assert.equal(await isOpen(page, '#sheet', false), false);
    await page.click('#btn-debrief');
    assert.equal(await isOpen(page, '#debrief', true), true);
    await expectAccessible(page, 'the debrief');
    assert.deepEqual(s.problems, []);
  });
});
