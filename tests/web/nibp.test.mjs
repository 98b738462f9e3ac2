// The cuff's model: a measurement takes its own sim time and reads the patient as the records had
// him until it ended, whether its timer or a later record ends it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { CuffModel, inflationSeconds, simMinute } from '../../resources/web/js/nibp.js';

const low = { sbp: 62, dbp: 41, map: 48 };
const mid = { sbp: 104, dbp: 62, map: 76 };
const high = { sbp: 140, dbp: 62, map: 88 };

test('inflation takes longer the higher the pressure it passes', () => {
  const cases = [[null, 27], [62, 20], [80, 20], [140, 30], [200, 40], [260, 40]];
  for (const [sbp, seconds] of cases) assert.equal(inflationSeconds(sbp), seconds, `sbp ${sbp}`);
});

test('a measurement reads the patient it had until its end, stamped with that end', () => {
  // Records after the start: [minute, patient]; then whether the timer ends it before the last.
  const cases = [
    { name: 'the next tick ends it', records: [[1, high]], timer: false, reading: low, at: 20 / 60 },
    { name: 'a change before the end is read', records: [[0, mid], [1, high]], timer: false, reading: mid, at: 20 / 60 },
    { name: 'its timer ends it first', records: [[0, mid]], timer: true, reading: mid, at: 20 / 60 },
    { name: 'a tick before the end does not', records: [[0.25, mid]], timer: false, inflating: true },
  ];
  for (const c of cases) {
    const cuff = new CuffModel();
    assert.equal(cuff.start(0, low), true, c.name);
    assert.equal(cuff.start(0, low), false, `${c.name}: one measurement at a time`);
    for (const [minute, patient] of c.records) cuff.advance(minute, patient);
    if (c.timer) assert.equal(cuff.finish(), true, c.name);
    if (c.inflating) {
      assert.equal(cuff.reading, null, c.name);
      assert.notEqual(cuff.inflating, null, c.name);
      continue;
    }
    assert.equal(cuff.inflating, null, c.name);
    assert.deepEqual(cuff.reading, { ...c.reading, at_minute: c.at }, c.name);
    // A record after the end changes nothing.
    cuff.advance(2, high);
    assert.deepEqual(cuff.reading, { ...c.reading, at_minute: c.at }, c.name);
  }
});

test('a cycle measures at once and again when each cycle is due', () => {
  const cuff = new CuffModel();
  cuff.setCycle(3, 0, mid);
  assert.equal(cuff.nextAt, 3);
  cuff.advance(1, mid);
  assert.deepEqual(cuff.reading, { ...mid, at_minute: inflationSeconds(104) / 60 });
  cuff.advance(3, high);
  assert.notEqual(cuff.inflating, null);
  assert.equal(cuff.nextAt, 6);
  cuff.advance(4, high);
  assert.deepEqual(cuff.reading, { ...high, at_minute: 3 + inflationSeconds(140) / 60 });
  assert.equal(cuff.finish(), false, 'nothing left to end');
});

test('between records the sim clock runs on at the record clock\u2019s rate', () => {
  const ref = { minute: 4, at: 10_000 };
  const cases = [
    // [wall ms, clock, sim minute]
    [10_000, { tick_interval_sec: 30, sim_minutes_per_tick: 1 }, 4],
    [25_000, { tick_interval_sec: 30, sim_minutes_per_tick: 1 }, 4.5],
    [13_000, { tick_interval_sec: 6, sim_minutes_per_tick: 2 }, 5],
    [9_000, { tick_interval_sec: 30, sim_minutes_per_tick: 1 }, 4],
    [60_000, null, 4],
    [60_000, { tick_interval_sec: 0, sim_minutes_per_tick: 1 }, 4],
  ];
  for (const [wall, clock, minute] of cases) assert.equal(simMinute(ref, wall, clock), minute, JSON.stringify([wall, clock]));
});
