// The proctor's station in the real program under an X server: holding G in the crew's window
// opens the proctor's window, fed by the same engine; the crew's window shows none of the
// proctor's material meanwhile; what the proctor sets reaches the crew's monitor; the proctor's
// window veils itself when left alone and comes back when G is held again in either window.

import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { Window } from './window.mjs';

const CASE = 'hemorrhagic_shock_transfer.json';

// The selectors of proctor material that a person sees in a window (laid out, not invisible).
const SEEN_GUIDE = `const shown = (el) => !!el && el.getClientRects().length > 0 && getComputedStyle(el).visibility !== 'hidden';
  return ['#pane-proctor', '#tab-proctor', '#p-timeline', '#p-success', '#p-why-section', '#p-monitor', '#p-live']
    .filter((sel) => shown(document.querySelector(sel)));`;

describe('the proctor\u2019s station', { timeout: 600_000 }, () => {
  let w;
  let p;
  before(async () => {
    w = new Window();
    await w.started();
    await w.waitFor("return document.getElementById('picker').open", 'the case list to open');
    await w.click(`.case-row[data-file="${CASE}"]`);
    await w.expectText('#status-text', 'At the bedside');
  });
  after(async () => { if (w) await w.close(); });

  test('a tap of G opens nothing; holding it opens the proctor\u2019s window, not the tab', async () => {
    await w.focus(null);
    // U after the taps shows when the page has had them: keys reach it in the order pressed.
    await w.keys(['g', 'g', 'u']);
    await w.waitFor("return document.getElementById('tab-pumps').getAttribute('aria-selected') === 'true'", 'the pumps tab');
    assert.equal(await w.proctorShown(), false);
    await w.keys(['b']);
    await w.hold('g', () => w.proctorShown(), 'the proctor\u2019s window');
    p = w.proctorWindow();
    await p.started();
    // A slow machine must not see the window veil itself between two steps of this test; the
    // veil has a test of its own below.
    await p.eval('Object.assign((await import("/js/proctor.js")).proctorTiming, { idleMs: 600000 }); window.onProctorShown(); return true;');
    assert.equal(await p.eval('return document.documentElement.dataset.view'), 'proctor');
    await p.expectText('#p-timeline .timeline-item:first-child .timeline-title span', 'Pelvic bleed continues');
    assert.deepEqual(await w.eval(SEEN_GUIDE), [], 'the crew\u2019s window shows no proctor material');
    assert.equal(await w.eval("return document.getElementById('tab-briefing').getAttribute('aria-selected')"), 'true');
  });

  test('both windows draw the same run; the proctor pauses it', async () => {
    await w.focus(null);
    await w.keys(['a']);
    await w.expectText('#status-text', 'Transport running');
    await p.expectText('#status-text', 'Transport running');
    await p.click('#btn-care');
    await p.expectText('#status-text', 'Paused');
    await w.expectText('#status-text', 'Paused');
    await w.keys(['p'], { focus: null });
    await w.expectText('#status-text', 'Transport running');
  });

  test('the proctor\u2019s monitor settings reach the crew\u2019s monitor', async () => {
    await p.click('label[for="mon-mode-check"]');
    await w.waitFor("return !document.getElementById('mon-mode').hidden", 'the crew\u2019s monitor on check only');
    await p.click('label[for="mon-mode-continuous"]');
    await w.waitFor("return document.getElementById('mon-mode').hidden", 'the crew\u2019s monitor continuous again');
  });

  test('screenshots of both windows at both sizes', async () => {
    for (const [width, height] of [[1440, 900], [1100, 700]]) {
      for (const [name, win] of [['trainee', w], ['proctor', p]]) {
        await win.request('resize', { width, height });
        await win.waitFor(`return innerWidth === ${width} && innerHeight === ${height}`, `the ${name} page at ${width} × ${height}`,
          { last: 'return [innerWidth, innerHeight]' });
        await win.screenshot(`station-${name}-${width}x${height}.png`);
      }
      assert.deepEqual(await w.eval(SEEN_GUIDE), []);
    }
  });

  test('left alone, the proctor\u2019s window veils itself; G held in the crew\u2019s window lifts the veil', async () => {
    await p.eval('Object.assign((await import("/js/proctor.js")).proctorTiming, { idleMs: 1500 }); return true;');
    await p.keys(['Shift_L']);
    await p.waitFor("return !document.getElementById('proctor-veil').hidden", 'the veil');
    assert.deepEqual(await p.eval(SEEN_GUIDE), []);
    await p.screenshot('station-proctor-veiled.png');
    await p.eval('Object.assign((await import("/js/proctor.js")).proctorTiming, { idleMs: 600000 }); return true;');
    await w.focus(null);
    await w.hold('g', () => p.eval("return document.getElementById('proctor-veil').hidden"), 'the veil to lift');
    assert.deepEqual(await w.eval(SEEN_GUIDE), []);
  });

  test('closing the proctor\u2019s window only hides it; the run goes on', async () => {
    await p.request('close');
    await w.until(async () => !(await w.proctorShown()), 'the proctor\u2019s window to hide');
    await w.expectText('#status-text', 'Transport running');
    await w.focus(null);
    await w.hold('g', () => w.proctorShown(), 'the proctor\u2019s window again');
    assert.deepEqual(await w.eval(SEEN_GUIDE), []);
  });

  test('the program ends cleanly', async () => {
    const end = await w.close();
    assert.deepEqual(end, { code: 0, signal: null });
  });
});
