// The page's controller: talks to the program through window.bridge, receives state records
// (pushes through window.onEngineTick and command results alike) and draws the newest one once
// per frame.
import { EventBanner } from './banner.js';
import { maskCallTitle, maskCallLine, ClearanceView } from './clearance.js';
import { DebriefView } from './debrief.js';
import { DefibPanel } from './defib.js';
import { byId, h, setText, setHidden, setDisabled, setData, toggleClass, Memo, ask } from './dom.js';
import { DoseGuard } from './dosesafety.js';
import { clearFlags } from './fields.js';
import { minute, value } from './format.js';
import { Journal, ventText } from './journal.js';
import { Monitor } from './monitor.js';
import { AirwayPanels } from './oxygen.js';
import { renderVitals, renderLog, renderDevices, renderBriefing, renderProctor, fitVitals } from './panels.js';
import { Picker } from './picker.js';
import { ProctorAccess } from './proctor.js';
import { ProctorControls } from './proctor_controls.js';
import { pumpState, PumpRack } from './pumps.js';
import { PushBox } from './pushes.js';
import { TrendChart } from './trend.js';
import { VentPanel, ventAlarms } from './vent.js';
import { WhyPanel } from './why.js';

  const IDLE_LOG = ['No patient loaded. Select a scenario.'];

  // The tabs of the right column with their shortcut keys, in their order on screen.
  const TABS = [['briefing', 'b'], ['pumps', 'u'], ['push', 'd'], ['vent', 'e'], ['oxygen', 'o'], ['defib', 'f'],
    ['proctor', 'g']];

  const state = {
    bridge: null,
    record: { loaded: false, log: IDLE_LOG },
    recordNotice: '',        // the notice the record came with, a log line of the moment only
    briefing: null,          // answer of get_scenario_briefing for the loaded case
    briefingPending: false,
    checkGuide: null,        // the proctor's fixed text while a clearance check runs
    run: newRun(),           // what the page has learnt of the current run from its records
    tab: 'briefing',
    drawQueued: false,
    // The proctor's assist level: on for practice, set off by the proctor for a graded run.
    assist: true,
  };
  const memo = new Memo();
  const crewLog = {};
  const proctorLog = {};
  let trend = null;
  let picker = null;
  let pumps = null;
  let pushBox = null;
  let ventPanel = null;
  let defibPanel = null;
  let clearance = null;
  let airway = null;
  // The monitor and the journal are exported for the end-to-end tests, which import this module.
  let monitor = null;
  let banner = null;
  let why = null;
  let debrief = null;
  let access = null;
  let controls = null;
  // The whole run as the page saw it, for the debrief, and the dose alerts the crew went past.
  const journal = new Journal();
  const doseGuard = new DoseGuard();

  function newRun() {
    return { skipped: new Map(), lastMinute: 0, ventilated: false };
  }

  // A new run started: a load, a restart or a new check, or a record whose clock went back. The
  // page forgets what it learnt of the last one.
  function resetRun() {
    state.run = newRun();
    state.checkGuide = null;
    if (clearance) clearance.reset();
    if (airway) airway.reset();
    // The panels start as new: nothing typed, chosen or scrolled in the last run stays.
    for (const panel of [pumps, pushBox, defibPanel, monitor, controls, banner]) if (panel) panel.reset();
    clearFlags();
    for (const el of document.querySelectorAll('.col-left, .pane')) el.scrollTop = 0;
    journal.reset();
    doseGuard.reset();
    if (debrief) debrief.reset();
    journal.ingest(state.record, null, state.recordNotice);
  }

  // ---- Bridge ---------------------------------------------------------------------------------

  // The window installs window.bridge; wait for it briefly in case it lands after this script.
  function waitForBridge() {
    return new Promise((resolve, reject) => {
      const started = Date.now();
      (function poll() {
        if (window.bridge && typeof window.bridge.call === 'function') resolve(window.bridge);
        else if (Date.now() - started > 10000) reject(new Error('The program\u2019s bridge did not appear.'));
        else setTimeout(poll, 25);
      })();
    });
  }

  function isRecord(x) {
    return x !== null && typeof x === 'object' && !Array.isArray(x) && 'loaded' in x && 'log' in x;
  }

  // Calls a command; a state record it returns is drawn like a push. Failures become a toast and
  // resolve to null.
  async function command(name, ...args) {
    const answer = await answered(name, args, false);
    return answer ? answer.result : null;
  }

  // Calls a command whose answer may carry a notice (a case that did not load, a check that could
  // not begin), through the bridge's with_notice: resolves to {result, notice, newRun} with notice
  // '' when there is none, or null on failure.
  function commandWithNotice(name, ...args) {
    return answered(name, args, true);
  }

  async function answered(name, args, withNotice) {
    try {
      const before = journal.snapshot();
      const reply = withNotice ? await state.bridge.call('with_notice', name, args)
        : { result: await state.bridge.call(name, ...args), notice: null };
      const result = reply ? reply.result : null;
      const notice = reply && typeof reply.notice === 'string' ? reply.notice : '';
      if (isRecord(result)) applyRecord(result, journal.owed(name, before), notice);
      return { result, notice, newRun: !!(reply && reply.new_run) };
    } catch (err) {
      toast(label(name) + ' failed: ' + (err && err.message ? err.message : String(err)));
      return null;
    }
  }

  // Writes a file only when the user asked: the window's save dialog, or where the page runs in
  // a browser (no window to answer save_file), the browser's own download.
  async function saveFile(name, text) {
    try {
      return await state.bridge.call('save_file', name, text);
    } catch (err) {
      if (!/Unknown command/.test(String(err && err.message ? err.message : err))) throw err;
    }
    const url = URL.createObjectURL(new Blob([text], { type: 'text/html' }));
    const a = h('a', { href: url, download: name, hidden: true });
    document.body.append(a);
    a.click();
    a.remove();
    setTimeout(() => URL.revokeObjectURL(url), 60_000);
    return name + ' (download)';
  }

  function label(name) {
    return name.replace(/_/g, ' ').replace(/^./, (c) => c.toUpperCase());
  }

  // need: for a command's answer, the log lines the journal must find new in it. notice: the
  // notice that answer carried, which its record's log shows as a line of the moment; it stays
  // with the record, so that a new run started from this record leaves it out of the journal too.
  function applyRecord(rec, need, notice = '') {
    if (!isRecord(rec)) return;
    state.record = rec;
    state.recordNotice = notice;
    if (rec.loaded && typeof rec.sim_minute === 'number') {
      if (rec.sim_minute < state.run.lastMinute) resetRun();
      state.run.lastMinute = rec.sim_minute;
    }
    journal.ingest(rec, need, notice);
    if (!rec.loaded) state.briefing = null;
    else if (!state.briefing && !state.briefingPending) refreshBriefing();
    queueDraw();
  }

  const checking = (rec) => !!(rec.loaded && rec.clearance && rec.clearance.active);

  // The pump drugs and the push box: a case with the clinical layer adds the blood products, so
  // they are asked again with each case's briefing.
  async function loadLibraries() {
    const [drugs, pushes] = [await command('get_drug_library'), await command('get_push_library')];
    pumps.setLibrary(drugs);
    pushBox.setLibrary(pushes);
  }

  async function refreshBriefing() {
    state.briefingPending = true;
    try {
      await loadLibraries();
      const b = await command('get_scenario_briefing');
      state.briefing = b && b.loaded ? b : null;
      // During a check the bridge hands the proctor one fixed line instead of the guide.
      state.checkGuide = null;
      if (checking(state.record)) {
        const g = await command('get_instructor_guide');
        state.checkGuide = g && typeof g.how_to_run === 'string' ? g.how_to_run : '';
      }
    } finally {
      state.briefingPending = false;
    }
    queueDraw();
    return state.briefing;
  }

  // ---- Drawing --------------------------------------------------------------------------------

  function queueDraw() {
    if (state.drawQueued) return;
    state.drawQueued = true;
    requestAnimationFrame(() => { if (state.drawQueued) drawNow(); });
  }

  // Draws the newest record at once, before a step that needs what it enables: a button that the
  // last record enabled takes the focus only once it is drawn enabled.
  function drawNow() {
    state.drawQueued = false;
    draw(state.record);
  }

  function phaseOf(rec) {
    if (!rec.loaded) return 'idle';
    if (rec.transferred) return 'transferred';
    if (!rec.care_assumed) return 'bedside';
    return rec.running ? 'running' : 'paused';
  }

  const PHASE_TEXT = {
    idle: 'No case', bedside: 'At the bedside', running: 'Transport running', paused: 'Paused', transferred: 'Care transferred',
  };

  function draw(rec) {
    const phase = phaseOf(rec);
    setData(byId('app'), 'phase', phase);
    drawHeader(rec, phase);
    drawControls(rec, phase);
    monitor.update(rec, phase);
    banner.update(rec);
    renderVitals(rec, memo);
    // Once the patient has been ventilated in this run, a ventilator switched off is an alarm.
    if (rec.loaded && ((rec.vent && rec.vent.on) || (rec.patient && rec.patient.on_vent))) state.run.ventilated = true;
    renderDevices(rec, memo, state.run.ventilated);
    trend.update(rec.loaded ? rec.trend : []);
    renderLog(byId('crew-log'), checking(rec)
      ? maskCallTitle(rec.log, rec.log_entries, state.briefing ? state.briefing.title : 'Clearance call') : rec.log, crewLog, rec.log_entries);
    drawAssist(rec);
    renderBriefing(state.briefing, rec.loaded ? rec.patient : null, memo, assistOn(rec));
    clearance.update(rec);
    drawTreatments(rec, phase);
    renderProctor(rec, memo, proctorLog, state.run, checking(rec) ? state.checkGuide || '' : null);
    controls.update(rec, checking(rec));
    why.update(rec, checking(rec));
  }

  // The pumps, the push box and the ventilator. The engine ignores them until care is assumed
  // and after transfer, and the page says so.
  function drawTreatments(rec, phase) {
    const loaded = !!rec.loaded;
    const hint = phase === 'bedside' ? 'Assume care to ' : phase === 'transferred' ? 'Care has been transferred.' : '';
    for (const [name, verb] of [['pumps', 'program the pumps.'], ['push', 'give pushes.'], ['vent', 'change the ventilator.'],
      ['oxygen', 'give oxygen or a nebuliser.'], ['defib', 'use the defibrillator.']]) {
      setHidden(byId(name + '-empty'), loaded);
      const text = hint && hint.endsWith(' ') ? hint + verb : hint;
      setText(byId(name + '-hint'), text);
      setHidden(byId(name + '-hint'), !loaded || !text);
    }
    setHidden(byId('pump-rack'), !loaded);
    setHidden(byId('push-box'), !loaded);
    setHidden(byId('vent-panel'), !loaded);
    setHidden(byId('oxygen-panel'), !loaded);
    airway.update(rec);
    setHidden(byId('defib-panel'), !loaded);
    pumps.update(rec);
    pushBox.update(rec);
    ventPanel.update(rec);
    defibPanel.update(rec);
    const alarms = loaded && Array.isArray(rec.pumps) ? rec.pumps.filter((p) => pumpState(p) === 'alarm').length : 0;
    setHidden(byId('tab-pumps-alarm'), alarms === 0);
    setText(byId('tab-pumps-alarm'), String(alarms));
    byId('tab-pumps-alarm').title = alarms === 1 ? 'A pump is alarming' : alarms + ' pumps are alarming';
    // The ventilator's tab is marked by its own alarms, and by a ventilator switched off on a
    // patient who has been ventilated, as its device card is.
    const vent = loaded && rec.vent ? ventAlarms(rec.vent) : [];
    if (loaded && rec.vent && !rec.vent.on && state.run.ventilated) vent.push('Off \u2014 not ventilating');
    setHidden(byId('tab-vent-alarm'), vent.length === 0);
    setText(byId('tab-vent-alarm'), String(vent.length));
    byId('tab-vent-alarm').title = vent.length ? 'Ventilator alarm: ' + vent.join(' \u00B7 ') : '';
  }

  function drawHeader(rec, phase) {
    const b = state.briefing;
    if (memo.changed('header', rec.loaded, rec.level, b && b.title, b && b.patient, rec.clearance && rec.clearance.active)) {
      const title = rec.loaded ? (b ? b.title : 'Loading case\u2026') : 'No case loaded';
      setText(byId('case-title'), title);
      byId('case-title').title = title;
      const level = rec.loaded ? String(rec.level || 'cct').toUpperCase() : '';
      setText(byId('case-level'), level);
      setHidden(byId('case-level'), !level);
      setHidden(byId('case-clearance'), !(rec.loaded && rec.clearance && rec.clearance.active));
      const p = b && b.patient;
      setText(byId('case-patient'), !rec.loaded ? 'Choose a case to begin.'
        : p ? [p.name, typeof p.age === 'number' ? p.age + ' y' : null,
          typeof p.weight_kg === 'number' ? value(p.weight_kg) + ' kg' : null].filter(Boolean).join(' \u00B7 ') : '');
    }
    setText(byId('status-text'), PHASE_TEXT[phase]);
    setText(byId('clock-minutes'), minute(rec.loaded ? rec.sim_minute : 0));
    const c = rec.loaded && rec.clock;
    setText(byId('clock-rate'), c && typeof c.sim_minutes_per_tick === 'number'
      ? minute(c.sim_minutes_per_tick) + ' min every ' + value(c.tick_interval_sec) + ' s' : '');
  }

  function drawControls(rec, phase) {
    // A clearance check cannot be restarted: its run is what is graded.
    setDisabled(byId('btn-restart'), phase === 'idle' || checking(rec));
    if (!memo.changed('controls', phase)) return;
    const care = byId('btn-care');
    const careText = { idle: 'Assume care', bedside: 'Assume care', running: 'Pause', paused: 'Resume', transferred: 'Transport ended' }[phase];
    const careKey = phase === 'running' || phase === 'paused' ? 'P' : 'A';
    setText(byId('btn-care-label'), careText);
    setText(byId('btn-care-key'), careKey);
    setHidden(byId('btn-care-key'), phase === 'idle' || phase === 'transferred');
    care.setAttribute('aria-keyshortcuts', careKey === 'P' ? 'P Space' : 'A');
    setDisabled(care, phase === 'idle' || phase === 'transferred');
    toggleClass(care, 'btn-primary', phase === 'idle' || phase === 'bedside' || phase === 'paused');
    setDisabled(byId('btn-vitals'), phase === 'idle');
    setDisabled(byId('btn-transfer'), phase !== 'running' && phase !== 'paused');
    setHidden(byId('btn-debrief'), phase !== 'transferred');
  }

  // ---- Assist level ---------------------------------------------------------------------------

  // Whether the crew's page offers its help now: the proctor's level.
  const assistOn = () => state.assist;

  // The page holds back the help it knows; what the engine says is never changed.
  function drawAssist(rec) {
    const on = assistOn(rec);
    if (!memo.changed('assist', on)) return;
    setData(document.documentElement, 'assist', on ? 'on' : 'off');
    pumps.setAssist(on);
    pushBox.setAssist(on);
    controls.showAssist(on);
  }

  // The proctor set the level, here or in the proctor's window (relayed: not sent back).
  function setAssist(on, relayed = false) {
    state.assist = !!on;
    if (!relayed && access.isProctorView) relay({ kind: 'assist', on: state.assist });
    drawAssist(state.record);
    queueDraw();
  }

  // ---- Actions --------------------------------------------------------------------------------

  function careAction() {
    const phase = phaseOf(state.record);
    if (phase === 'bedside' || phase === 'paused') return command('start_sim');
    if (phase === 'running') return command('pause_sim');
    return null;
  }

  function assumeCare() {
    if (phaseOf(state.record) === 'bedside') return command('start_sim');
    return null;
  }

  function togglePause() {
    const phase = phaseOf(state.record);
    if (phase === 'running') return command('pause_sim');
    if (phase === 'paused') return command('start_sim');
    return null;
  }

  function takeVitals() {
    if (state.record.loaded) return command('take_vitals');
    return null;
  }

  async function transferCare() {
    const phase = phaseOf(state.record);
    if (phase !== 'running' && phase !== 'paused') return;
    const ok = await confirmAction('Transfer care?',
      'The run ends for good: the clock stops and the crew gives its report. This cannot be undone.', 'Transfer care');
    if (ok) await command('transfer_care');
  }

  async function restartCase() {
    if (!state.record.loaded || checking(state.record)) return;
    const ok = await confirmAction('Restart this case?',
      'The patient, the clock, both logs and the trend start again from the case file.', 'Restart');
    if (!ok) return;
    const answer = await commandWithNotice('restart_sim');
    const notice = answer ? answer.notice : '';
    if (notice) { showNotice(notice); return; }
    clearNotice();
    resetRun();
    state.briefing = null;
    await refreshBriefing();
  }

  // Whether a run is under way that a load would end: care assumed and not yet transferred.
  const midRun = () => phaseOf(state.record) === 'running' || phaseOf(state.record) === 'paused';

  // Asks before a load ends the run under way; true when there is none or the crew agrees.
  function mayEndRun() {
    if (!midRun()) return Promise.resolve(true);
    return confirmAction('End this run?',
      'Loading another case ends the run under way: its patient, logs, trend and debrief are gone.', 'Load case');
  }

  // Loads a case from the list; resolves to an error text for the list, or null once loaded
  // (or when the crew kept the run under way).
  async function loadCase(file) {
    if (!(await mayEndRun())) return null;
    const answer = await commandWithNotice('load_scenario', file);
    if (!answer || !answer.result) return 'The case could not be loaded.';
    if (answer.notice) { showNotice(answer.notice); return answer.notice; }
    resetRun();
    state.briefing = null;
    const b = await refreshBriefing();
    if (!b || b.file !== file) {
      const text = file + ' is no longer in the scenarios folder.';
      showNotice(text);
      return text;
    }
    clearNotice();
    picker.dismiss();
    selectTab('briefing');
    drawNow();
    byId('btn-care').focus();
    return null;
  }

  // Starts a clearance check from the case list; resolves like loadCase. A call without a graded
  // read is still loaded, as an ordinary case, and the engine's notice says so.
  async function startCheck(file, medic, fto) {
    if (!(await mayEndRun())) return null;
    const answer = await commandWithNotice('begin_clearance', file, medic, fto);
    const rec = answer ? answer.result : null;
    if (!rec) return 'The check could not be started.';
    const notice = answer.notice;
    // A call without a graded read is loaded all the same, and starts a new run.
    if (!notice || answer.newRun) {
      resetRun();
      state.briefing = null;
      await refreshBriefing();
    }
    picker.setContext(!state.record.loaded, state.briefing ? state.briefing.file : '');
    if (!checking(rec)) return notice || 'The check did not start.';
    clearNotice();
    picker.clearForm();
    picker.dismiss();
    selectTab('briefing');
    drawNow();
    const first = document.querySelector('#read-choices .read-choice');
    (first || byId('btn-care')).focus();
    return null;
  }

  async function openPicker(notice) {
    const rows = await command('list_scenarios');
    const problems = await command('list_scenario_problems');
    picker.setContext(!state.record.loaded, state.briefing ? state.briefing.file : '');
    await picker.show(Array.isArray(rows) ? rows : [], notice, Array.isArray(problems) ? problems : []);
  }

  // A command the journal keeps with the sim minute it was sent at, once the engine answered;
  // the debrief shows it when the crew log told nothing of it.
  async function sent(kind, text, name, ...args) {
    const at = state.record.loaded ? state.record.sim_minute : 0;
    const before = journal.snapshot();
    const result = await command(name, ...args);
    if (isRecord(result)) journal.note(kind, text, at, journal.snapshot().crew === before.crew);
    return result;
  }

  const described = (changes) => Object.entries(changes || {}).map(([k, v]) => k.replace(/_/g, ' ') + ' ' + String(v)).join(', ');
  const pumpName = (id) => String(id).replace(/^pump(\d+)$/, 'Pump $1');

  function override(kind, delta) {
    return sent('override', kind.toUpperCase() + ' ' + (delta > 0 ? '+' : '') + delta, 'instructor_adjust', kind, delta);
  }

  // What the treatment panels send. Each resolves once the returned record is applied.
  const treatments = {
    setPump: (id, changes) => sent('pump', pumpName(id) + ' \u2014 ' + described(changes), 'set_pump', id, changes),
    pushDose: (name, amount) => sent('push', name + ' ' + amount, 'push_dose', name, amount),
    checkDose: (route, drug, program) => command('check_dose', route, drug, program),
    setVent: (changes) => sent('vent', 'Ventilator \u2014 ' + ventText(changes), 'set_vent', changes),
    manageAirway: (action) => sent('vent', 'Airway \u2014 ' + action, 'manage_airway', action),
    tubeFault: (kind) => sent('override', 'Tube ' + kind, 'tube_fault', kind),
    recordRead: (id) => command('record_ecg_read', id),
    setOxygen: (changes) => sent('oxygen', 'Oxygen: ' + described(changes), 'set_oxygen', changes),
    giveAlbuterol: (on) => sent('oxygen', 'Albuterol neb ' + (on ? 'on' : 'off'), 'give_albuterol', on),
    setRoomAir: (value) => sent('override', 'Room-air SpO\u2082 ' + value, 'set_room_air_spo2', value),
    setPads: (on) => sent('therapy', 'Pads ' + (on ? 'on' : 'off'), 'set_pads', on),
    setPacing: (changes) => sent('therapy', 'Pacing: ' + described(changes), 'set_pacing', changes),
    cardiovert: (joules) => sent('therapy', 'Cardioversion ' + joules + ' J', 'cardiovert', joules),
    defibrillate: (joules) => sent('therapy', 'Defibrillation ' + joules + ' J', 'defibrillate', joules),
    setCpr: (on) => sent('therapy', 'CPR ' + (on ? 'started' : 'stopped'), 'set_cpr', on),
    confirm: (title, text, okLabel) => confirmAction(title, text, okLabel),
    doseGuard,
  };

  // ---- Tabs, notices, dialogs -----------------------------------------------------------------

  function selectTab(tab) {
    state.tab = tab;
    for (const [name] of TABS) {
      const on = name === tab;
      byId('tab-' + name).setAttribute('aria-selected', on ? 'true' : 'false');
      setHidden(byId('pane-' + name), !on);
    }
  }

  // A card of the device strip opens its tab; the pump summary opens the first alarming pump.
  function openDevice(el) {
    const tab = el.dataset.open;
    if (!TABS.some(([name]) => name === tab)) return;
    selectTab(tab);
    if (tab === 'pumps') {
      const alarm = el.querySelector('.pump-is-alarm[data-pump]') || el.querySelector('[data-pump]');
      if (alarm) pumps.focus(alarm.dataset.pump);
    }
  }

  function showNotice(text) {
    setText(byId('notice-text'), text);
    setHidden(byId('notice'), false);
  }

  function clearNotice() {
    setHidden(byId('notice'), true);
  }

  let toastTimer = 0;
  function toast(text) {
    const el = byId('toast');
    setText(el, text);
    setHidden(el, false);
    clearTimeout(toastTimer);
    toastTimer = setTimeout(() => setHidden(el, true), 6000);
  }

  function confirmAction(title, text, okLabel) {
    return ask('confirm', title, text, okLabel, 'ok');
  }

  // ---- Keyboard -------------------------------------------------------------------------------

  const SHORTCUTS = {
    v: takeVitals,
    a: assumeCare,
    p: togglePause,
    t: transferCare,
    r: restartCase,
    l: () => openPicker(),
    c: () => { if (defibPanel) defibPanel.toggleCpr(); },
  };
  // The proctor's tab has no shortcut: it opens only when G is held (ProctorAccess).
  for (const [name, key] of TABS) if (name !== 'proctor') SHORTCUTS[key] = () => selectTab(name);

  // The proctor's window answers only the clock's own keys: the crew's actions are the crew's.
  const PROCTOR_SHORTCUTS = { p: togglePause };

  function onKey(e) {
    if (e.defaultPrevented || e.ctrlKey || e.metaKey || e.altKey || e.repeat) return;
    if (document.querySelector('dialog[open]')) return;
    const target = e.target;
    if (target instanceof HTMLElement && target.closest('input, textarea, select, [contenteditable="true"]')) return;
    if (e.key === ' ') {
      // Space pauses and resumes only when nothing has the focus: on a button it presses the
      // button, in a scrolling list it scrolls.
      if (target !== document.body && target !== document.documentElement) return;
      e.preventDefault();
      togglePause();
      return;
    }
    const action = (access.isProctorView ? PROCTOR_SHORTCUTS : SHORTCUTS)[e.key.toLowerCase()];
    if (!action || e.shiftKey) return;
    e.preventDefault();
    action();
  }

  // True while the focused control got its focus from the pointer; any other key (Tab, arrows,
  // Enter) hands the focus back to the keyboard.
  let clickFocused = false;
  function trackInput(e) {
    if (e.type === 'pointerdown') clickFocused = true;
    else if (e.key !== ' ') clickFocused = false;
  }

  const TEXT_ENTRY = 'input:not([type=checkbox]):not([type=radio]):not([type=button]), textarea, select, [contenteditable="true"]';

  // A control focused by a mouse click does not hold Space: Space there pauses, as it does with
  // nothing focused. Runs first, so the control's own Space handling never sees the key.
  function clickedSpace(e) {
    if (e.key !== ' ' || !clickFocused) return false;
    if (e.ctrlKey || e.metaKey || e.altKey || document.querySelector('dialog[open]')) return false;
    const target = e.target;
    if (!(target instanceof HTMLElement) || target === document.body || target.closest(TEXT_ENTRY)) return false;
    return true;
  }

  function onTabKey(e) {
    const names = TABS.map(([name]) => name).filter((name) => !byId('tab-' + name).hidden);
    const at = names.indexOf(state.tab);
    let to;
    if (e.key === 'ArrowLeft') to = (at + names.length - 1) % names.length;
    else if (e.key === 'ArrowRight') to = (at + 1) % names.length;
    else if (e.key === 'Home') to = 0;
    else if (e.key === 'End') to = names.length - 1;
    else return;
    e.preventDefault();
    selectTab(names[to]);
    byId('tab-' + names[to]).focus();
  }

  // ---- Start ----------------------------------------------------------------------------------

  // The proctor's material opened or hid in this window.
  function proctorShown(shown) {
    if (access.isProctorView) return;
    if (shown) {
      selectTab('proctor');
    } else if (state.tab === 'proctor') {
      selectTab('briefing');
    }
  }

  // What the two windows tell each other through the program: the proctor's monitor settings
  // reach the crew's monitor, the dose alerts the crew went past reach the proctor.
  function relay(message) {
    if (state.bridge && typeof state.bridge.relay === 'function') state.bridge.relay(message).catch(() => {});
  }

  function onStationMessage(m) {
    if (!m || typeof m !== 'object') return;
    if (m.kind === 'monitor' && !access.isProctorView) monitor.applySettings(m.settings);
    else if (m.kind === 'assist') setAssist(!!m.on, true);
    else if (m.kind === 'doses' && access.isProctorView && Array.isArray(m.overrides)) doseGuard.replace(m.overrides);
    else if (m.kind === 'hello' && !access.isProctorView) {
      relay({ kind: 'doses', overrides: doseGuard.overrides });
      relay({ kind: 'assist', on: state.assist });
    }
  }

  function wire() {
    access = new ProctorAccess(proctorShown);
    trend = new TrendChart(byId('trend-chart'), byId('trend-empty'), byId('trend-legend'));
    picker = new Picker(loadCase, startCheck);
    pumps = new PumpRack(byId('pump-rack'), treatments);
    pushBox = new PushBox(byId('push-box'), treatments);
    ventPanel = new VentPanel(byId('vent-panel'), treatments);
    defibPanel = new DefibPanel(byId('defib-panel'), treatments);
    clearance = new ClearanceView(treatments);
    airway = new AirwayPanels(treatments);
    airway.onOpenOxygen = () => { selectTab('oxygen'); byId('tab-oxygen').focus(); };
    monitor = new Monitor(byId('monitor'), byId('p-monitor'));
    // SYNC on the defibrillator marks the R waves on the monitor's ECG.
    defibPanel.onSync = (on) => monitor.setSyncMarks(on);
    monitor.setSyncMarks(false);
    controls = new ProctorControls({ command: commandWithNotice, confirm: confirmAction, onAssist: (on) => setAssist(on) });
    if (access.isProctorView) {
      // The crew's monitor is in the crew's window; here only its settings, sent there.
      monitor.setEnabled(false);
      monitor.onSettings = (settings) => relay({ kind: 'monitor', settings });
      selectTab('proctor');
    }
    // Over the case's title in the top bar, which holds no control, at every window size.
    banner = new EventBanner(document.querySelector('.topbar .case'));
    doseGuard.listener = (o) => {
      journal.note('dose', o.drug + ' ' + o.dose + ' \u2014 ' + o.limit, o.minute, true);
      relay({ kind: 'doses', overrides: doseGuard.overrides });
    };
    doseGuard.render();
    debrief = new DebriefView(journal, () => {
      const rec = state.record;
      const title = checking(rec) ? 'Clearance call' : state.briefing ? state.briefing.title : '';
      const p = state.briefing && state.briefing.patient;
      return {
        title, patient: p && !checking(rec) ? p.name : '', transferredAt: journal.transferredAt,
        mask: (text, row) => (checking(rec) ? maskCallLine(text, row, state.briefing ? state.briefing.title : 'Clearance call') : text),
        limits: monitor ? monitor.limits : {},
        call: (name) => (state.bridge ? state.bridge.call(name) : Promise.resolve(null)),
        save: saveFile,
      };
    });
    byId('btn-debrief').addEventListener('click', () => debrief.open());
    why = new WhyPanel(byId('p-why-section'), byId('p-why-body'), byId('p-why-note'),
      (name) => (state.bridge ? state.bridge.call(name) : Promise.resolve(null)));
    byId('btn-care').addEventListener('click', careAction);
    byId('btn-vitals').addEventListener('click', takeVitals);
    byId('btn-transfer').addEventListener('click', transferCare);
    byId('btn-restart').addEventListener('click', restartCase);
    byId('btn-cases').addEventListener('click', () => openPicker());
    byId('notice-close').addEventListener('click', clearNotice);
    for (const [name] of TABS) {
      byId('tab-' + name).addEventListener('click', () => selectTab(name));
      byId('tab-' + name).addEventListener('keydown', onTabKey);
    }
    const devices = byId('devices');
    devices.addEventListener('click', (e) => {
      const el = e.target instanceof Element ? e.target.closest('[data-open]') : null;
      if (el) openDevice(el);
    });
    devices.addEventListener('keydown', (e) => {
      if (e.key !== 'Enter' && e.key !== ' ') return;
      const el = e.target instanceof Element && e.target.matches('[data-open]') ? e.target : null;
      if (!el) return;
      e.preventDefault();
      openDevice(el);
    });
    for (const b of document.querySelectorAll('.btn-override')) {
      b.addEventListener('click', () => override(b.dataset.kind, Number(b.dataset.delta)));
    }
    document.addEventListener('pointerdown', trackInput, true);
    document.addEventListener('keydown', trackInput, true);
    document.addEventListener('keydown', (e) => {
      if (!clickedSpace(e)) return;
      e.preventDefault();
      e.stopPropagation();
      if (!e.repeat) togglePause();
    }, true);
    document.addEventListener('keyup', (e) => { if (clickedSpace(e)) e.preventDefault(); }, true);
    document.addEventListener('keydown', onKey);
    window.addEventListener('resize', () => fitVitals());
  }

  async function start() {
    wire();
    draw(state.record);
    window.onEngineTick = (rec) => applyRecord(rec);
    window.onStationMessage = onStationMessage;
    try {
      state.bridge = await waitForBridge();
      await state.bridge.ready();
    } catch (err) {
      showNotice(err && err.message ? err.message : String(err));
      return;
    }
    const info = await command('get_app_info');
    if (info && info.title) {
      setText(byId('brand-name'), info.title);
      setText(byId('brand-sub'), info.full_name || '');
    }
    // The device catalog is the same with or without a case; the drug catalogs are asked again
    // with each case's briefing.
    await loadLibraries();
    const devices = await command('get_device_catalog');
    if (devices) {
      defibPanel.setCatalog(devices);
      ventPanel.setCatalog(devices.ventilator);
      airway.setCatalog(devices.oxygen);
      monitor.setCatalog(devices.monitor);
      if (devices.monitor) controls.setRhythms(devices.monitor.rhythms);
      queueDraw();
    }
    const rec = await command('get_state');
    if (access.isProctorView) {
      relay({ kind: 'monitor', settings: monitor.settings() });
      relay({ kind: 'hello' });
      return;
    }
    if (rec && !rec.loaded) await openPicker();
  }

  // The end-to-end tests read this to know the page has finished starting.
  const ready = start().finally(() => { document.documentElement.dataset.started = 'true'; });

export { monitor, journal, ready };
