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

test('errors and near misses are told by what the log or the page says', () => {
  const cases = [
    [{ kind: 'therapy', code: 'defibrillation', params: { joules: 200, rhythm: 'NSR', outcome: 'perfusing_rhythm' }, text: 'Defib 200 J — unsynchronized shock on a perfusing rhythm. He was awake.' }, 'Unsynchronised shock with a pulse'],
    [{ kind: 'therapy', code: 'defibrillation', params: { joules: 200, rhythm: 'VF', outcome: 'pulse_back' }, text: 'Defib 200 J — organized rhythm back. He has a pulse.' }, ''],
    [{ kind: 'push', code: 'push_refused', params: { drug: 'Ketamine', reason: 'out_of_range' }, text: 'Ketamine push must be 10–400 mg' }, 'Dose refused: outside the push range'],
    [{ kind: 'push', code: 'push_refused', params: { drug: 'X', reason: 'not_in_box' }, text: 'That med is not in the push-dose box' }, ''],
    [{ kind: 'dose', text: 'Insulin 100 units — refused: above the hard limit 20 units' }, 'Dose refused: above the hard limit'],
    [{ kind: 'dose', text: 'Norepinephrine 1 mcg/kg/min — over the soft limit 0.5 mcg/kg/min' }, 'Dose over a soft limit, overridden'],
    [{ kind: 'dose', text: 'Norepinephrine in mg/hr — unusual unit' }, ''],
    [{ kind: 'care', text: 'Paralysed without sedation — he is awake under the paralytic.' }, 'Paralysis without sedation'],
    [{ kind: 'push', code: 'push_given', params: { drug: 'Rocuronium' }, text: 'IV push — Rocuronium 100 mg' }, ''],
  ];
  for (const [row, want] of cases) assert.equal(model.harmOf(row), want, row.text);
});

test('time to action runs from what needed doing to the first fitting action', () => {
  const rows = [
    { minute: 2, kind: 'event', outcome: 'fired', source: 'crew', title: 'Line occluded', text: 'Line occluded — fired: The pump alarms.' },
    { minute: 3, kind: 'vitals', source: 'crew', text: 'Vitals at t+3 min' },
    { minute: 5, kind: 'pump', source: 'crew', text: 'Pump 1 restarted' },
    { minute: 6, kind: 'alarm', source: 'crew', code: 'apnea', params: { bagged: false }, text: 'Apnea — paralytic without a bag or a vent' },
    { minute: 8, kind: 'vent', source: 'page', text: 'Ventilator — Ventilating on' },
    { minute: 9, kind: 'event', outcome: 'fired', source: 'crew', title: 'Tiring', text: 'Tiring — fired: He tires.' },
    { minute: 11, kind: 'therapy', source: 'crew', code: 'defibrillation', params: { joules: 200, rhythm: 'VF', outcome: 'not_converted' }, text: 'Defib 200 J — no conversion. Charge higher.' },
  ];
  const monitor = [{ sim_minute: 0, ecg: 'Sinus tach' }, { sim_minute: 10, ecg: 'VF' }];
  const events = [{ title: 'Line occluded', has_pump_error: true }, { title: 'Tiring', has_pump_error: false }];
  const got = here(model.responses(rows, monitor, events)).map((r) => [r.name, r.from, r.at, r.minutes]);
  assert.deepEqual(got, [
    ['Occlusion found and cleared', 2, 5, 3],
    ['Apnea ventilated', 6, 8, 2],
    ['First treatment after the event', 9, 11, 2],
    ['First shock in VF', 10, 11, 1],
  ]);
  // A ventilator the records show stops the clock as well, whoever switched it on.
  const vented = [{ sim_minute: 6, ventilated: false }, { sim_minute: 7, ventilated: true }];
  assert.deepEqual(here(model.responses(rows.slice(0, 4), vented, events)).filter((r) => r.name === 'Apnea ventilated').map((r) => r.at), [7]);
  // Nothing fitting before transfer: the clock never stops.
  assert.deepEqual(here(model.responses(rows.slice(0, 4).concat([rows[5]]), [], events)).filter((r) => r.name === 'Apnea ventilated').map((r) => r.at), [null]);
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
