// One crew's whole run in the real window under an X server: what the page meets there and not in
// headless Chromium (the window's bridge, GTK's form controls, WebKit's fonts and layout). The
// case is chosen with the mouse; care, vitals and transfer are given by keyboard shortcuts and a
// pump is programmed by dose with typed keys, all through the X server.

import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { Window } from './window.mjs';

const CASE = 'hemorrhagic_shock_transfer.json';
const card = (id) => `.pump-card[data-pump="${id}"]`;

describe('a whole run in the real window', { timeout: 600_000 }, () => {
  let w;
  before(async () => {
    w = new Window();
    await w.started();
    // Problems the page reports from here on: script errors and rejected promises.
    await w.eval(`window.__problems = [];
      window.addEventListener('error', (e) => window.__problems.push('error: ' + e.message));
      window.addEventListener('unhandledrejection', (e) => window.__problems.push('rejection: ' + (e.reason && e.reason.message)));`);
  });
  after(async () => { if (w) await w.close(); });

  test('the case list opens by itself and a case loads with a click', async () => {
    await w.waitFor("return document.getElementById('picker').open", 'the case list to open');
    await w.expectText(`.case-row[data-file="${CASE}"] .case-name-text`, /^Pelvic fracture/);
    await w.screenshot('window-picker.png');
    await w.click(`.case-row[data-file="${CASE}"]`);
    await w.waitFor("return !document.getElementById('picker').open", 'the case list to close');
    await w.expectText('#status-text', 'At the bedside');
    await w.expectText('#case-title', /^Pelvic fracture/);
  });

  test('the briefing shows the case file\u2019s facts in the file\u2019s order', async () => {
    await w.expectText('#b-labs tr:last-child', 'Glucose 142 mg/dL');
    assert.deepEqual(await w.texts('#b-labs tr'), [
      'Hemoglobin 8.1 g/dL', 'Lactate 4.2 mmol/L', 'INR 1.3', 'Base deficit \u22127 mEq/L',
      'Potassium 3.9 mEq/L', 'Glucose 142 mg/dL',
    ]);
    assert.deepEqual(await w.texts('#b-ecg .fact'), ['Rhythm Sinus tachycardia', 'Rate 118']);
    assert.deepEqual(await w.texts('#b-impression dt'), ['Look', 'Airway', 'Circulation']);
    await w.screenshot('window-briefing.png');
  });

  test('care is assumed with A and vitals are charted with V', async () => {
    await w.keys(['a'], { focus: '#btn-care' });
    await w.expectText('#status-text', 'Transport running');
    await w.focus(null);
    await w.keys(['v']);
    await w.expectText('#vitals-when', /^Charted at t\+\d+ min$/);
    await w.expectText('#v-hr', /^\d+$/);
  });

  test('norepinephrine is programmed by dose with typed keys and runs', async () => {
    await w.keys(['u']);
    await w.waitFor("return !document.getElementById('pane-pumps').hidden", 'the pumps tab');
    // In a closed drop-down the arrow keys browse and Enter takes the drug shown (the first
    // after "None").
    await w.focus('#pump1-drug');
    await w.keys(['Down', 'Return'], { focus: '#pump1-drug' });
    await w.expectText(`${card('pump1')} .pc-pill`, 'Stopped');
    assert.equal(await w.eval("return document.getElementById('pump1-drug').value"), 'Norepinephrine');
    assert.equal(await w.eval("return document.getElementById('pump1-unit').value"), 'mcg/kg/min');

    await w.focus('#pump1-entry');
    await w.keys(['ctrl+a'], { focus: '#pump1-entry' });
    await w.type('0.1');
    await w.keys(['Return'], { focus: '#pump1-entry' });
    // 0.1 mcg/kg/min for 62 kg at 16 mcg/mL.
    await w.expectText(`${card('pump1')} .pc-dose`, '0.1 mcg/kg/min');
    await w.expectText(`${card('pump1')} .pc-other`, /^= 23\.\d+ mL\/hr$/);
    await w.click(`${card('pump1')} .pc-run`);
    await w.expectText(`${card('pump1')} .pc-pill`, 'Infusing');
    await w.expectText('#crew-log .log-line:last-child', /^Pump 1 started — Norepinephrine 0\.1 mcg\/kg\/min$/);
    await w.screenshot('window-pumps.png');
  });

  test('a dose above its soft limit asks: Enter alone cancels, Tab then Enter overrides', async () => {
    const doseTo = async (text) => {
      await w.focus('#pump1-entry');
      await w.keys(['ctrl+a'], { focus: '#pump1-entry' });
      await w.type(text);
      await w.keys(['Return'], { focus: '#pump1-entry' });
      await w.waitFor("return document.getElementById('dose-confirm').open", 'the dose confirmation');
    };
    await doseTo('0.8');
    await w.keys(['Return'], { focus: '#dose-confirm-cancel', inDialog: true });
    await w.waitFor("return !document.getElementById('dose-confirm').open", 'the confirmation to close');
    await w.expectText(`${card('pump1')} .pc-dose`, '0.1 mcg/kg/min');
    await doseTo('0.8');
    await w.keys(['Tab'], { focus: '#dose-confirm-cancel', inDialog: true });
    await w.keys(['Return'], { focus: '#dose-confirm-ok', inDialog: true });
    await w.expectText(`${card('pump1')} .pc-dose`, '0.8 mcg/kg/min');
    await w.expectText('#p-dose-overrides li', /^t\+\d+ Norepinephrine 0\.8 mcg\/kg\/min over the soft limit 0\.5 mcg\/kg\/min$/);
  });

  test('care is transferred with T and the confirmation\u2019s Enter', async () => {
    await w.focus(null);
    await w.keys(['t']);
    await w.waitFor("return document.getElementById('confirm').open", 'the confirmation');
    await w.keys(['Return'], { focus: '#confirm-ok', inDialog: true });
    await w.expectText('#status-text', 'Care transferred');
    await w.waitFor("return !document.getElementById('confirm').open", 'the confirmation to close');
    await w.screenshot('window-transferred.png');
  });

  test('the debrief opens after transfer with its chart and every row of the run', async () => {
    await w.click('#btn-debrief');
    await w.waitFor("return document.getElementById('debrief').open", 'the debrief');
    await w.waitFor("return document.querySelectorAll('#debrief-chart canvas').length === 1", 'the debrief chart');
    const kinds = await w.eval("return [...new Set([...document.querySelectorAll('#debrief-rows tr')].map((r) => r.dataset.kind))]");
    for (const kind of ['care', 'vitals', 'pump', 'dose']) assert.ok(kinds.includes(kind), kinds.join(', '));
    await w.screenshot('window-debrief.png');
  });

  test('Save… writes the debrief where the save dialog was told, and nowhere else', async () => {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tarnwell-save-'));
    const file = path.join(dir, 'debrief of the run.html');
    try {
      await w.click('#debrief-save');
      await w.saveAs(file);
      await w.expectText('#debrief-save-note', 'Saved: ' + file);
      const page = fs.readFileSync(file, 'utf8');
      assert.match(page, /^<!DOCTYPE html>/i);
      assert.match(page, /class="debrief-saved"/);
      assert.deepEqual(fs.readdirSync(dir), ['debrief of the run.html']);
    } finally {
      fs.rmSync(dir, { recursive: true, force: true });
    }
    await w.screenshot('window-debrief-saved.png');
    await w.keys(['Escape'], { focus: '#debrief-save', inDialog: true });
    await w.waitFor("return !document.getElementById('debrief').open", 'the debrief to close');
  });

  test('at the smallest window size the page itself does not scroll', async () => {
    await w.request('resize', { width: 1100, height: 700 });
    await w.waitFor('return innerWidth === 1100 && innerHeight === 700', 'the page to be 1100 × 700',
      { last: 'return [innerWidth, innerHeight]' });
    const size = await w.eval(`const d = document.documentElement;
      return [d.scrollWidth, d.scrollHeight, document.body.scrollWidth, document.body.scrollHeight];`);
    assert.deepEqual(size, [1100, 700, 1100, 700]);
    await w.screenshot('window-smallest.png');
  });

  test('the page reported no problem and the window closes cleanly', async () => {
    assert.deepEqual(await w.eval('return window.__problems'), []);
    const end = await w.close();
    assert.deepEqual(end, { code: 0, signal: null });
  });
});
