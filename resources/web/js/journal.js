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

  // The minute a line tells for itself ("[t+12m] …", "Vitals at t+12 min …"), or null.
  function ownMinute(line) {
    const m = /^\[t\+(\d+(?:\.\d+)?)m\]/.exec(line) || /^Vitals at t\+(\d+(?:\.\d+)?) min/.exec(line);
    return m ? Number(m[1]) : null;
  }

  // What a crew-log line reports. eventTitles: titles of the case's timed events.
  function crewKind(text, eventTitles) {
    if (/^Vitals at /.test(text)) return 'vitals';
    if (/^(Instructor override|Room-air saturation)/.test(text)) return 'override';
    if (/^(Apnea — |Respiratory effort is poor — )/.test(text)) return 'alarm';
    if (/^(Pump \d+ |Already infusing)/.test(text)) return 'pump';
    if (/^IV push — | push must be |^That med is not in the push-dose box/.test(text)) return 'push';
    if (/^(Oxygen|Albuterol neb)/.test(text)) return 'oxygen';
    if (/^(Sync |Defib|Pacing|Pads off|CPR )/.test(text)) return 'therapy';
    const colon = text.indexOf(': ');
    if (colon > 0 && eventTitles.has(text.slice(0, colon))) return 'event';
    return 'care';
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
      this.rows = [];         // {seq, minute, source: 'crew' | 'proctor' | 'page', kind, text, outcome?}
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
      this.crew = this.take('crew', this.crew, rec.log, minute, owe.crew, notice, (text) => ({ source: 'crew', kind: crewKind(text, titles) }));
      this.proctor = this.take('proctor', this.proctor, guide.log, minute, owe.proctor, null, (text) => {
        const skip = /^(.*) skipped — (.*)$/s.exec(text);
        return skip && titles.has(skip[1])
          ? { source: 'proctor', kind: 'event', outcome: 'skipped', title: skip[1], reason: skip[2] }
          : { source: 'proctor', kind: 'proctor' };
      });
      // A minute charted twice keeps its last set.
      for (const p of Array.isArray(rec.trend) ? rec.trend : []) {
        if (p && typeof p.sim_minute === 'number') this.trend.set(p.sim_minute, p);
      }
      // The last record of a minute stands for it: ticks and commands alike.
      if (rec.patient && typeof rec.patient === 'object') this.monitor.set(minute, monitorValues(rec, minute));
      if (rec.care_assumed && this.careAt === null) this.careAt = Date.now();
      if (rec.transferred && this.transferredAt === null) this.transferredAt = minute;
    }

    // A log window holds the newest lines of a log that only grows. The lines the window moved
    // past are found as the shortest cut from the front of the last window that leaves its rest
    // at the start of the new one; what follows that overlap is new. A full window of identical
    // lines (vitals taken again and again in one minute) fits any cut: there the answer of a
    // command that logs tells that at least `least` lines are new, and otherwise the fewer are
    // kept. Returns the new window.
    take(log, prev, lines, minute, least, notice, describe) {
      if (!Array.isArray(lines)) return prev;
      const next = lines.map(String).filter((l) => !notice || l !== notice);
      let cut = prev.length;
      for (let k = 0; k < prev.length; k++) {
        const rest = prev.length - k;
        if (rest > next.length || next.length - rest < least) continue;
        let same = true;
        for (let i = 0; i < rest && same; i++) same = prev[k + i] === next[i];
        if (same) { cut = k; break; }
      }
      for (const line of next.slice(prev.length - cut)) {
        const [stamp, body] = splitStamp(line);
        const own = ownMinute(line);
        this.rows.push({ seq: this.seq++, minute: own !== null ? own : minute, stamp, text: body, line, ...describe(body) });
        this.counts[log] += 1;
      }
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
