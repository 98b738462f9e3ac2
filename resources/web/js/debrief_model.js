// What the debrief makes of a run, without the DOM: the monitor's excursions past its alarm
// limits from the monitor's minutes ({sim_minute, hr, spo2, etco2, rr, map, ecg}), and which
// rows show an error. The errors and times to action themselves are the bridge's
// (get_objectives); the page only draws them, adding the dose alerts only it knows of.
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

  // ---- Errors and near misses ----

  // The dose alerts the page itself decided (the engine never hears of them): its own notes.
  // Each: [test on a row the page wrote, the name the debrief gives it].
  const PAGE_HARMS = [
    [(r) => r.kind === 'dose' && /\u2014 refused: /.test(r.text), 'Dose refused: above the hard limit'],
    [(r) => r.kind === 'dose' && /over the .*soft limit/i.test(r.text), 'Dose over a soft limit, overridden'],
  ];

  // The error a row shows, or '': one the bridge found (get_objectives' errors) in the entry this
  // row is (its code, minute and text), or a dose alert of the page's own.
  function harmOf(row, errors) {
    for (const e of errors || []) {
      if (e && e.log_code && e.log_code === row.code && e.minute === row.minute && e.text === row.text) return String(e.name);
    }
    if (row.source === 'page') for (const [test, name] of PAGE_HARMS) if (test(row)) return name;
    return '';
  }

  // Every error of the run, oldest first: the bridge's ({minute, name, text}) and the page's
  // own dose alerts among the rows (each {minute, harm, text, ...}).
  function errorsOf(rows, errors) {
    const found = (errors || []).map((e) => ({ minute: Number(e.minute) || 0, harm: String(e.name), text: String(e.text || ''),
      code: e.code, kind: 'error' }));
    const own = rows.filter((r) => r.source === 'page' && r.harm).map((r) => ({ ...r }));
    return own.concat(found).sort((a, b) => a.minute - b.minute);
  }

  // "1 min 05 s": a wall-clock span in whole seconds.
  function wallSpan(ms) {
    const s = Math.max(0, Math.round(ms / 1000));
    return Math.floor(s / 60) + ' min ' + String(s % 60).padStart(2, '0') + ' s';
  }

export { excursions, harmOf, errorsOf, wallSpan, PAGE_HARMS };
