// The crew's devices in the real program under an X server, at both window sizes, where WebKitGTK's
// fonts and widgets decide what fits: an event's banner covers no control; SYNC marks the R waves
// once the pads are on; Enter in a dose field commits and gives the keys back; a refused push says
// so beside its amount; a case loaded mid-run asks first, and the asthmatic's capnogram has the
// obstructive shape; an arrest's EtCO2 agrees with its trace and a shock during compressions is
// noted; a blocked tube shows as a resistance on the ventilator.

import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { Window } from './window.mjs';

const SVT = 'unstable_svt_cardioversion.json';
const ASTHMA = 'status_asthmaticus.json';
const VF = 'vf_arrest_transport.json';
const ARDS = 'ards_ventilated.json';
const SIZES = [[1440, 900], [1100, 700]];

// The controls any part of the banner's box lies over, with the tab now open.
const UNDER_BANNER = `const box = document.getElementById('event-banner').getBoundingClientRect();
  const overlaps = (a, b) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
  return [...document.querySelectorAll('button, input, select, [data-open], [tabindex="0"]')]
    .filter((el) => el.getClientRects().length > 0 && !el.closest('#event-banner'))
    .filter((el) => overlaps(box, el.getBoundingClientRect()))
    .map((el) => el.id || el.className);`;

describe('the crew\u2019s devices, in the real window', { timeout: 600_000 }, () => {
  let w;
  const resize = async (width, height) => {
    await w.request('resize', { width, height });
    await w.waitFor(`return innerWidth === ${width} && innerHeight === ${height}`, `the page at ${width} × ${height}`,
      { last: 'return [innerWidth, innerHeight]' });
  };
  // A case chosen from the list mid-run (the end of the last one confirmed), care assumed.
  const switchCase = async (file) => {
    await w.focus(null);
    await w.keys(['l']);
    await w.waitFor("return document.getElementById('picker').open", 'the case list');
    await w.click(`.case-row[data-file="${file}"]`);
    await w.expectText('#confirm-title', 'End this run?');
    await w.click('#confirm-ok');
    await w.expectText('#status-text', 'At the bedside');
    await w.focus(null);
    await w.keys(['a']);
    await w.expectText('#status-text', 'Transport running');
  };
  const tab = async (key, pane) => {
    await w.focus(null);
    await w.keys([key]);
    await w.waitFor(`return !document.getElementById('pane-${pane}').hidden`, `the ${pane} tab`);
  };

  before(async () => {
    w = new Window();
    await w.started();
    await w.waitFor("return document.getElementById('picker').open", 'the case list to open');
    await w.click(`.case-row[data-file="${SVT}"]`);
    await w.expectText('#status-text', 'At the bedside');
    await w.focus(null);
    await w.keys(['a']);
    await w.expectText('#status-text', 'Transport running');
  });
  after(async () => { if (w) await w.close(); });

  test('an event\u2019s banner covers no control, at either size and with any tab open', async () => {
    await w.eval("return window.bridge.call('fire_next_event').then(() => true)");
    await w.waitFor("return !!document.querySelector('#event-banner .event-banner-item')", 'the event\u2019s banner');
    for (const [width, height] of SIZES) {
      await resize(width, height);
      for (const [key, pane] of [['f', 'defib'], ['u', 'pumps'], ['d', 'push'], ['e', 'vent'], ['o', 'oxygen']]) {
        await tab(key, pane);
        assert.deepEqual(await w.eval(UNDER_BANNER), [], `controls under the banner at ${width} × ${height}, ${pane} tab`);
      }
      await tab('f', 'defib');
      await w.screenshot(`devices-banner-${width}x${height}.png`);
    }
  });

  test('with the pads on, SYNC marks the R waves of the SVT', async () => {
    await tab('f', 'defib');
    await w.click('#defib-pads');
    await w.expectText('#defib-note', 'Defib pads on');
    // The device powers on ready to defibrillate; SYNC is chosen for the cardioversion.
    assert.equal(await w.eval("return document.getElementById('defib-sync').getAttribute('aria-pressed')"), 'false');
    await w.click('#defib-sync');
    await w.waitFor("return document.getElementById('monitor').dataset.syncMarks === 'on'", 'sync marks on');
    await w.waitFor("return ((await import('/js/app.js')).monitor.syncMarksDrawn || 0) > 0", 'a sync mark drawn');
    await w.screenshot('devices-sync-1100x700.png');
    await resize(1440, 900);
    await w.screenshot('devices-sync-1440x900.png');
  });

  test('Enter commits a dose and gives the keys back: V then charts vitals', async () => {
    await tab('u', 'pumps');
    // In a closed drop-down the arrow keys browse and Enter takes the drug shown (the first
    // after "None").
    await w.focus('#pump1-drug');
    await w.keys(['Down', 'Return'], { focus: '#pump1-drug' });
    await w.waitFor("return !document.getElementById('pump1-entry').disabled", 'the pump\u2019s drug taken by the engine');
    assert.equal(await w.eval("return document.getElementById('pump1-drug').value"), 'Norepinephrine');
    await w.focus('#pump1-entry');
    await w.keys(['ctrl+a'], { focus: '#pump1-entry' });
    await w.type('0.1');
    await w.keys(['Return'], { focus: '#pump1-entry' });
    await w.expectText('.pump-card[data-pump="pump1"] .pc-dose', '0.1 mcg/kg/min');
    await w.waitFor('return document.activeElement === document.body', 'the keys back with the page');
    await w.keys(['v']);
    await w.expectText('#vitals-when', /^Charted at t\+\d+ min$/);
    assert.equal(await w.eval("return document.getElementById('pump1-entry').value"), '0.1');
  });

  test('a refused push says why beside its amount, and a valid amount clears it', async () => {
    await tab('d', 'push');
    await w.click('.push-drug[data-drug="Fentanyl"]');
    await w.expectText('#push-name', 'Fentanyl');
    for (const [width, height] of SIZES) {
      await resize(width, height);
      await w.focus('#push-amount');
      await w.keys(['ctrl+a'], { focus: '#push-amount' });
      await w.type('220');
      await w.keys(['Return'], { focus: '#push-amount' });
      await w.expectText('.push-feedback', 'Refused: Fentanyl 220 mcg is above the hard limit 200 mcg.');
      const gap = await w.eval(`return document.querySelector('.push-feedback').getBoundingClientRect().top -
        document.querySelector('.push-give-row').getBoundingClientRect().bottom;`);
      assert.ok(gap >= 0 && gap < 24, `the refusal is ${gap} px below the amount at ${width} × ${height}`);
      // The refused amount cannot be given, and the reason is on the screen.
      assert.equal(await w.eval("return document.getElementById('push-give').disabled"), true, `Give is off at ${width} × ${height}`);
      assert.equal(await w.eval(`const f = document.querySelector('.push-feedback').getBoundingClientRect();
        const pane = document.querySelector('.push-feedback').closest('.pane').getBoundingClientRect();
        return f.top >= pane.top && f.bottom <= Math.min(pane.bottom, window.innerHeight);`), true,
      `the refusal is in view at ${width} × ${height}`);
      await w.screenshot(`devices-push-refused-${width}x${height}.png`);
      await w.focus('#push-amount');
      await w.keys(['ctrl+a'], { focus: '#push-amount' });
      await w.type('50');
      await w.expectText('.push-feedback', '');
    }
    assert.deepEqual(await w.eval("return window.bridge.call('get_state').then((r) => r.pushes)"), []);
  });

  test('a case chosen mid-run asks first; the asthmatic\u2019s capnogram is obstructive', async () => {
    await w.focus(null);
    await w.keys(['l']);
    await w.waitFor("return document.getElementById('picker').open", 'the case list');
    await w.click(`.case-row[data-file="${ASTHMA}"]`);
    await w.expectText('#confirm-title', 'End this run?');
    await w.click('#confirm-ok');
    await w.expectText('#status-text', 'At the bedside');
    // Nothing of the last run stays in the banner.
    assert.deepEqual(await w.texts('#event-banner .event-banner-item'), []);
    await w.focus(null);
    await w.keys(['a']);
    await w.expectText('#status-text', 'Transport running');
    const obstruction = await w.eval("return window.bridge.call('get_state').then((r) => r.airway.obstruction)");
    assert.ok(obstruction > 0, `the record's obstruction is ${obstruction}`);
    for (const [width, height] of SIZES) {
      await resize(width, height);
      await w.screenshot(`devices-asthma-capno-${width}x${height}.png`);
    }
  });

  test('a VF arrest: EtCO2 agrees with the capnogram before and during compressions; a shock during them is noted', async () => {
    await switchCase(VF);
    // No flow: the number reads what the flat trace shows.
    await w.expectText('#mon-etco2', '0');
    await resize(1440, 900);
    await w.screenshot('devices-vf-no-cpr.png');
    await tab('f', 'defib');
    await w.focus(null);
    await w.keys(['c']);
    await w.waitFor("return window.bridge.call('get_state').then((r) => r.therapy.cpr === true)", 'compressions under way');
    await w.expectText('#mon-etco2', '14');
    await w.eval("return window.bridge.call('set_pads', true).then(() => window.bridge.call('defibrillate', 200)).then(() => true)");
    await w.waitFor("return [...document.querySelectorAll('#crew-log li')].some((li) => li.textContent.includes('Shock delivered during compressions'))",
      'the note of a shock during compressions in the crew log');
    await w.screenshot('devices-vf-shock-during-cpr.png');
  });

  test('a blocked tube raises the peak alone, and the ventilator counts nothing in or out', async () => {
    await switchCase(ARDS);
    // The cuff on the real clock: a reading in its own time, stamped when it was done.
    await w.click('#mon-nibp-start');
    await w.waitFor("return /^\\d+\\/\\d+$/.test(document.getElementById('mon-nibp').textContent)", 'a pressure on the NIBP tile');
    await w.screenshot('devices-nibp-reading.png');
    await w.eval("return window.bridge.call('tube_fault', 'obstructed').then(() => true)");
    await tab('e', 'vent');
    await w.expectText('#vent-measured-peak', '60');
    await w.expectText('#vent-delivered', '0');
    await w.expectText('#vent-measured-exhaled-vt', '0');
    const m = await w.eval("return window.bridge.call('get_state').then((r) => [r.vent.peep, r.vent.measured.plateau])");
    assert.equal(m[1], m[0], 'the plateau stays at PEEP');
    for (const [width, height] of SIZES) {
      await resize(width, height);
      await w.screenshot(`devices-blocked-tube-${width}x${height}.png`);
    }
  });

  test('the program ends cleanly', async () => {
    const end = await w.close();
    assert.deepEqual(end, { code: 0, signal: null });
  });
});
