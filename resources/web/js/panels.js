// The parts of the page that draw a state record: vitals, devices, logs, briefing and proctor guide.
// Each render function is handed the whole record and redraws its part only when its inputs changed.
import { byId, h, setText, setHidden, setDisabled, setData, toggleClass, fillFacts, fillList } from './dom.js';
import { minute, whole, fixed1, num, label, labName, value, sectionRows, hiddenRows, splitStamp, logKind } from './format.js';
import { deviceName } from './oxygen.js';
import { tracingOf, twelveLeadView } from './twelve_lead.js';
import { ventilates, ventAlarms, deliveredVt } from './vent.js';
import { pumpState, doseText, alarmName } from './pumps.js';

  // What an empty numeral shows before the first check.
  const NO_VALUE = '\u2014';
  // A figure a pulse gives (rate, cuff pressure, saturation): the record's null means the heart
  // fibrillates or gives no pulse, shown as "---" as a monitor does.
  const pulse = (v) => (v === null ? '---' : whole(v));

  // Minutes after which a charted set is flagged as old.
  const STALE_AFTER_MIN = 5;

  // Minutes over which a charted set fades to its faintest.
  const FADE_OVER_MIN = 20;
  // The faintest a charted numeral gets: the red pressure still reads at 3:1 on its tile.
  const FADE_FLOOR = 0.65;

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
      grid.style.removeProperty('--vitals-fade');
      delete grid.dataset.age;
      return;
    }
    setText(byId('v-hr'), pulse(v.hr));
    setText(byId('v-sbp'), pulse(v.sbp));
    setText(byId('v-dbp'), pulse(v.dbp));
    setText(byId('v-map'), pulse(v.map));
    setText(byId('v-spo2'), pulse(v.spo2));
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

    fitVitals();

    setHidden(when, false);
    setText(when, 'Charted at t+' + minute(v.at_minute) + ' min');
    // The set's age in plain words, and the numbers fade as it ages: an old set must not read as
    // the patient now.
    const ago = Math.max(0, Math.floor(now - v.at_minute));
    setHidden(age, false);
    setText(age, ago < 1 ? 'Just taken' : ago + ' min old');
    toggleClass(age, 'chip-stale', ago >= STALE_AFTER_MIN);
    toggleClass(age, 'chip-fresh', ago < STALE_AFTER_MIN);
    grid.style.setProperty('--vitals-fade', String(Math.max(FADE_FLOOR, 1 - ago / FADE_OVER_MIN)));
    grid.dataset.age = ago >= STALE_AFTER_MIN ? 'stale' : 'fresh';
  }

  // A big numeral that is wider than its tile (a pressure of 188/118 in a small window) is set
  // smaller until it fits; the others keep the size the style sheet gives them.
  function fitVitals() {
    for (const el of document.querySelectorAll('#vitals-grid .vital-big .vital-value')) {
      el.style.fontSize = '';
      const room = el.clientWidth;
      const need = el.scrollWidth;
      if (room > 0 && need > room) {
        el.style.fontSize = Math.floor(parseFloat(getComputedStyle(el).fontSize) * room / need) + 'px';
      }
    }
  }

  // ---- Logs -----------------------------------------------------------------------------------

  // Draws a log list (newest last). The record carries a sliding window of the log, so the common
  // case is "drop some from the top, add some at the bottom"; only those lines are touched.
  // entries: the log's entries, one beside each line.
  function renderLog(list, lines, state, entries) {
    const next = Array.isArray(lines) ? lines.map(String) : [];
    const ents = Array.isArray(entries) ? entries : [];
    const item = (i) => logItem(next[i], ents[i]);
    const items = (from) => next.slice(from).map((_, i) => item(from + i));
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
      list.replaceChildren(...items(0));
    } else {
      for (let i = 0; i < dropped; i++) list.firstElementChild.remove();
      list.append(...items(prev.length - dropped));
    }
    state.lines = next;
    if (nearBottom || !state.drawn) list.scrollTop = list.scrollHeight;
    state.drawn = true;
  }

  function logItem(line, entry) {
    const [stamp, text] = splitStamp(line, entry);
    const kind = logKind(entry);
    return h('li', { class: 'log-line' + (kind ? ' log-' + kind : '') },
      stamp ? h('span', { class: 'log-stamp', text: stamp }) : null,
      h('span', { class: 'log-text', text }));
  }

  // ---- Devices: a glance at what is connected; each card opens its tab -------------------------

  function renderDevices(rec, memo, ventilated = false) {
    const parts = rec.loaded ? {
      oxygen: rec.oxygen, vent: rec.vent, pumps: rec.pumps, therapy: rec.therapy,
      pushes: rec.pushes, albuterol_neb: rec.albuterol_neb, ventilated, ventilating: ventilates(rec),
    } : {};
    if (!memo.changed('devices', parts)) return;
    const host = byId('devices');
    const cards = [];
    if (parts.oxygen && typeof parts.oxygen === 'object') cards.push(oxygenCard(parts.oxygen, parts.albuterol_neb, parts.ventilating ? parts.vent : null));
    if (parts.vent && typeof parts.vent === 'object') cards.push(ventCard(parts.vent, parts.ventilated));
    if (Array.isArray(parts.pumps)) cards.push(pumpsCard(parts.pumps));
    if (parts.therapy && typeof parts.therapy === 'object') cards.push(therapyCard(parts.therapy));
    if (Array.isArray(parts.pushes)) cards.push(pushesCard(parts.pushes));
    host.replaceChildren(...cards);
    setHidden(host, cards.length === 0);
  }

  // tab: the tab the card opens when clicked, or none. A card that opens a tab is a button named by
  // all it shows ("Oxygen Nasal cannula 2 L/min"), so a screen reader hears the content, not only
  // the title.
  function card(title, cls, tab, ...body) {
    if (!tab) return h('section', { class: 'device ' + cls, 'aria-label': title }, h('h3', { class: 'device-title', text: title }), ...body);
    return h('div', { class: 'device ' + cls, role: 'button', tabindex: '0', dataset: { open: tab }, title: 'Open ' + title.toLowerCase() },
      h('span', { class: 'device-title', text: title }), ...body);
  }

  // While the ventilator moves gas its FiO\u2082 is the oxygen the patient gets, so the card says
  // that rather than the device (which would read "Room air" on a ventilated patient).
  function oxygenCard(o2, neb, vent) {
    const device = String(o2.device || 'none');
    const text = vent ? 'Ventilator \u00B7 FiO\u2082 ' + num(vent.fio2) + '%'
      : device === 'none' ? 'Room air' : deviceName(device) + (o2.lpm ? ' ' + value(o2.lpm) + ' L/min' : '');
    return card('Oxygen', 'device-oxygen', 'oxygen', h('p', { class: 'device-main', text }),
      neb === true ? h('p', { class: 'device-sub', text: 'Albuterol nebuliser running' }) : null);
  }

  // Off on a patient who has been ventilated is an alarm; the grey "Off" is for one never ventilated.
  function ventCard(v, ventilated) {
    if (!v.on && ventilated) {
      return card('Ventilator', 'device-vent device-alarm', 'vent', h('p', { class: 'device-main', text: 'Off \u2014 not ventilating' }),
        h('p', { class: 'device-sub', text: 'The patient was ventilated' }));
    }
    if (!v.on) return card('Ventilator', 'device-vent device-off', 'vent', h('p', { class: 'device-main', text: 'Off' }));
    const vt = String(v.mode || '').includes('PC') ? 'Pinsp ' + num(v.pinsp) : 'VT ' + num(v.tidal_volume);
    const alarms = ventAlarms(v);
    return card('Ventilator', 'device-vent' + (alarms.length ? ' device-alarm' : ''), 'vent',
      h('p', { class: 'device-main', text: String(v.mode || '') + ' \u00B7 Rate ' + num(v.rate) }),
      alarms.length ? h('p', { class: 'device-sub device-alarm-text', text: 'Alarm: ' + alarms.join(' \u00B7 ') }) : null,
      h('p', { class: 'device-sub', text: vt + ' \u00B7 PEEP ' + num(v.peep) + ' \u00B7 FiO\u2082 ' + num(v.fio2) + '%' +
        (v.ps_on ? ' \u00B7 PS ' + num(v.pressure_support) : '') +
        (deliveredVt(v) !== null ? ' \u00B7 delivered ' + num(deliveredVt(v)) + ' mL' : '') }));
  }

  function pumpsCard(pumps) {
    const used = pumps.filter((p) => p && p.drug && p.drug !== 'None');
    if (used.length === 0) return card('Infusions', 'device-pumps device-off', 'pumps', h('p', { class: 'device-main', text: 'None running' }));
    const alarmed = used.some((p) => pumpState(p) === 'alarm');
    return card('Infusions', 'device-pumps' + (alarmed ? ' device-alarm' : ''), 'pumps', h('ul', { class: 'device-list' }, used.map((p) => {
      const state = pumpState(p);
      const dose = doseText(p);
      const note = state === 'alarm' ? alarmName(p.error) : state === 'infusing' ? '' : state === 'zero' ? 'Running at 0 mL/hr' : state === 'done' ? 'Dose complete' : 'Stopped';
      return h('li', { class: 'pump pump-is-' + state, dataset: { pump: String(p.id) } },
        h('span', { class: 'pump-mark', 'aria-hidden': 'true' }),
        h('span', { class: 'pump-label', text: String(p.label || p.id || '') }),
        h('span', { class: 'pump-drug', text: String(p.drug) }),
        h('span', { class: 'pump-rate', text: num(p.rate_ml_hr, 1) + ' mL/hr' + (dose ? ' \u00B7 ' + dose : '') }),
        note ? h('span', { class: 'pump-state', text: note }) : null);
    })));
  }

  function therapyCard(t) {
    const main = t.pacing ? 'Pacing ' + value(t.pace_rate) + '/min at ' + value(t.pace_ma) + ' mA' + (t.capture ? ' \u00B7 capture' : '')
      : t.pads_on ? 'Pads on' : 'Pads off';
    // Compressions (the clinical layer's record carries them) show on the same card: the switch
    // that starts them sits on the defibrillator's tab.
    return card('Pads and pacing', 'device-therapy' + (t.pads_on || t.cpr === true ? '' : ' device-off'), 'defib',
      h('p', { class: 'device-main', text: main }),
      t.cpr === true ? h('p', { class: 'device-sub device-cpr', text: 'Chest compressions under way' }) : null,
      t.note ? h('p', { class: 'device-sub', text: String(t.note) }) : null);
  }

  function pushesCard(pushes) {
    if (pushes.length === 0) return card('IV pushes', 'device-pushes device-off', 'push', h('p', { class: 'device-main', text: 'None given' }));
    return card('IV pushes', 'device-pushes', 'push', h('ul', { class: 'device-list' }, pushes.slice(-3).reverse().map((p) =>
      h('li', { class: 'device-push' }, h('span', { class: 'pump-label', text: 't+' + minute(p.at_minute) }),
        h('span', { text: String(p.drug) + ' ' + num(p.dose) + ' ' + String(p.unit || '') })))));
  }

  // ---- Briefing -------------------------------------------------------------------------------

  // briefing: the answer of get_scenario_briefing; patient: the record's live patient (for notes);
  // assist: whether the page offers its help (off: the pathophysiology, which names the
  // treatment, is held back).
  function renderBriefing(briefing, patient, memo, assist = true) {
    const loaded = !!(briefing && briefing.loaded);
    const notes = patient && patient.notes ? String(patient.notes) : '';
    if (!memo.changed('briefing', loaded ? briefing : null, notes, assist)) return;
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
      // A 12-lead with a tracing is shown as the tracing alone: its words are the proctor's.
      const tracing = key === 'ecg_12lead' ? tracingOf(briefing[key]) : null;
      const rows = tracing ? [] : sectionRows(briefing[key], key);
      fillFacts(byId(id), rows);
      if (key === 'ecg_12lead') twelveLeadView.show(tracing);
      setHidden(byId(id + '-section'), (rows.length === 0 && !tracing) || (key === 'pathophysiology' && !assist));
    }
  }

  // ---- Proctor guide --------------------------------------------------------------------------

  // run: what the page has learnt of this run so far ({skipped: Map of title to reason}); check:
  // the fixed guide text while a clearance check runs, which hides the scenario's guide.
  function renderProctor(rec, memo, logState, run, check) {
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

    // During a check the proctor sees the fixed line instead of the call's guide, which would
    // give away the read the medic is graded on.
    const checking = check !== null && check !== undefined;
    setHidden(byId('p-check-section'), !checking);
    for (const id of ['p-timeline-section', 'p-run-section', 'p-brief-section', 'p-objectives-section', 'p-success-section',
      'p-bailout-section', 'p-hidden-section', 'p-log-section']) {
      if (checking) setHidden(byId(id), true);
    }
    if (checking) {
      memo.changed('proctor-guide', null);
      memo.changed('proctor-hidden', null);
      memo.changed('timeline', null);
      const view = rec.clearance || {};
      setText(byId('p-check-text'), check || 'Clearance check.');
      fillFacts(byId('p-check-facts'), [['Medic', view.medic || '\u2014'], ['Field training officer', view.fto || '\u2014'],
        ['12-lead read', view.read ? readText(view) : 'Not recorded'],
        ['Result', view.result ? String(view.result.station) : rec.transferred ? '\u2014' : 'Written at transfer']]);
      return;
    }
    setHidden(byId('p-timeline-section'), false);
    setHidden(byId('p-log-section'), false);

    noteSkips(guide, run);
    if (memo.changed('timeline', guide.events, guide.current, rec.sim_minute, [...run.skipped])) renderTimeline(guide, rec.sim_minute, run.skipped);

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
      const ecg = tracingOf(rec.ecg_12lead)
        ? sectionRows(Object.fromEntries(Object.entries(rec.ecg_12lead).filter(([k]) => k !== 'tracing')), 'ecg_12lead')
          .concat(hiddenRows(rec.ecg_12lead))
        : hiddenRows(rec.ecg_12lead);
      const rows = [...ecg.map(([k, v]) => ['12-lead ' + k.toLowerCase(), v]),
        ...hiddenRows(rec.general_impression)];
      fillFacts(byId('p-hidden'), rows);
      setHidden(byId('p-hidden-section'), rows.length === 0);
    }
    renderLog(byId('p-log'), guide.log, logState, guide.log_entries);
  }

  function readText(view) {
    const r = (Array.isArray(view.reads) ? view.reads : []).find((x) => x && x.id === view.read);
    return (r ? String(r.label) : String(view.read)) +
      (typeof view.read_at_minute === 'number' ? ' (t+' + minute(view.read_at_minute) + ')' : '');
  }

  // A skipped event is told only in the proctor log, by an event_skipped entry beside its line
  // ("[t+12m] Derecruitment skipped — PEEP already 12"). The log keeps its newest 20 entries, so
  // what was read is remembered for the run: the reasons' words (the entry's `why`).
  function noteSkips(guide, run) {
    const events = Array.isArray(guide.events) ? guide.events : [];
    const entries = Array.isArray(guide.log_entries) ? guide.log_entries : [];
    entries.forEach((entry) => {
      if (!entry || entry.code !== 'event_skipped' || !entry.params) return;
      const e = events[entry.params.index];
      const title = String(entry.params.title);
      if (!e || String(e.title) !== title || run.skipped.has(title)) return;
      run.skipped.set(title, typeof entry.params.why === 'string' ? entry.params.why : '');
    });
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
      ['HR', pulse(p.hr), 'hr'],
      ['NIBP', pulse(p.sbp) + '/' + pulse(p.dbp), 'bp'],
      ['MAP', pulse(p.map), 'bp'],
      ['SpO\u2082', pulse(p.spo2), 'spo2'],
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

  // Timeline: every event in file order, marked fired / skipped / now / next / later. The "now"
  // card shows the last triggered event, or the opening picture before any has been reached.
  function renderTimeline(guide, simMinute, skipped) {
    const events = Array.isArray(guide.events) ? guide.events : [];
    let currentIdx = -1;
    events.forEach((e, i) => { if (e && e.triggered) currentIdx = i; });
    const nextIdx = events.findIndex((e) => e && !e.triggered);
    const skipOf = (e) => (e && e.triggered && skipped.has(String(e.title)) ? skipped.get(String(e.title)) : null);

    const now = byId('p-now');
    if (currentIdx >= 0) {
      const e = events[currentIdx];
      now.replaceChildren(...eventBody(e, skipOf(e)));
      setData(now, 'outcome', skipOf(e) !== null ? 'skipped' : 'fired');
    } else {
      setData(now, 'outcome', 'start');
      const rows = sectionRows(guide.current, 'open_state');
      now.replaceChildren(h('div', { class: 'event-when', text: 'At the start' }),
        rows.length ? h('dl', { class: 'facts' }, rows.map(([k, v]) =>
          h('div', { class: k ? 'fact' : 'fact fact-plain' }, k ? h('dt', { text: k }) : null, h('dd', { text: v }))))
          : h('p', { class: 'prose muted', text: 'No opening picture given.' }));
    }

    setText(byId('p-timeline-hint'), events.length === 0 ? 'No timed events'
      : nextIdx < 0 ? 'All events reached' : 'Next at t+' + minute(events[nextIdx].at_minute));

    byId('p-timeline').replaceChildren(...events.map((e, i) => {
      const skip = skipOf(e);
      const outcome = e.triggered ? (skip !== null ? 'skipped' : 'fired') : '';
      const stateName = i === currentIdx ? 'now' : e.triggered ? outcome : i === nextIdx ? 'next' : 'later';
      const stateText = { now: 'Now', fired: 'Fired', skipped: 'Skipped', next: 'Next', later: '' }[stateName];
      const inMin = typeof e.at_minute === 'number' && typeof simMinute === 'number' ? e.at_minute - simMinute : null;
      return h('li', { class: 'timeline-item timeline-' + stateName + (outcome ? ' timeline-' + outcome + '-event' : ''),
        dataset: { state: stateName, outcome } },
        h('span', { class: 'timeline-minute', text: 't+' + minute(e.at_minute) }),
        h('div', { class: 'timeline-main' },
          h('div', { class: 'timeline-title' },
            h('span', { text: String(e.title || 'Event') }),
            stateText ? h('span', { class: 'timeline-state', text: stateText }) : null,
            stateName === 'now' ? h('span', { class: 'timeline-outcome timeline-outcome-' + outcome, text: outcome === 'skipped' ? 'Skipped' : 'Fired' }) : null,
            stateName === 'next' && inMin !== null && inMin > 0 ? h('span', { class: 'timeline-in', text: 'in ' + minute(inMin) + ' min' }) : null,
            e.has_pump_error ? h('span', { class: 'timeline-flag', text: 'Pump alarm' }) : null),
          skip !== null ? h('p', { class: 'timeline-skip', text: 'Skipped \u2014 ' + skip }) : null,
          stateName === 'next' ? eventDetails(e) : null));
    }));
  }

  // skip: the reason the event was skipped, or null when it fired.
  function eventBody(e, skip) {
    return [h('div', { class: 'event-when', text: (skip !== null ? 'Now \u00B7 skipped' : 'Now \u00B7 fired') + ' \u00B7 t+' + minute(e.at_minute) }),
      h('div', { class: 'event-title', text: String(e.title || 'Event') }),
      skip !== null ? h('p', { class: 'event-skip', text: 'Skipped \u2014 ' + skip + '. The crew saw nothing.' }) : null,
      skip !== null ? null : eventDetails(e)].filter(Boolean);
  }

  function eventDetails(e) {
    const rows = [['', e.description], ['Why', e.why], ['Expect', e.expected_action], ['Note', e.instructor_note]]
      .filter(([, t]) => t);
    return rows.length ? h('dl', { class: 'facts facts-tight' }, rows.map(([k, t]) =>
      h('div', { class: k ? 'fact' : 'fact fact-plain' }, k ? h('dt', { text: k }) : null, h('dd', { text: String(t) })))) : null;
  }

export { fitVitals, renderVitals, renderLog, renderDevices, renderBriefing, renderProctor };
