// The proctor's hands on a run in the real program under an X server, at both window sizes: the
// proctor's window fires the next event, turns the assist level off (the crew's window then holds
// back a push hint) and sets a manual patient's pressure; the crew's cuff measures over the
// running clock, by hand and on a cycle, and its reading raises the MAP alarm. The crew's window
// shows no proctor material throughout.

import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { Window } from './window.mjs';

const CASE = 'vf_arrest_transport.json';

const SEEN_GUIDE = `const shown = (el) => !!el && el.getClientRects().length > 0 && getComputedStyle(el).visibility !== 'hidden';
  return ['#pane-proctor', '#tab-proctor', '#p-timeline', '#p-manual-section', '#p-assist-section', '#p-monitor', '#p-live']
    .filter((sel) => shown(document.querySelector(sel)));`;

const SIZES = [[1440, 900], [1100, 700]];

describe('the proctor\u2019s hands, in the real windows', { timeout: 600_000 }, () => {
  let w;
  let p;
  const shots = async (name) => {
    for (const [width, height] of SIZES) {
      for (const [who, win] of [['trainee', w], ['proctor', p]]) {
        await win.request('resize', { width, height });
        await win.waitFor(`return innerWidth === ${width} && innerHeight === ${height}`, `the ${who} page at ${width} × ${height}`,
          { last: 'return [innerWidth, innerHeight]' });
        await win.screenshot(`hands-${name}-${who}-${width}x${height}.png`);
      }
      assert.deepEqual(await w.eval(SEEN_GUIDE), [], 'the crew\u2019s window shows no proctor material');
    }
  };

  before(async () => {
    w = new Window();
    await w.started();
    await w.waitFor("return document.getElementById('picker').open", 'the case list to open');
    await w.click(`.case-row[data-file="${CASE}"]`);
    await w.expectText('#status-text', 'At the bedside');
    await w.focus(null);
    await w.keys(['a']);
    await w.expectText('#status-text', 'Transport running');
    await w.focus(null);
    await w.hold('g', () => w.proctorShown(), 'the proctor\u2019s window');
    p = w.proctorWindow();
    await p.started();
    await p.eval('Object.assign((await import("/js/proctor.js")).proctorTiming, { idleMs: 600000 }); window.onProctorShown(); return true;');
  });
  after(async () => { if (w) await w.close(); });

  test('the proctor\u2019s window fires the next event; the crew sees its line and no proctor material', async () => {
    await p.click('#p-fire-next');
    await p.expectText('#confirm-title', 'Fire \u201CTwo minutes\u201D now?');
    await p.click('#confirm-ok');
    await w.expectText('#crew-log .log-line:last-child', /Two minutes/);
    await p.expectText('#p-timeline .timeline-item:first-child .timeline-state', 'Now');
    assert.deepEqual(await w.eval(SEEN_GUIDE), []);
    await shots('fired');
  });

  test('assist off in the proctor\u2019s window holds back the crew\u2019s push hint', async () => {
    await p.click('#p-assist');
    await w.waitFor("return document.documentElement.dataset.assist === 'off'", 'assist off in the crew\u2019s window');
    await w.focus(null);
    await w.keys(['d']);
    await w.click('.push-drug[data-drug="Ketamine"]');
    await w.expectText('#push-name', 'Ketamine');
    assert.equal(await w.eval("return document.querySelector('.push-hint').getClientRects().length"), 0);
    assert.equal(await w.eval("return document.getElementById('push-amount').value"), '');
    await shots('assist-off');
    await p.click('#p-assist');
    await w.waitFor("return document.querySelector('.push-hint').getClientRects().length > 0", 'the hint back at assist on');
  });

  test('a manual pressure set by the proctor is read by the cuff, on a cycle, and alarms on MAP', async () => {
    await p.eval("document.getElementById('p-set-rhythm').value = 'NSR'; return true;");
    await p.click('#p-set-rhythm-btn');
    await p.expectText('#p-live .live-rhythm', 'NSR');
    await w.waitFor("return !/V-FIB/.test(document.getElementById('mon-alarm-text').textContent)", 'the crew\u2019s monitor out of VF');
    for (const [kind, value] of [['hr', '96'], ['sbp', '62'], ['dbp', '41']]) {
      await p.eval(`document.getElementById('p-set-vital').value = '${kind}';
        document.getElementById('p-set-value').value = '${value}'; return true;`);
      await p.click('#p-set-vital-btn');
      await p.expectText('#p-manual-note', /set to/);
      await p.eval("document.getElementById('p-manual-note').textContent = ''; return true;");
    }
    await p.expectText('#p-live [data-vital="NIBP"] .live-value', '62/41');
    await w.eval(`const s = document.getElementById('mon-nibp-cycle'); s.value = '3';
      s.dispatchEvent(new Event('change')); return true;`);
    await w.expectText('#mon-nibp-state', 'Inflating\u2026');
    // The clock runs by itself: the reading comes when the cuff's time is up, and the cycle runs
    // from when it began.
    await w.expectText('#mon-nibp', '62/41');
    await w.expectText('#mon-nibp-state', /^Next t\+\d+(\.\d)?$/);
    await w.expectText('#mon-alarm-text', /MAP LOW 48 < 65/);
    assert.equal(await w.eval("return document.getElementById('mon-tile-nibp').dataset.alarm"), 'high');
    await shots('map-alarm');
    // And by hand once the cycle is off.
    await w.eval(`const s = document.getElementById('mon-nibp-cycle'); s.value = '0';
      s.dispatchEvent(new Event('change')); return true;`);
    await p.eval("document.getElementById('p-set-vital').value = 'sbp'; document.getElementById('p-set-value').value = '98'; return true;");
    await p.click('#p-set-vital-btn');
    await w.click('#mon-nibp-start');
    await w.expectText('#mon-nibp-state', 'Inflating\u2026');
    await w.expectText('#mon-nibp', '98/41');
  });

  test('the program ends cleanly', async () => {
    const end = await w.close();
    assert.deepEqual(end, { code: 0, signal: null });
  });
});
