// The parts of the page that draw a state record: vitals, devices, logs, briefing and proctor guide.
// Each render function is handed the whole record and redraws its part only when its inputs changed.
'use strict';
(function (ns) {
  const { byId, h, setText, setHidden, setDisabled, toggleClass, fillFacts, fillList } = ns.dom;
  const { minute, whole, fixed1, label, labName, value, sectionRows, hiddenRows, splitStamp, logKind } = ns.fmt;

  // What an empty numeral shows before the first check.
  const NO_VALUE = '\u2014';

  // Minutes after which a charted set is flagged as old.
  const STALE_AFTER_MIN = 5;

  // ---- Last charted vitals -------------------------------------------------------------------

  function renderVitals(rec, memo) {
    const v = rec.loaded ? rec.vitals : null;
    const now = rec.loaded ? rec.sim_minute : 0;
    if (!memo.changed('vitals', !!rec.loaded, v, now)) return;

    const grid = byId('vitals-grid');
    grid.dataset.empty = v ? 'false' : 'true';
    setHidden(byId('vitals-empty'), !!v || !rec.loaded);
    const when = byId('vitals-when');
    const age = byId('vitals-age');
    if (!v) {
      for (const id of ['v-hr', 'v-sbp', 'v-dbp', 'v-map', 'v-spo2', 'v-etco2', 'v-rr', 'v-temp', 'v-neuro', 'v-pain']) {
        setText(byId(id), NO_VALUE);
      }
      setText(byId('v-ecg'), '');
      setText(byId('v-neuro-label'), 'GCS');
      setHidden(when, true);
      setHidden(age, true);
      return;
    }
    setText(byId('v-hr'), whole(v.hr));
    setText(byId('v-sbp'), whole(v.sbp));
    setText(byId('v-dbp'), whole(v.dbp));
    setText(byId('v-map'), whole(v.map));
    setText(byId('v-spo2'), whole(v.spo2));
    setText(byId('v-etco2'), whole(v.etco2));
    setText(byId('v-rr'), whole(v.rr));
    setText(byId('v-temp'), fixed1(v.temp_c));
    setText(byId('v-ecg'), v.ecg || '');
    const rass = v.vented && typeof v.rass === 'number';
    setText(byId('v-neuro-label'), rass ? 'RASS' : 'GCS');
    setText(byId('v-neuro'), rass ? whole(v.rass) : whole(v.gcs));
    const hasPain = typeof v.pain === 'number';
    setText(byId('v-pain'), hasPain ? whole(v.pain) : NO_VALUE);
    toggleClass(byId('v-pain-tile'), 'vital-absent', !hasPain);

    setHidden(when, false);
    setText(when, 'Charted at t+' + minute(v.at_minute) + ' min');
    const ago = Math.floor(now - v.at_minute);
    setHidden(age, !(ago >= STALE_AFTER_MIN));
    if (ago >= STALE_AFTER_MIN) setText(age, ago + ' min ago');
  }

  // ---- Logs -----------------------------------------------------------------------------------

  // Draws a log list (newest last). The record carries a sliding window of the log, so the common
  // case is "drop some from the top, add some at the bottom"; only those lines are touched.
  function renderLog(list, lines, state) {
    const next = Array.isArray(lines) ? lines.map(String) : [];
    const prev = state.lines || [];
    if (prev.length === next.length && prev.every((l, i) => l === next[i])) return;

    const nearBottom = list.scrollHeight - list.scrollTop - list.clientHeight < 32;
    let dropped = -1;
    for (let k = 0; k <= prev.length; k++) {
      const rest = prev.length - k;
      if (rest > next.length) continue;
      let ok = true;
      for (let i = 0; i < rest && ok; i++) ok = prev[k + i] === next[i];
      if (ok) { dropped = k; break; }
    }
    if (dropped < 0 || dropped === prev.length) {
      list.replaceChildren(...next.map(logItem));
    } else {
      for (let i = 0; i < dropped; i++) list.firstElementChild.remove();
      list.append(...next.slice(prev.length - dropped).map(logItem));
    }
    state.lines = next;
    if (nearBottom || !state.drawn) list.scrollTop = list.scrollHeight;
    state.drawn = true;
  }

  function logItem(line) {
    const [stamp, text] = splitStamp(line);
    const kind = logKind(text);
    return h('li', { class: 'log-line' + (kind ? ' log-' + kind : '') },
      stamp ? h('span', { class: 'log-stamp', text: stamp }) : null,
      h('span', { class: 'log-text', text }));
  }

  // ---- Devices: panels of features whose keys the record may not carry yet --------------------

  function renderDevices(rec, memo) {
    const parts = rec.loaded ? {
      oxygen: rec.oxygen, vent: rec.vent, pumps: rec.pumps, therapy: rec.therapy,
      pushes: rec.pushes, albuterol_neb: rec.albuterol_neb,
    } : {};
    if (!memo.changed('devices', parts)) return;
    const host = byId('devices');
    const cards = [];
    if (parts.oxygen && typeof parts.oxygen === 'object') cards.push(oxygenCard(parts.oxygen, parts.albuterol_neb));
    if (parts.vent && typeof parts.vent === 'object') cards.push(ventCard(parts.vent));
    if (Array.isArray(parts.pumps)) cards.push(pumpsCard(parts.pumps));
    if (parts.therapy && typeof parts.therapy === 'object') cards.push(therapyCard(parts.therapy));
    if (Array.isArray(parts.pushes)) cards.push(pushesCard(parts.pushes));
    host.replaceChildren(...cards);
    setHidden(host, cards.length === 0);
  }

  function card(title, cls, ...body) {
    return h('section', { class: 'device ' + cls, 'aria-label': title },
      h('h3', { class: 'device-title', text: title }), ...body);
  }

  function oxygenCard(o2, neb) {
    const device = String(o2.device || 'none');
    const text = device === 'none' ? 'Room air' : label(device) + (o2.lpm ? ' ' + value(o2.lpm) + ' L/min' : '');
    return card('Oxygen', 'device-oxygen', h('p', { class: 'device-main', text }),
      neb === true ? h('p', { class: 'device-sub', text: 'Albuterol nebuliser running' }) : null);
  }

  function ventCard(v) {
    if (!v.on) return card('Ventilator', 'device-vent device-off', h('p', { class: 'device-main', text: 'Off' }));
    const vt = String(v.mode || '').includes('PC') ? 'Pinsp ' + value(v.pinsp) : 'VT ' + value(v.tidal_volume);
    return card('Ventilator', 'device-vent',
      h('p', { class: 'device-main', text: String(v.mode || '') + ' \u00B7 Rate ' + value(v.rate) }),
      h('p', { class: 'device-sub', text: vt + ' \u00B7 PEEP ' + value(v.peep) + ' \u00B7 FiO\u2082 ' + value(v.fio2) + '%' +
        (v.ps_on ? ' \u00B7 PS ' + value(v.pressure_support) : '') +
        (typeof v.delivered_vt === 'number' ? ' \u00B7 delivered ' + value(v.delivered_vt) + ' mL' : '') }));
  }

  function pumpsCard(pumps) {
    const used = pumps.filter((p) => p && p.drug && p.drug !== 'None');
    if (used.length === 0) return card('Infusions', 'device-pumps device-off', h('p', { class: 'device-main', text: 'None running' }));
    return card('Infusions', 'device-pumps', h('ul', { class: 'device-list' }, used.map((p) => {
      const dose = p.program_mode === 'dose' && p.program_unit
        ? value(p.display_dose) + ' ' + p.program_unit + ' \u00B7 ' : '';
      const state = p.error && p.error !== 'none' ? label(p.error) : p.infusing ? '' : 'Stopped';
      return h('li', { class: 'pump' + (state ? ' pump-alert' : '') },
        h('span', { class: 'pump-label', text: String(p.label || p.id || '') }),
        h('span', { class: 'pump-drug', text: String(p.drug) }),
        h('span', { class: 'pump-rate', text: dose + value(p.rate_ml_hr) + ' mL/hr' }),
        state ? h('span', { class: 'pump-state', text: state }) : null);
    })));
  }

  function therapyCard(t) {
    const main = t.pacing ? 'Pacing ' + value(t.pace_rate) + '/min at ' + value(t.pace_ma) + ' mA' + (t.capture ? ' \u00B7 capture' : '')
      : t.pads_on ? 'Pads on' : 'Pads off';
    return card('Pads and pacing', 'device-therapy' + (t.pads_on ? '' : ' device-off'),
      h('p', { class: 'device-main', text: main }),
      t.note ? h('p', { class: 'device-sub', text: String(t.note) }) : null);
  }

  function pushesCard(pushes) {
    if (pushes.length === 0) return card('IV pushes', 'device-pushes device-off', h('p', { class: 'device-main', text: 'None given' }));
    return card('IV pushes', 'device-pushes', h('ul', { class: 'device-list' }, pushes.slice(-4).map((p) =>
      h('li', { text: 't+' + value(p.at_minute) + '  ' + String(p.drug) + ' ' + value(p.dose) + ' ' + String(p.unit || '') }))));
  }

  // ---- Briefing -------------------------------------------------------------------------------

  // briefing: the answer of get_scenario_briefing; patient: the record's live patient (for notes).
  function renderBriefing(briefing, patient, memo) {
    const loaded = !!(briefing && briefing.loaded);
    const notes = patient && patient.notes ? String(patient.notes) : '';
    if (!memo.changed('briefing', loaded ? briefing : null, notes)) return;
    setHidden(byId('briefing-empty'), loaded);
    setHidden(byId('briefing'), !loaded);
    if (!loaded) return;

    const p = briefing.patient || {};
    setText(byId('b-name'), p.name || 'Patient');
    setText(byId('b-age'), typeof p.age === 'number' ? p.age + ' years' : '\u2014');
    setText(byId('b-weight'), typeof p.weight_kg === 'number'
      ? value(p.weight_kg) + ' kg' + (typeof p.weight_lb === 'number' ? ' (' + value(p.weight_lb) + ' lb)' : '') : '\u2014');
    setText(byId('b-height'), typeof p.height_cm === 'number'
      ? value(p.height_cm) + ' cm' + (p.height_in ? ' (' + p.height_in + ')' : '') : '\u2014');
    setText(byId('b-notes'), notes);
    setHidden(byId('b-notes'), notes === '');
    setText(byId('b-text'), briefing.briefing || 'No briefing text.');

    const labs = briefing.labs && typeof briefing.labs === 'object' ? Object.entries(briefing.labs) : [];
    byId('b-labs').replaceChildren(...labs.map(([k, v]) => {
      const [name, unit] = labName(k);
      return h('tr', null, h('th', { scope: 'row', text: name }), h('td', { class: 'lab-value', text: value(v) }),
        h('td', { class: 'lab-unit', text: unit }));
    }));
    setHidden(byId('b-labs-section'), labs.length === 0);

    for (const [key, id] of [['ecg_12lead', 'b-ecg'], ['general_impression', 'b-impression'], ['pathophysiology', 'b-patho']]) {
      const rows = sectionRows(briefing[key], key);
      fillFacts(byId(id), rows);
      setHidden(byId(id + '-section'), rows.length === 0);
    }
  }

  // ---- Proctor guide --------------------------------------------------------------------------

  function renderProctor(rec, memo, logState) {
    const guide = rec.loaded && rec.instructor && typeof rec.instructor === 'object' ? rec.instructor : null;
    setHidden(byId('proctor-empty'), !!guide);
    setHidden(byId('proctor'), !guide);
    if (!guide) { memo.changed('proctor-guide', null); return; }

    renderLive(rec, memo);

    const canOverride = rec.care_assumed && !rec.transferred;
    if (memo.changed('overrides', canOverride, rec.transferred)) {
      for (const b of document.querySelectorAll('.btn-override')) setDisabled(b, !canOverride);
      setText(byId('p-override-hint'), canOverride ? 'Bailout only: logged for the crew'
        : rec.transferred ? 'Care has been transferred' : 'Available once care is assumed');
    }

    if (memo.changed('timeline', guide.events, guide.current, rec.sim_minute)) renderTimeline(guide, rec.sim_minute);

    if (memo.changed('proctor-guide', guide.how_to_run, guide.why_auto, guide.briefing_proctor, guide.objectives,
      guide.success_criteria, guide.bailout, guide.manual_mode)) {
      setText(byId('p-mode'), guide.manual_mode ? 'Manual patient' : 'Runs on its own');
      toggleClass(byId('p-mode'), 'chip-manual', !!guide.manual_mode);
      textSection('p-how', 'p-run-section', guide.how_to_run);
      setText(byId('p-why-auto'), guide.why_auto || '');
      setHidden(byId('p-why-auto'), !guide.why_auto);
      if (!guide.how_to_run && guide.why_auto) setHidden(byId('p-run-section'), false);
      textSection('p-brief', 'p-brief-section', guide.briefing_proctor);
      listSection('p-objectives', 'p-objectives-section', guide.objectives);
      listSection('p-success', 'p-success-section', guide.success_criteria);
      textSection('p-bailout', 'p-bailout-section', guide.bailout);
    }
    if (memo.changed('proctor-hidden', rec.ecg_12lead, rec.general_impression)) {
      const rows = [...hiddenRows(rec.ecg_12lead).map(([k, v]) => ['12-lead ' + k.toLowerCase(), v]),
        ...hiddenRows(rec.general_impression)];
      fillFacts(byId('p-hidden'), rows);
      setHidden(byId('p-hidden-section'), rows.length === 0);
    }
    renderLog(byId('p-log'), guide.log, logState);
  }

  function textSection(textId, sectionId, text) {
    setText(byId(textId), text || '');
    setHidden(byId(sectionId), !text);
  }

  function listSection(listId, sectionId, items) {
    const list = Array.isArray(items) ? items.map(value) : [];
    fillList(byId(listId), list);
    setHidden(byId(sectionId), list.length === 0);
  }

  // The patient record as it is now, for the proctor only: the crew sees only what it charts.
  function renderLive(rec, memo) {
    const p = rec.patient;
    if (!memo.changed('live', p)) return;
    const host = byId('p-live');
    if (!p) { host.replaceChildren(); return; }
    const rass = p.vented && typeof p.rass === 'number';
    const items = [
      ['HR', whole(p.hr), 'hr'],
      ['NIBP', whole(p.sbp) + '/' + whole(p.dbp), 'bp'],
      ['MAP', fixed1(p.map), 'bp'],
      ['SpO\u2082', whole(p.spo2), 'spo2'],
      ['EtCO\u2082', whole(p.etco2), 'etco2'],
      ['RR', whole(p.rr), 'rr'],
      ['Temp', fixed1(p.temp_c), 'temp'],
      [rass ? 'RASS' : 'GCS', rass ? whole(p.rass) : whole(p.gcs), 'neuro'],
    ];
    if (typeof p.pain === 'number') items.push(['Pain', whole(p.pain), 'pain']);
    host.replaceChildren(
      ...items.map(([name, v, cls]) => h('div', { class: 'live-item live-' + cls, dataset: { vital: name } },
        h('span', { class: 'live-name', text: name }), h('span', { class: 'live-value', text: v }))),
      p.ecg ? h('div', { class: 'live-rhythm', text: String(p.ecg) }) : null);
  }

  // Timeline: every event in file order, marked done / now / next / later. The "now" card shows
  // the last triggered event, or the opening picture before any has fired.
  function renderTimeline(guide, simMinute) {
    const events = Array.isArray(guide.events) ? guide.events : [];
    let currentIdx = -1;
    events.forEach((e, i) => { if (e && e.triggered) currentIdx = i; });
    const nextIdx = events.findIndex((e) => e && !e.triggered);

    const now = byId('p-now');
    if (currentIdx >= 0) {
      now.replaceChildren(...eventBody(events[currentIdx], 'Now'));
    } else {
      const rows = sectionRows(guide.current, 'open_state');
      now.replaceChildren(h('div', { class: 'event-when', text: 'At the start' }),
        rows.length ? h('dl', { class: 'facts' }, rows.map(([k, v]) =>
          h('div', { class: k ? 'fact' : 'fact fact-plain' }, k ? h('dt', { text: k }) : null, h('dd', { text: v }))))
          : h('p', { class: 'prose muted', text: 'No opening picture given.' }));
    }

    setText(byId('p-timeline-hint'), events.length === 0 ? 'No timed events'
      : nextIdx < 0 ? 'All events done' : 'Next at t+' + minute(events[nextIdx].at_minute));

    byId('p-timeline').replaceChildren(...events.map((e, i) => {
      const stateName = i === currentIdx ? 'now' : e.triggered ? 'done' : i === nextIdx ? 'next' : 'later';
      const stateText = { now: 'Now', done: 'Done', next: 'Next', later: '' }[stateName];
      const inMin = typeof e.at_minute === 'number' && typeof simMinute === 'number' ? e.at_minute - simMinute : null;
      return h('li', { class: 'timeline-item timeline-' + stateName, dataset: { state: stateName } },
        h('span', { class: 'timeline-minute', text: 't+' + minute(e.at_minute) }),
        h('div', { class: 'timeline-main' },
          h('div', { class: 'timeline-title' },
            h('span', { text: String(e.title || 'Event') }),
            stateText ? h('span', { class: 'timeline-state', text: stateText }) : null,
            stateName === 'next' && inMin !== null && inMin > 0 ? h('span', { class: 'timeline-in', text: 'in ' + minute(inMin) + ' min' }) : null,
            e.has_pump_error ? h('span', { class: 'timeline-flag', text: 'Pump alarm' }) : null),
          stateName === 'next' ? eventDetails(e) : null));
    }));
  }

  function eventBody(e, when) {
    return [h('div', { class: 'event-when', text: when + ' \u00B7 t+' + minute(e.at_minute) }),
      h('div', { class: 'event-title', text: String(e.title || 'Event') }), eventDetails(e)];
  }

  function eventDetails(e) {
    const rows = [['', e.description], ['Why', e.why], ['Expect', e.expected_action], ['Note', e.instructor_note]]
      .filter(([, t]) => t);
    return rows.length ? h('dl', { class: 'facts facts-tight' }, rows.map(([k, t]) =>
      h('div', { class: k ? 'fact' : 'fact fact-plain' }, k ? h('dt', { text: k }) : null, h('dd', { text: String(t) })))) : null;
  }

  ns.panels = { renderVitals, renderLog, renderDevices, renderBriefing, renderProctor };
})(window.Tarnwell = window.Tarnwell || {});
