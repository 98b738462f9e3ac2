// The run's journal, kept by the page for the debrief. A state record carries only the newest 30
// crew-log and 20 proctor-log lines and the newest trend points; the journal keeps every line it
// has seen in records (pushes and command answers alike), every charted point, what the monitor
// showed in each minute of the clock, and what the page itself sent (ventilator changes above all, which the crew log does not tell). A load, a restart
// or a new check starts it afresh. No DOM.
import { splitStamp } from './format.js';
import { shownValues } from './monitor.js';

  // The kinds of the debrief, in its order.
  const KINDS = [
    ['event', 'Events'], ['pump', 'Pumps'], ['push', 'Pushes'], ['oxygen', 'Oxygen'], ['vent', 'Ventilator'],
    ['therapy', 'Pads, pacing and shocks'], ['vitals', 'Vitals checks'], ['override', 'Proctor overrides'],
    ['dose', 'Dose alerts overridden'], ['alarm', 'Breathing alarms'], ['care', 'Care'],
  ];

  // Commands that always add a line to the crew log, or to the proctor log, when they answer.
  const LOGS_CREW = new Set(['take_vitals', 'push_dose', 'cardiovert', 'defibrillate', 'instructor_adjust']);
  const LOGS_PROCTOR = new Set(['instructor_adjust', 'cardiovert', 'defibrillate']);

  const VENT_SETTINGS = {
    on: ['Ventilating', null], mode: ['Mode', ''], rate: ['Rate', '/min'], tidal_volume: ['VT', 'mL'],
    pinsp: ['Pinsp', 'cmH\u2082O'], peep: ['PEEP', 'cmH\u2082O'], fio2: ['FiO\u2082', '%'],
    pressure_support: ['PS', 'cmH\u2082O'], ps_on: ['Pressure support', null],
  };

  // A ventilator change as the debrief tells it: "PEEP 8 cmH₂O", "Ventilating off".
  function ventText(changes) {
    return Object.entries(changes || {}).map(([k, v]) => {
      const [name, unit] = VENT_SETTINGS[k] || [k, ''];
      if (unit === null) return name + (v ? ' on' : ' off');
      return name + ' ' + String(v) + (unit ? ' ' + unit : '');
    }).join(', ');
  }

  // The minute an entry was written in, or null.
  function ownMinute(entry) {
    return entry && typeof entry.minute === 'number' && Number.isFinite(entry.minute) ? entry.minute : null;
  }

  // The debrief's kind of each crew-log code; a code not named here is 'care'.
  const CREW_KINDS = {
    vitals_taken: 'vitals', override: 'override', room_air_set: 'override', apnea: 'alarm', poor_effort: 'alarm',
    pump_started: 'pump', pump_bolus_started: 'pump', pump_stopped: 'pump', pump_changed: 'pump',
    pump_dose_complete: 'pump', pump_empty: 'pump', already_infusing: 'pump',
    push_given: 'push', push_refused: 'push',
    oxygen_set: 'oxygen', oxygen_already_on: 'oxygen', neb_started: 'oxygen', neb_stopped: 'oxygen', neb_complete: 'oxygen',
    cardioversion: 'therapy', defibrillation: 'therapy', pacing_on: 'therapy', pacing_stopped: 'therapy',
    pacing_refused: 'therapy', pace_status: 'therapy', pads_off: 'therapy', cpr_started: 'therapy', cpr_stopped: 'therapy',
    shock_during_compressions: 'therapy',
    event_fired: 'event',
  };

  // What a crew-log entry reports ({code, params}). eventTitles: titles of the case's timed events.
  function crewKind(entry, eventTitles) {
    const code = entry && entry.code;
    if (code === 'event_fired') return eventTitles.has(String(entry.params && entry.params.title)) ? 'event' : 'care';
    return CREW_KINDS[code] || 'care';
  }

  // The monitor's numerics for a record (continuous display), with the MAP and the rhythm label.
  function monitorValues(rec, minute) {
    const p = rec.patient;
    const round = (v) => (typeof v === 'number' && Number.isFinite(v) ? Math.round(v) : null);
    const shown = shownValues(rec, 'continuous');
    return { sim_minute: minute, ...shown, map: round(p.map), ecg: typeof p.ecg === 'string' ? p.ecg : '',
      // What moves the chest: the ventilator, or a bag.
      ventilated: !!(rec.vent && rec.vent.on) || (rec.oxygen && rec.oxygen.device === 'bvm') };
  }

  class Journal {
    constructor() {
      this.reset();
    }

    reset() {
      this.rows = [];         // {seq, minute, source: 'crew' | 'proctor' | 'page', kind, text, code?, params?, outcome?}
      this.crew = [];         // the crew-log window last seen
      this.proctor = [];      // the proctor-log window last seen
      this.trend = new Map(); // sim minute → charted point
      this.monitor = new Map(); // sim minute → what the monitor showed: {sim_minute, hr, spo2, etco2, rr, map, ecg, ventilated}
      this.loadedAt = Date.now(); // wall clock: the crew arrived at the bedside
      this.careAt = null;         // wall clock: care assumed
      this.events = [];       // the case's timed events as the last record showed them
      this.transferredAt = null;
      this.seq = 0;
      this.counts = { crew: 0, proctor: 0 };
      this.lastSeq = { crew: 0, proctor: 0 }; // the newest entry seen in each log
    }

    // What a command's answer must show as new: a command that always logs, and whose line has
    // not come in a push since it was sent (before: counts() then), owes one line to its log.
    owed(name, before) {
      return {
        crew: LOGS_CREW.has(name) && this.counts.crew === before.crew ? 1 : 0,
        proctor: LOGS_PROCTOR.has(name) && this.counts.proctor === before.proctor ? 1 : 0,
      };
    }

    snapshot() {
      return { ...this.counts };
    }

    // Takes what is new in a state record. need: the lines each log must have gained, for an
    // answer to a command that logs (see owed). notice: the notice a command's answer carried, a
    // line its record's log shows for the moment only (the engine's log never holds it).
    ingest(rec, need, notice) {
      if (!rec || !rec.loaded) return;
      const minute = typeof rec.sim_minute === 'number' ? rec.sim_minute : 0;
      const guide = rec.instructor && typeof rec.instructor === 'object' ? rec.instructor : {};
      if (Array.isArray(guide.events)) this.events = guide.events;
      const titles = new Set(this.events.map((e) => String(e && e.title)));
      const owe = need || { crew: 0, proctor: 0 };
      this.crew = this.take('crew', this.crew, rec.log, minute, owe.crew, notice,
        (text, entry) => ({ source: 'crew', kind: crewKind(entry, titles) }), rec.log_entries);
      this.proctor = this.take('proctor', this.proctor, guide.log, minute, owe.proctor, null, (text, entry) => {
        const p = entry.params || {};
        if (entry.code !== 'event_skipped' || !titles.has(String(p.title))) return { source: 'proctor', kind: 'proctor' };
        return { source: 'proctor', kind: 'event', outcome: 'skipped', title: p.title,
          reason: typeof p.why === 'string' ? p.why : '' };
      }, guide.log_entries);
      // A minute charted twice keeps its last set.
      for (const p of Array.isArray(rec.trend) ? rec.trend : []) {
        if (p && typeof p.sim_minute === 'number') this.trend.set(p.sim_minute, p);
      }
      // The last record of a minute stands for it: ticks and commands alike.
      if (rec.patient && typeof rec.patient === 'object') this.monitor.set(minute, monitorValues(rec, minute));
      if (rec.care_assumed && this.careAt === null) this.careAt = Date.now();
      if (rec.transferred && this.transferredAt === null) this.transferredAt = minute;
    }

    // A log window holds the newest lines of a log that only grows, each with its entry beside it
    // (entries[i] tells of lines[i]). A line is new when its entry's sequence number is above the
    // newest this log has shown; a notice's entry (sequence 0) is a line of the moment and never
    // kept. Returns the new window.
    take(log, prev, lines, minute, least, notice, describe, entries) {
      if (!Array.isArray(lines) || !Array.isArray(entries) || entries.length !== lines.length) return prev;
      const next = [];
      lines.forEach((line, i) => {
        const entry = entries[i] || {};
        if (!(entry.seq > 0)) return;
        next.push(String(line));
        if (entry.seq <= this.lastSeq[log]) return;
        this.lastSeq[log] = entry.seq;
        const [stamp, body] = splitStamp(String(line), entry);
        const own = ownMinute(entry);
        this.rows.push({ seq: this.seq++, minute: own !== null ? own : minute, stamp, text: body, line: String(line),
          code: entry.code, params: entry.params || {}, ...describe(body, entry) });
        this.counts[log] += 1;
      });
      return next;
    }

    // What the page sent: kind and text, at the given sim minute. unlogged: no log told of it.
    note(kind, text, minute, unlogged = false) {
      this.rows.push({ seq: this.seq++, minute: typeof minute === 'number' ? minute : 0, source: 'page', kind, text, line: text, unlogged });
    }

    // What the monitor showed, minute by minute, oldest first.
    monitorPoints() {
      return [...this.monitor.values()].sort((a, b) => a.sim_minute - b.sim_minute);
    }

    // Every charted point, oldest first.
    trendPoints() {
      return [...this.trend.values()].sort((a, b) => a.sim_minute - b.sim_minute);
    }

    crewLines() {
      return this.rows.filter((r) => r.source === 'crew').map((r) => r.line);
    }
  }

export { ventText, crewKind, Journal, KINDS as journalKinds };
