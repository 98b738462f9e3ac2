// Unit tests of the page's run journal (resources/web/js/journal.js): which lines of a trimmed
// log window are new. Imported as the page imports it.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { Journal, crewKind } from '../../resources/web/js/journal.js';

// A plain JSON copy: compared without undefined fields.
const here = (x) => JSON.parse(JSON.stringify(x));

const CAP = 30;
const window30 = (log) => log.slice(-CAP);
const record = (log, minute = 0) => ({ loaded: true, sim_minute: minute, log: window30(log), instructor: { log: [], events: [] }, trend: [] });

// Feeds the journal the windows of a growing log, one record per step; returns what it kept.
function replay(steps) {
  const j = new Journal();
  const log = [];
  for (const { add = [], need, minute } of steps) {
    log.push(...add);
    j.ingest(record(log, minute), need);
  }
  return { kept: here(j.crewLines()), log };
}

test('every line of a log longer than the window is kept once, in order', () => {
  const cases = [
    ['one line per record', Array.from({ length: 45 }, (_, i) => ({ add: ['line ' + i] }))],
    ['many lines in one record', [{ add: Array.from({ length: 30 }, (_, i) => 'a' + i) }, { add: Array.from({ length: 29 }, (_, i) => 'x' + i) }]],
    ['records with nothing new', [{ add: ['a'] }, {}, { add: ['b'] }, {}, {}]],
    ['repeats that are not a whole window', Array.from({ length: 40 }, (_, i) => ({ add: [i % 3 === 0 ? 'Oxygen off' : 'Vitals ' + i] }))],
  ];
  for (const [name, steps] of cases) {
    const { kept, log } = replay(steps);
    assert.deepEqual(kept, log, name);
  }
});

test('a full window of identical lines: an answer that must log counts one more', () => {
  const same = 'Vitals at t+0 min — HR 96';
  const steps = [];
  for (let i = 0; i < 34; i++) {
    // The push that carries the line, then the answer of the command: nothing new may be seen
    // in the push, the answer owes its line.
    steps.push({ add: [same] });
    steps.push({ need: { crew: 0, proctor: 0 } });
  }
  const pushesOnly = replay(steps);
  assert.ok(pushesOnly.kept.length < pushesOnly.log.length, 'without the answer a full window of repeats looks unchanged');

  const j = new Journal();
  const log = [];
  for (let i = 0; i < 34; i++) {
    const before = j.snapshot();
    log.push(same);
    j.ingest(record(log));                          // the push
    j.ingest(record(log), j.owed('take_vitals', before)); // the answer
  }
  assert.deepEqual(here(j.crewLines()), log);
});

test('a notice a command appends for the moment is not a log line', () => {
  const j = new Journal();
  const log = Array.from({ length: 30 }, (_, i) => 'line ' + i);
  j.ingest(record(log));
  j.ingest({ ...record(log), log: [...window30(log).slice(1), 'Could not load x.json: bad'] }, null, 'Could not load x.json: bad');
  log.push('line 30');
  j.ingest(record(log));
  assert.deepEqual(here(j.crewLines()), log);
});

test('rows take the minute their line tells, else the record\'s', () => {
  const j = new Journal();
  j.ingest({ ...record(['Pump 1 stopped', '[t+4m] Instructor override: BP → now 90', 'Vitals at t+6 min — HR 90'], 7) });
  assert.deepEqual(here(j.rows.map((r) => [r.minute, r.kind])), [[7, 'pump'], [4, 'override'], [6, 'vitals']]);
});

test('crew-log lines go to the debrief\'s kinds', () => {
  const titles = new Set(['Line occluded']);
  const cases = [
    ['Line occluded: The pressor pump is alarming.', 'event'],
    ['Vitals at t+4 min — HR 96  104/62 (MAP 76)', 'vitals'],
    ['Pump 1 started — Norepinephrine 0.1 mcg/kg/min', 'pump'],
    ['Pump 2 empty — Lactated Ringer\'s', 'pump'],
    ['IV push — Rocuronium 80 mg', 'push'],
    ['Epinephrine push must be 1–100 mcg', 'push'],
    ['Oxygen — NRB at 15 L/min', 'oxygen'],
    ['Albuterol neb started — 10 min treatment', 'oxygen'],
    ['Sync 100 J — VT converted to sinus.', 'therapy'],
    ['Defib 200 J — organized rhythm back. He has a pulse.', 'therapy'],
    ['Pacing on — 70/min at 80 mA', 'therapy'],
    ['Instructor override: BP −10 → now 80', 'override'],
    ['Room-air saturation set to 85. Oxygen or the ventilator can raise it.', 'override'],
    ['Apnea — paralytic without a bag or a vent', 'alarm'],
    ['Care assumed — clock running', 'care'],
    ['Other title: not an event of this case', 'care'],
  ];
  assert.deepEqual(cases.map(([line]) => crewKind(line, titles)), cases.map(([, kind]) => kind));
});
