// Unit tests of the monitor's waveform generators (resources/web/js/waveforms.js), imported as
// the page imports them.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import * as W from '../../resources/web/js/waveforms.js';

// Every label the monitor can show, as the engine's device catalog lists them (CTest names the
// console; by hand, the build tree's).
const ECG_LABELS = (() => {
  const program = process.env.TARNWELL_CONSOLE || 'build/tarnwell-console';
  const reply = JSON.parse(execFileSync(program, [], { input: '{"cmd": "get_device_catalog"}\n' }).toString());
  return reply.result.monitor.ecg_labels;
})();

const DT = 0.001; // one sample per millisecond

function strip(f, seconds = 60, from = 0.1) {
  const n = Math.round(seconds / DT);
  const out = new Float64Array(n);
  for (let i = 0; i < n; i++) out[i] = f(from + i * DT);
  return out;
}

// Pacer spikes: jumps of more than 1 mV from one millisecond to the next. No wave of the heart
// itself is that steep.
function spikeTimes(xs) {
  const at = [];
  for (let i = 1; i < xs.length; i++) if (xs[i] - xs[i - 1] > 1 && (at.length === 0 || i - at[at.length - 1] > 20)) at.push(i);
  return at.map((i) => i * DT);
}

// Ventricular complexes, found the way a simple monitor finds them: the steepest upstrokes of
// the strip (over 60 % of the steepest one, pacer spikes left out), at most one per 200 ms.
function complexTimes(xs) {
  const slope = new Float64Array(xs.length);
  for (let i = 1; i < xs.length; i++) {
    const d = (xs[i] - xs[i - 1]) / DT;
    slope[i] = d > 1000 ? 0 : d;
  }
  // A spike's trailing edge is steep too: blank 15 ms after each spike.
  for (const t of spikeTimes(xs)) for (let i = Math.round(t / DT); i < Math.round(t / DT) + 15 && i < xs.length; i++) slope[i] = 0;
  let max = 0;
  for (const s of slope) max = Math.max(max, s);
  const at = [];
  let last = -Infinity;
  for (let i = 1; i < xs.length; i++) {
    if (slope[i] > 0.6 * max && slope[i - 1] <= 0.6 * max && (i - last) * DT > 0.2) {
      at.push(i * DT);
      last = i;
    }
  }
  return at;
}

function intervals(times) {
  return times.slice(1).map((t, i) => t - times[i]);
}

function cv(xs) {
  const mean = xs.reduce((a, b) => a + b, 0) / xs.length;
  const sd = Math.sqrt(xs.reduce((a, b) => a + (b - mean) ** 2, 0) / xs.length);
  return sd / mean;
}

const BEATING = ECG_LABELS.filter((l) => l !== 'VF');

test('every label with beats draws as many complexes per minute as its rate', () => {
  assert.ok(ECG_LABELS.includes('NSR') && ECG_LABELS.includes('Paced'), ECG_LABELS.join(', '));
  for (const label of BEATING) {
    for (const rate of [30, 72, 150, 210]) {
      const found = complexTimes(strip((t) => W.ecg(label, rate, t))).length;
      assert.ok(Math.abs(found - rate) <= 1, `${label} at ${rate}/min: ${found} complexes in a minute`);
    }
  }
});

test('the regular rhythms beat regularly and A-fib irregularly irregularly', () => {
  for (const label of BEATING) {
    const c = cv(intervals(complexTimes(strip((t) => W.ecg(label, 90, t)))));
    if (label === 'A-fib') assert.ok(c > 0.15, `A-fib interval variation ${c.toFixed(3)}`);
    else assert.ok(c < 0.02, `${label} interval variation ${c.toFixed(3)}`);
  }
});

test('VF has no regular complexes and no rate', () => {
  const vf = strip((t) => W.ecg('VF', 80, t));
  assert.deepEqual(vf, strip((t) => W.ecg('VF', 180, t)), 'the rate changes nothing in VF');
  const c = cv(intervals(complexTimes(vf)));
  assert.ok(c > 0.25, `VF upstrokes come at irregular intervals (variation ${c.toFixed(3)})`);
  // A regular rhythm repeats itself one beat later; VF never does, at any lag a heart could beat at.
  const corr = (xs, lag) => {
    let num = 0, a = 0, b = 0;
    for (let i = 0; i + lag < xs.length; i++) { num += xs[i] * xs[i + lag]; a += xs[i] * xs[i]; b += xs[i + lag] ** 2; }
    return num / Math.sqrt(a * b);
  };
  let best = 0;
  for (let lag = 250; lag <= 2000; lag += 5) best = Math.max(best, corr(vf, lag));
  assert.ok(best < 0.6, `VF correlates with itself at ${best.toFixed(2)}`);
  assert.ok(corr(strip((t) => W.ecg('NSR', 80, t)), 750) > 0.95, 'control: sinus rhythm repeats every beat');
  const pleth = strip((t) => W.pleth('VF', 80, t, 70));
  assert.ok(Math.max(...pleth.map(Math.abs)) < 0.05, 'VF moves no blood: the pleth is flat');
});

test('pacer spikes appear only with pacing', () => {
  for (const label of ECG_LABELS.filter((l) => l !== 'Paced')) {
    assert.equal(spikeTimes(strip((t) => W.ecg(label, 70, t), 10)).length, 0, `${label} without a pacer has no spikes`);
  }
  // Captured: one spike per beat, each followed by a wide complex.
  const paced = strip((t) => W.ecg('Paced', 70, t));
  const spikes = spikeTimes(paced);
  assert.ok(Math.abs(spikes.length - 70) <= 1, `${spikes.length} spikes at a pace of 70`);
  for (const s of spikes.slice(0, -1)) {
    const after = paced.slice(Math.round((s + 0.03) / DT), Math.round((s + 0.2) / DT));
    assert.ok(Math.max(...after) > 0.8, `a complex follows the spike at ${s.toFixed(3)} s`);
  }
  // Not captured: spikes at the pace rate over the patient's own slow rhythm, which keeps its rate.
  const failing = strip((t) => W.ecg('Sinus brady', 40, t, { state: 'nocapture', rate: 70 }));
  assert.ok(Math.abs(spikeTimes(failing).length - 70) <= 1);
  assert.ok(Math.abs(complexTimes(failing).length - 40) <= 1);
  // The states a record's therapy block can put the pacer in.
  const cases = [
    { name: 'no therapy block', rec: { patient: { ecg: 'NSR', hr: 40 } }, want: 'off' },
    { name: 'pads only', rec: { patient: { hr: 40 }, therapy: { pads_on: true, pacing: false } }, want: 'off' },
    { name: 'capture', rec: { patient: { ecg: 'Paced', hr: 70 }, therapy: { pads_on: true, pacing: true, pace_rate: 70, capture: true } }, want: 'capture' },
    { name: 'no capture (reported)', rec: { patient: { ecg: 'wide QRS', hr: 90 }, therapy: { pads_on: true, pacing: true, pace_rate: 70, capture: false, pace_status: 'nocapture' } }, want: 'nocapture' },
    { name: 'inhibited (reported)', rec: { patient: { ecg: 'NSR', hr: 40 }, therapy: { pads_on: true, pacing: true, pace_rate: 70, capture: false, pace_status: 'inhibited' } }, want: 'inhibited' },
    { name: 'a note is never read', rec: { patient: { ecg: 'NSR', hr: 40 }, therapy: { pads_on: true, pacing: true, pace_rate: 70, capture: false, pace_status: '', note: 'Pacing — inhibited. Intrinsic rate is above the set rate.' } }, want: 'nocapture' },
    { name: 'nothing reported, own rate above the set rate', rec: { patient: { ecg: 'NSR', hr: 90 }, therapy: { pads_on: true, pacing: true, pace_rate: 70, capture: false, pace_status: '' } }, want: 'inhibited' },
    { name: 'nothing reported, own rate below the set rate', rec: { patient: { ecg: 'NSR', hr: 40 }, therapy: { pads_on: true, pacing: true, pace_rate: 70, capture: false, pace_status: '' } }, want: 'nocapture' },
  ];
  for (const c of cases) assert.equal(W.pacerState(c.rec), c.want, c.name);
});

test('a rate change keeps the beats in step: no beat is cut short or doubled', () => {
  const clock = new W.PhaseClock();
  const xs = strip((t) => W.ecg('NSR', t < 30 ? 60 : 120, clock.time(t, t < 30 ? 60 : 120)));
  const beats = complexTimes(xs);
  assert.ok(Math.abs(beats.length - 90) <= 1, `${beats.length} beats in 30 s at 60 and 30 s at 120`);
  assert.ok(Math.min(...intervals(beats)) > 0.45, `shortest interval ${Math.min(...intervals(beats)).toFixed(3)} s`);
});

test('the pleth beats at the heart rate and its size follows the pressure', () => {
  const peaks = (xs) => {
    const max = Math.max(...xs);
    let n = 0;
    for (let i = 1; i < xs.length; i++) if (xs[i] > 0.6 * max && xs[i - 1] <= 0.6 * max) n++;
    return n;
  };
  for (const rate of [40, 88, 160]) {
    const n = peaks(strip((t) => W.pleth('NSR', rate, t, 85)));
    assert.ok(Math.abs(n - rate) <= 1, `pleth at ${rate}/min: ${n} pulses`);
  }
  const height = (map) => Math.max(...strip((t) => W.pleth('NSR', 80, t, map), 5));
  assert.ok(height(45) < 0.5 * height(90), 'a MAP of 45 gives a small pleth');
  assert.ok(height(90) > 0.8, 'a MAP of 90 gives a full pleth');
});

test('the capnogram breathes at the rate with its plateau at EtCO2; flat without breathing', () => {
  for (const { rr, etco2 } of [{ rr: 6, etco2: 25 }, { rr: 16, etco2: 38 }, { rr: 30, etco2: 62 }]) {
    const xs = strip((t) => W.capno(rr, etco2, t, 0));
    let breaths = 0;
    for (let i = 1; i < xs.length; i++) if (xs[i] > etco2 / 2 && xs[i - 1] <= etco2 / 2) breaths++;
    assert.ok(Math.abs(breaths - rr) <= 1, `${breaths} breaths at ${rr}/min`);
    const top = Math.max(...xs);
    assert.ok(Math.abs(top - etco2) <= 0.02 * etco2, `plateau ${top.toFixed(1)} for EtCO2 ${etco2}`);
    assert.equal(Math.min(...xs), 0, 'inspiration brings the CO2 back to zero');
  }
  for (const rr of [0, null, undefined, NaN]) {
    assert.equal(Math.max(...strip((t) => W.capno(rr, 40, t, 0), 10)), 0, `rate ${rr}: flat`);
  }
  // Time from the start of a breath to 90 % of the plateau: a bronchospastic breath rises slowly.
  const rise = (spasm) => {
    const xs = strip((t) => W.capno(12, 40, t, spasm), 5);
    return xs.findIndex((x) => x >= 36) * DT;
  };
  assert.ok(rise(1) > 4 * rise(0), `shark fin rises in ${rise(1)} s, a normal breath in ${rise(0)} s`);
});

test('under compressions the capnogram is small waves at the compression rate, peaking at EtCO2', () => {
  for (const etco2 of [10, 15, 20]) {
    const xs = strip((t) => W.cprCapno(etco2, t));
    let waves = 0;
    const mid = etco2 * 0.7;
    for (let i = 1; i < xs.length; i++) if (xs[i] > mid && xs[i - 1] <= mid) waves++;
    assert.ok(Math.abs(waves - W.CPR_RATE) <= 1, `${waves} waves a minute at EtCO2 ${etco2}`);
    assert.ok(Math.abs(Math.max(...xs) - etco2) <= 0.01 * etco2, `peak at EtCO2 ${etco2}`);
    // Never the square plateau of a breath nor a fall to zero between compressions.
    assert.ok(Math.min(...xs) > 0.3 * etco2, `trough ${Math.min(...xs).toFixed(1)} at EtCO2 ${etco2}`);
  }
  for (const etco2 of [0, null, NaN]) assert.equal(Math.max(...strip((t) => W.cprCapno(etco2, t), 5)), 0, `EtCO2 ${etco2}: flat`);
});

test('the obstructive capnogram: a slow fin with no plateau that reaches EtCO2 at the end of expiration', () => {
  const breath = (f, severity) => {
    // One breath from its start; expiration ends at its highest point, where inspiration begins.
    const xs = strip((t) => f(12, 40, t, severity), 5, 0);
    return xs.slice(0, xs.indexOf(Math.max(...xs)) + 1);
  };
  for (const severity of [0.3, 0.5, 1]) {
    const xs = breath(W.obstructiveCapno, severity);
    const top = Math.max(...xs);
    assert.ok(Math.abs(top - 40) <= 0.02 * 40, `severity ${severity}: peak ${top.toFixed(1)} at EtCO2`);
    // Phase III keeps climbing: no plateau, the last third of expiration still rises.
    const third = Math.floor(xs.length * 2 / 3);
    assert.ok(xs[xs.length - 1] - xs[third] > 2, `severity ${severity}: phase III rises ${(xs[xs.length - 1] - xs[third]).toFixed(1)} mmHg`);
    for (let i = 1; i < xs.length; i++) assert.ok(xs[i] >= xs[i - 1] - 1e-9, `severity ${severity}: rises throughout`);
  }
  // Worse spasm, slower fin; against the normal capnogram at its midpoint.
  const mid = (f, severity) => { const xs = breath(f, severity); return xs[Math.floor(xs.length / 2)]; };
  assert.ok(mid(W.obstructiveCapno, 1) < mid(W.obstructiveCapno, 0.3), 'a worse spasm is lower at mid-expiration');
  assert.ok(mid(W.obstructiveCapno, 0.3) < mid(W.capno, 0), 'below a normal capnogram at mid-expiration');
  for (const rr of [0, null]) assert.equal(Math.max(...strip((t) => W.obstructiveCapno(rr, 40, t, 1), 10)), 0, `rate ${rr}: flat`);
  assert.equal(Math.max(...strip((t) => W.obstructiveCapno(12, 0, t, 1), 10)), 0, 'no CO2: flat');
});

test('monitor arithmetic: ties round to even, the pulse tone falls with SpO2', () => {
  for (const [x, want] of [[88.5, 88], [89.5, 90], [92.4, 92], [-3.5, -4], [97, 97], [NaN, null]]) {
    assert.equal(W.roundHalfEven(x), want, `round ${x}`);
  }
  assert.equal(W.pulseToneHz(100), 880);
  const tones = [100, 95, 90, 85, 80, 70, 60].map(W.pulseToneHz);
  for (let i = 1; i < tones.length; i++) assert.ok(tones[i] < tones[i - 1], `tone at step ${i}`);
  assert.ok(tones[2] < 700 && tones[2] > 600, `90 % is clearly lower: ${tones[2].toFixed(0)} Hz`);
});
