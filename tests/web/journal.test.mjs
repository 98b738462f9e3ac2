// Unit tests of the page's run journal (resources/web/js/journal.js): which lines of a trimmed
// log window are new, by their entries. Imported as the page imports it.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { Journal, crewKind } from '../../resources/web/js/journal.js';

// A plain JSON copy: compared without undefined fields.
const here = (x) => JSON.parse(JSON.stringify(x));

const CAP = 30;
// A log as the engine keeps it: each line with its entry, numbered in the order written.
class Log {
  constructor() { this.lines = []; this.entries = []; this.seq = 0; }
  add(line, code = 'care_assumed', minute = 0, params = {}, stamp = '') {
    this.lines.push(line);
    this.entries.push({ seq: ++this.seq, minute, audience: 'crew', code, params, stamp });
  }
}
const record = (log, minute = 0) => ({
  loaded: true, sim_minute: minute, log: log.lines.slice(-CAP), log_entries: log.entries.slice(-CAP),
  instructor: { log: [], log_entries: [], events: [] }, trend: [],
});

// Feeds the journal the windows of a growing log, one record per step; returns what it kept.
function replay(steps) {
  const j = new Journal();
  const log = new Log();
  for (const { add = [], need, minute } of steps) {
    for (const line of add) log.add(line);
    j.ingest(record(log, minute), need);
  }
  return { kept: here(j.crewLines()), log: log.lines };
}

test('every line of a log longer than the window is kept once, in order', () => {
  const same = 'Vitals at t+0 min — HR 96';
  const cases = [
    ['one line per record', Array.from({ length: 45 }, (_, i) => ({ add: ['line ' + i] }))],
    ['many lines in one record', [{ add: Array.from({ length: 30 }, (_, i) => 'a' + i) }, { add: Array.from({ length: 29 }, (_, i) => 'x' + i) }]],
    ['records with nothing new', [{ add: ['a'] }, {}, { add: ['b'] }, {}, {}]],
    ['repeats that are not a whole window', Array.from({ length: 40 }, (_, i) => ({ add: [i % 3 === 0 ? 'Oxygen off' : 'Vitals ' + i] }))],
    // Identical texts are told apart by their sequence numbers, whichever record brings them.
    ['a full window of identical lines', Array.from({ length: 68 }, (_, i) => (i % 2 ? {} : { add: [same] }))],
  ];
  for (const [name, steps] of cases) {
    const { kept, log } = replay(steps);
    assert.deepEqual(kept, log, name);
  }
});

test('a notice a command appends for the moment is not a log line', () => {
  const j = new Journal();
  const log = new Log();
  for (let i = 0; i < 30; i++) log.add('line ' + i);
  j.ingest(record(log));
  const rec = record(log);
  rec.log = [...rec.log.slice(1), 'Could not load x.json: bad'];
  rec.log_entries = [...rec.log_entries.slice(1), { seq: 0, minute: 0, audience: 'crew', code: 'notice', params: { message: 'Could not load x.json: bad' } }];
  j.ingest(rec, null, 'Could not load x.json: bad');
  log.add('line 30');
  j.ingest(record(log));
  assert.deepEqual(here(j.crewLines()), log.lines);
});

test('rows take the minute their entry was written in', () => {
  const j = new Journal();
  const log = new Log();
  log.add('Pump 1 stopped', 'pump_stopped', 7);
  log.add('[t+4m] Instructor override: BP → now 90', 'override', 4.5, {}, 't+4m');
  log.add('Vitals at t+6 min — HR 90', 'vitals_taken', 6);
  j.ingest(record(log, 7));
  assert.deepEqual(here(j.rows.map((r) => [r.minute, r.kind])), [[7, 'pump'], [4.5, 'override'], [6, 'vitals']]);
});

test('a skip the proctor log tells is an event row with its reasons', () => {
  const j = new Journal();
  const rec = record(new Log());
  rec.instructor = {
    events: [{ title: 'Line occluded' }],
    log: ['[t+3m] Line occluded skipped — HR already 99', '[t+4m] Proctor set HR to 40 (was 99)'],
    log_entries: [
      { seq: 1, minute: 3, audience: 'proctor', code: 'event_skipped', stamp: 't+3m',
        params: { index: 0, title: 'Line occluded', by: 'condition', reasons: [{ reason: 'hr_at_most', hr: 99 }], why: 'HR already 99' } },
      { seq: 2, minute: 4, audience: 'proctor', code: 'proctor_set_vital', stamp: 't+4m', params: { vital: 'hr', value: 40, was: '99' } },
    ],
  };
  j.ingest(rec);
  assert.deepEqual(here(j.rows.map((r) => [r.minute, r.kind, r.outcome, r.title, r.reason])), [
    [3, 'event', 'skipped', 'Line occluded', 'HR already 99'], [4, 'proctor', null, null, null]]);
});

test('crew-log entries go to the debrief\'s kinds by their codes', () => {
  const titles = new Set(['Line occluded']);
  const cases = [
    [{ code: 'event_fired', params: { index: 0, title: 'Line occluded' } }, 'event'],
    [{ code: 'event_fired', params: { index: 3, title: 'Other title' } }, 'care'],
    [{ code: 'vitals_taken', params: {} }, 'vitals'],
    [{ code: 'pump_started', params: { pump: 'Pump 1' } }, 'pump'],
    [{ code: 'pump_empty', params: { pump: 'Pump 2' } }, 'pump'],
    [{ code: 'push_given', params: { drug: 'Rocuronium' } }, 'push'],
    [{ code: 'push_refused', params: { reason: 'out_of_range' } }, 'push'],
    [{ code: 'oxygen_set', params: { device: 'nrb', lpm: 15 } }, 'oxygen'],
    [{ code: 'neb_started', params: {} }, 'oxygen'],
    [{ code: 'cardioversion', params: { outcome: 'converted' } }, 'therapy'],
    [{ code: 'defibrillation', params: { outcome: 'pulse_back' } }, 'therapy'],
    [{ code: 'pacing_on', params: {} }, 'therapy'],
    [{ code: 'override', params: { kind: 'bp' } }, 'override'],
    [{ code: 'room_air_set', params: { spo2: 85 } }, 'override'],
    [{ code: 'apnea', params: { bagged: false } }, 'alarm'],
    [{ code: 'care_assumed', params: {} }, 'care'],
  ];
  assert.deepEqual(cases.map(([entry]) => crewKind(entry, titles)), cases.map(([, kind]) => kind));
});

test('a line\'s stamp and the call\'s masked title come from its entry, never from the text', async () => {
  const { splitStamp } = await import('../../resources/web/js/format.js');
  const { maskCallTitle } = await import('../../resources/web/js/clearance.js');
  const cases = [
    ['stamped line', '[t+12m] Derecruitment skipped — PEEP 12', { stamp: 't+12m' }, ['t+12m', 'Derecruitment skipped — PEEP 12']],
    ['a bracket that the entry does not call a stamp', '[t+2m] quoted by a crew', { stamp: '' }, ['', '[t+2m] quoted by a crew']],
    ['no entry', 'Care assumed — clock running', undefined, ['', 'Care assumed — clock running']],
  ];
  for (const [name, line, entry, want] of cases) assert.deepEqual(splitStamp(line, entry), want, name);

  const title = 'Chest pain (AUTO) — to the cath lab';
  const lines = ['Scenario loaded — ' + title + ' (AUTO)', 'Notes on ' + title];
  const entries = [{ code: 'scenario_loaded', params: { title, manual: false } }, { code: 'notice', params: {} }];
  assert.deepEqual(maskCallTitle(lines, entries, 'Clearance call'),
    ['Scenario loaded — Clearance call (AUTO)', 'Notes on ' + title]);
});
