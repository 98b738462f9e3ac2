// What the debrief makes of a run, without the DOM: the monitor's excursions past its alarm
// limits, the crew's times to action, and the rows the clinical layer counts as errors or near
// misses. Each reads the journal's rows ({minute, source, kind, text}) and the monitor's minutes
// ({sim_minute, hr, spo2, etco2, rr, map, ecg, ventilated}); each rule is one line of a table, so that a new
// message of the engine or the page is one line more.
  const PARAM_NAMES = { hr: 'HR', spo2: 'SpO\u2082', etco2: 'EtCO\u2082', rr: 'RR', map: 'MAP' };
  const PARAM_UNITS = { hr: '/min', spo2: '%', etco2: 'mmHg', rr: '/min', map: 'mmHg' };

  // Runs of minutes a value sat past a limit: [{key, name, unit, side: 'low' | 'high', limit,
  // from, to, minutes, worst}], oldest first. A run ends at the first minute back within the limit
  // (its duration runs to there), or at the last minute shown, which then counts one minute more.
  // limits: {hr: {low, high}, ...}; a null limit is off.
  function excursions(points, limits) {
    const out = [];
    for (const [key, lim] of Object.entries(limits || {})) {
      for (const side of ['low', 'high']) {
        const limit = lim ? lim[side] : null;
        if (typeof limit !== 'number') continue;
        const past = (v) => (side === 'low' ? v < limit : v > limit);
        let run = null;
        const close = (at) => {
          out.push({ ...run, to: at, minutes: Math.max(at - run.from, 0) });
          run = null;
        };
        for (const p of points) {
          // A rate counted in VF means nothing: the rhythm alarm stands for it, as on the monitor.
          const v = key === 'hr' && p.ecg === 'VF' ? null : p[key];
          const beyond = typeof v === 'number' && past(v);
          if (beyond && !run) run = { key, name: PARAM_NAMES[key] || key, unit: PARAM_UNITS[key] || '', side, limit, from: p.sim_minute, worst: v };
          else if (beyond) run.worst = side === 'low' ? Math.min(run.worst, v) : Math.max(run.worst, v);
          else if (run) close(p.sim_minute);
        }
        if (run) close(points[points.length - 1].sim_minute + 1);
      }
    }
    return out.sort((a, b) => a.from - b.from || a.key.localeCompare(b.key));
  }

  // A parameter of a log row's entry; undefined for a row the page wrote.
  const param = (r, key) => (r.params && typeof r.params === 'object' ? r.params[key] : undefined);

  // ---- Errors and near misses ----

  // What the clinical layer knows as harmful, by what the crew log or the page says of it.
  // Each: [test on a row, the name the debrief gives it].
  const HARMS = [
    [(r) => r.code === 'defibrillation' && param(r, 'outcome') === 'perfusing_rhythm', 'Unsynchronised shock with a pulse'],
    [(r) => r.code === 'push_refused' && param(r, 'reason') === 'out_of_range', 'Dose refused: outside the push range'],
    [(r) => r.kind === 'dose' && /\u2014 refused: /.test(r.text), 'Dose refused: above the hard limit'],
    [(r) => r.kind === 'dose' && /over the .*soft limit/i.test(r.text), 'Dose over a soft limit, overridden'],
    [(r) => /paraly\w*[^.]*without (any )?sedat|not sedated|awake (and|but) paraly/i.test(r.text), 'Paralysis without sedation'],
  ];

  // The harm a row shows, or ''.
  function harmOf(row) {
    for (const [test, name] of HARMS) if (test(row)) return name;
    return '';
  }

  // ---- Time to action ----

  // A shock that fired (pads on), whatever it did.
  const isShock = (r) => r.code === 'defibrillation' && param(r, 'outcome') !== 'no_pads';
  const isCapture = (r) => r.code === 'pace_status' && param(r, 'status') === 'capture';
  const isPacingOn = (r) => r.code === 'pacing_on';
  const isApnea = (r) => r.code === 'apnea' && param(r, 'bagged') === false;
  const ventilates = (r) => (r.kind === 'vent' && /Ventilating on/.test(r.text)) || (r.code === 'apnea' && param(r, 'bagged') === true) ||
    (r.kind === 'oxygen' && /\b(bvm|bag)/i.test(r.text));
  const CREW_ACTS = new Set(['pump', 'push', 'oxygen', 'vent', 'therapy']);
  const acts = (r) => CREW_ACTS.has(r.kind) && (r.source === 'crew' || r.source === 'page') && !harmOf(r);

  // From what needs doing to the crew's first fitting action. Each rule: a name, where its clock
  // starts ([{minute, what}]) and the action that stops it. The events of the case start the
  // generic rule: the first treatment after the event fired; an event that fails a pump asks for
  // the pump.
  const RESPONSES = [
    { name: 'First shock in VF', starts: (c) => firstVf(c.points), done: isShock },
    { name: 'Apnea ventilated', starts: (c) => c.rows.filter(isApnea).map((r) => ({ minute: r.minute, what: 'Apnea, nothing moving the chest' })), done: ventilates,
      // A ventilator or bag the records show counts too, however it was switched on.
      seen: (p) => p.ventilated },
    { name: 'Pacer capture', starts: (c) => c.rows.filter(isPacingOn).slice(0, 1).map((r) => ({ minute: r.minute, what: 'Pacing on' })), done: isCapture },
    { name: 'Occlusion found and cleared', starts: (c) => firedEvents(c, true), done: (r) => r.kind === 'pump' && r.source !== 'proctor' },
    { name: 'First treatment after the event', starts: (c) => firedEvents(c, false), done: acts },
  ];

  function firstVf(points) {
    const p = points.find((q) => q.ecg === 'VF');
    return p ? [{ minute: p.sim_minute, what: 'VF on the monitor' }] : [];
  }

  function firedEvents(c, pumpError) {
    return c.rows.filter((r) => r.kind === 'event' && r.outcome === 'fired').flatMap((r) => {
      const title = String(r.title);
      const e = c.events.find((x) => x && String(x.title) === title);
      if (!e || !!e.has_pump_error !== pumpError) return [];
      return [{ minute: r.minute, what: title }];
    });
  }

  // [{name, what, from, at (null: never), minutes (null: never)}], by the minute the clock started.
  function responses(rows, points, events) {
    const c = { rows, points, events: events || [] };
    const out = [];
    for (const rule of RESPONSES) {
      for (const s of rule.starts(c)) {
        const row = rows.find((r) => r.minute >= s.minute && rule.done(r));
        const point = rule.seen ? points.find((p) => p.sim_minute >= s.minute && rule.seen(p)) : null;
        const at = [row ? row.minute : null, point ? point.sim_minute : null].filter((m) => m !== null);
        const hit = at.length ? Math.min(...at) : null;
        out.push({ name: rule.name, what: s.what, from: s.minute, at: hit, minutes: hit === null ? null : hit - s.minute });
      }
    }
    return out.sort((a, b) => a.from - b.from);
  }

  // "1 min 05 s": a wall-clock span in whole seconds.
  function wallSpan(ms) {
    const s = Math.max(0, Math.round(ms / 1000));
    return Math.floor(s / 60) + ' min ' + String(s % 60).padStart(2, '0') + ' s';
  }

export { excursions, harmOf, responses, wallSpan, HARMS, RESPONSES };
