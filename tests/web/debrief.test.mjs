// Unit tests of what the debrief makes of a run (resources/web/js/debrief_model.js) and of the
// drawn 12-lead (resources/web/js/twelve_lead.js), imported as the page imports them.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import * as model from '../../resources/web/js/debrief_model.js';
import * as twelveLead from '../../resources/web/js/twelve_lead.js';

// A plain JSON copy: compared without undefined fields.
const here = (x) => JSON.parse(JSON.stringify(x));

// One point a minute from minute 0.
const points = (key, values, extra = {}) => values.map((v, i) => ({ sim_minute: i, [key]: v, ...extra }));

test('excursions past the alarm limits: minute, duration and the worst value', () => {
  const limits = { spo2: { low: 90, high: null }, hr: { low: 50, high: 120 } };
  const cases = [
    ['a dip that recovers', points('spo2', [95, 88, 80, 86, 93, 96]),
      [{ key: 'spo2', side: 'low', from: 1, to: 4, minutes: 3, worst: 80, limit: 90 }]],
    ['still low at the end counts the last minute', points('spo2', [95, 89, 85]),
      [{ key: 'spo2', side: 'low', from: 1, to: 3, minutes: 2, worst: 85, limit: 90 }]],
    ['two runs are two rows', points('hr', [100, 130, 110, 125, 100]),
      [{ key: 'hr', side: 'high', from: 1, to: 2, minutes: 1, worst: 130, limit: 120 },
        { key: 'hr', side: 'high', from: 3, to: 4, minutes: 1, worst: 125, limit: 120 }]],
    ['at the limit is within it; a limit switched off never fires', points('spo2', [90, 90, 100]), []],
    ['a rate counted in VF is no excursion', points('hr', [250, 260], { ecg: 'VF' }), []],
  ];
  for (const [name, pts, want] of cases) {
    const got = here(model.excursions(pts, limits)).map(({ key, side, from, to, minutes, worst, limit }) => ({ key, side, from, to, minutes, worst, limit }));
    assert.deepEqual(got, want, name);
  }
});

test('a row shows the error the bridge found in its entry, or a dose alert of the page\'s own', () => {
  const shock = { minute: 4, kind: 'therapy', source: 'crew', code: 'defibrillation', params: { outcome: 'perfusing_rhythm' },
    text: 'Defib 200 J \u2014 unsynchronized shock on a perfusing rhythm. He was awake.' };
  const errors = [{ minute: 4, name: 'Unsynchronised shock with a pulse', code: 'shock_with_pulse', log_code: 'defibrillation', text: shock.text },
    { minute: 6, name: 'Tidal volume above 8 mL/kg of ideal body weight', code: 'tidal_volume_high', log_code: null, text: 'Tidal volume 10.6 mL/kg of ideal body weight' }];
  const cases = [
    [shock, 'Unsynchronised shock with a pulse'],
    [{ ...shock, minute: 5 }, ''],
    [{ ...shock, text: 'Defib 200 J \u2014 organized rhythm back. He has a pulse.' }, ''],
    [{ minute: 6, kind: 'vent', source: 'page', text: 'Ventilator \u2014 VT 800 mL' }, ''],
    [{ minute: 0, kind: 'dose', source: 'page', text: 'Insulin 100 units \u2014 refused: above the hard limit 20 units' }, 'Dose refused: above the hard limit'],
    [{ minute: 0, kind: 'dose', source: 'page', text: 'Norepinephrine 1 mcg/kg/min \u2014 over the soft limit 0.5 mcg/kg/min' }, 'Dose over a soft limit, overridden'],
    [{ minute: 0, kind: 'dose', source: 'page', text: 'Norepinephrine in mg/hr \u2014 unusual unit' }, ''],
  ];
  for (const [row, want] of cases) assert.equal(model.harmOf(row, errors), want, row.text);
  // The errors table: the bridge's and the page's own, oldest first.
  const rows = cases.map(([row]) => ({ ...row, harm: model.harmOf(row, errors) }));
  assert.deepEqual(model.errorsOf(rows, errors).map((e) => [e.minute, e.harm]), [
    [0, 'Dose refused: above the hard limit'], [0, 'Dose over a soft limit, overridden'],
    [4, 'Unsynchronised shock with a pulse'], [6, 'Tidal volume above 8 mL/kg of ideal body weight']]);
  assert.equal(model.wallSpan(65_400), '1 min 05 s');
});

// The heart's beats in a lead: the QRS peaks (local maxima above half the lead's highest value).
function peaks(y) {
  const top = Math.max(...y);
  const out = [];
  for (let i = 1; i < y.length - 1; i++) if (y[i] > top * 0.6 && y[i] >= y[i - 1] && y[i] > y[i + 1]) out.push(i / twelveLead.HZ);
  return out;
}

test('the drawn 12-lead keeps the rate, the rhythm and the ST offsets it was given', () => {
  for (const [rhythm, rate] of [['sinus', 60], ['sinus', 108], ['svt', 188]]) {
    const beats = peaks(twelveLead.waveOf({ rhythm, rate }).II);
    const gaps = beats.slice(1).map((t, i) => t - beats[i]);
    const mean = gaps.reduce((a, b) => a + b, 0) / gaps.length;
    assert.ok(Math.abs(60 / mean - rate) < rate * 0.03, `${rhythm} ${rate}: ${60 / mean}`);
    assert.ok(gaps.every((g) => Math.abs(g - mean) < 0.02), `${rhythm} regular`);
  }
  const af = peaks(twelveLead.waveOf({ rhythm: 'afib', rate: 120 }).II);
  const afGaps = af.slice(1).map((t, i) => t - af[i]);
  assert.ok(Math.max(...afGaps) - Math.min(...afGaps) > 0.15, 'afib is irregular');

  // ST depression of 2 mm in V3, none in V6: read 60 ms after the J point of a beat.
  const tr = { rhythm: 'sinus', rate: 60, qrs_ms: 90, pr_ms: 160, seed: 3, leads: { V3: { st: -2 } } };
  const wave = twelveLead.waveOf(tr);
  const flat = twelveLead.waveOf({ ...tr, leads: {} });
  const beat = peaks(flat.V5)[2];
  const at = Math.round((beat + 0.09 * 0.58 + 0.09 + 0.06) * twelveLead.HZ);
  assert.ok(Math.abs(wave.V3[at] - flat.V3[at] - -0.2) < 0.03, String(wave.V3[at] - flat.V3[at]));
  assert.equal(wave.V6[at], flat.V6[at]);

  // VF has no beats to count; every lead of every rhythm spans the ten seconds.
  for (const rhythm of twelveLead.RHYTHMS) {
    const w = twelveLead.waveOf({ rhythm });
    assert.deepEqual(here(Object.keys(w)), here(twelveLead.LEADS), rhythm);
    for (const y of Object.values(w)) assert.equal(y.length, twelveLead.HZ * twelveLead.SECONDS, rhythm);
  }
});
