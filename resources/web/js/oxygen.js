// Airway care without a tube: the oxygen device and its flow, the albuterol nebuliser, the
// proctor's room-air drill and the apnea notices at the top of the monitor.
import { byId, h, setText, setHidden, setDisabled, setData, toggleClass, setPressed, bindEntry, showEntry } from './dom.js';
import { minute, value } from './format.js';
import { truthy, ventilates } from './vent.js';

  // The oxygen devices, in the order the panel offers them, what the page calls each and the flows
  // each one is run at come from the device catalog (setCatalog). A flow the case started with
  // that is not among them is still shown as the current one.
  const deviceLabels = new Map();
  const deviceName = (key) => deviceLabels.get(key) || String(key);

  const NEB_MINUTES = 10;

  // Crew-log codes that mean nothing is moving the chest well enough.
  const APNEA = new Set(['apnea', 'poor_effort']);

  const DRILL_PRESETS = [92, 88, 84, 80];
  const DRILL_MIN = 70;
  const DRILL_MAX = 100;
  const DRILL_INVALID = 'Enter a saturation from 70 to 100.';

  const canAct = (rec) => !!(rec.loaded && rec.care_assumed && !rec.transferred);

  // The log lines of `next` that were not in `prev`: the longest tail of prev that starts next.
  function newLines(prev, next) {
    for (let k = Math.min(prev.length, next.length); k > 0; k--) {
      let same = true;
      for (let i = 0; i < k; i++) {
        if (prev[prev.length - k + i] !== next[i]) { same = false; break; }
      }
      if (same) return next.slice(k);
    }
    return next.slice();
  }

  class AirwayPanels {
    // app: setOxygen(changes), giveAlbuterol(on), setRoomAir(value); each resolves to the record.
    constructor(app) {
      this.app = app;
      this.rec = { loaded: false };
      this.nebFrom = null;       // minute the running treatment (re)started, when the page saw it
      this.nebWasOn = null;      // null until the page has seen a record of this run
      this.log = null;           // the last trainee log the page saw
      this.alert = null;         // {text, minute} of the newest apnea notice not yet dismissed
      this.devices = [];         // {key, name, flows} in the order offered
      this.buildOxygen(byId('oxygen-panel'));
      this.buildDrill();
      this.buildAlert();
    }

    // ---- Oxygen device, flow and nebuliser (the trainee's tab) ---------------------------------

    // The oxygen devices of the device catalog, with their flows.
    setCatalog(oxygen) {
      if (!oxygen) return;
      for (const d of oxygen.devices) deviceLabels.set(String(d.device), String(d.label));
      this.devices = oxygen.devices.map((d) => ({ key: String(d.device), name: deviceName(String(d.device)), flows: d.flows }));
      this.deviceButtons = this.devices.map((d) => {
        const b = h('button', { type: 'button', class: 'seg', 'aria-pressed': 'false', dataset: { device: d.key }, text: d.name });
        b.addEventListener('click', () => this.chooseDevice(d.key));
        return b;
      });
      this.deviceGroup.replaceChildren(...this.deviceButtons);
      delete this.flowGroup.dataset.device;
    }

    deviceOf(key) {
      return this.devices.find((d) => d.key === key) || this.devices[0] || { key: 'none', name: deviceName('none'), flows: [] };
    }

    buildOxygen(host) {
      this.deviceButtons = [];
      this.deviceGroup = h('div', { class: 'segmented segmented-wide o2-devices', role: 'group', 'aria-labelledby': 'o2-device-label' });
      this.flowGroup = h('div', { class: 'segmented o2-flows', role: 'group', 'aria-labelledby': 'o2-flow-label' });
      this.flowNote = h('p', { class: 'hint o2-flow-note', id: 'o2-flow-note' });
      this.now = h('p', { class: 'o2-now', id: 'o2-now' });
      this.ventNote = h('p', { class: 'care-hint o2-vent-note', id: 'o2-vent-note', hidden: true,
        text: 'The ventilator is on: its own FiO\u2082 counts while it ventilates, not the device.' });

      this.nebStart = h('button', { type: 'button', class: 'btn btn-primary', id: 'neb-start' });
      this.nebStop = h('button', { type: 'button', class: 'btn', id: 'neb-stop', text: 'Stop' });
      this.nebStatus = h('p', { class: 'neb-status', id: 'neb-status', role: 'status' });
      this.nebStart.addEventListener('click', () => this.startNeb());
      this.nebStop.addEventListener('click', () => this.app.giveAlbuterol(false));

      host.replaceChildren(
        h('section', { class: 'o2-block', 'aria-labelledby': 'o2-title' },
          h('h3', { id: 'o2-title', text: 'Oxygen' }),
          this.now,
          this.ventNote,
          h('span', { class: 'field-label', id: 'o2-device-label', text: 'Device' }),
          this.deviceGroup,
          h('span', { class: 'field-label', id: 'o2-flow-label', text: 'Flow (L/min)' }),
          this.flowGroup,
          this.flowNote),
        h('section', { class: 'o2-block neb-block', 'aria-labelledby': 'neb-title' },
          h('h3', { id: 'neb-title', text: 'Albuterol nebuliser' }),
          this.nebStatus,
          h('div', { class: 'neb-actions' }, this.nebStart, this.nebStop)));
    }

    chooseDevice(key) {
      const o2 = this.oxygen();
      if (!o2 || o2.device === key) return;
      // The engine gives a device switched on without a usable flow its usual one.
      this.app.setOxygen({ device: key });
    }

    startNeb() {
      const wasOn = this.rec.albuterol_neb === true;
      Promise.resolve(this.app.giveAlbuterol(true)).then((rec) => {
        // A restart tops the treatment up to ten minutes from now.
        if (wasOn && rec && rec.albuterol_neb === true && typeof rec.sim_minute === 'number') this.nebFrom = rec.sim_minute;
      });
    }

    oxygen() {
      const o2 = this.rec.loaded ? this.rec.oxygen : null;
      return o2 && typeof o2 === 'object' ? o2 : null;
    }

    drawOxygen(rec) {
      const o2 = this.oxygen();
      const act = canAct(rec);
      const device = o2 ? String(o2.device || 'none') : 'none';
      const lpm = o2 && typeof o2.lpm === 'number' ? o2.lpm : 0;
      const d = this.deviceOf(device);
      for (const b of this.deviceButtons) {
        setPressed(b, b.dataset.device === device);
        setDisabled(b, !act);
      }
      // Rebuilt only when the device changes, so a flow button keeps the focus once pressed.
      if (this.flowGroup.dataset.device !== device) {
        this.flowGroup.dataset.device = device;
        this.flowGroup.replaceChildren(...d.flows.map((f) => {
          const b = h('button', { type: 'button', class: 'seg seg-num', 'aria-pressed': 'false',
            'aria-label': f + ' litres per minute', dataset: { lpm: String(f) }, text: String(f) });
          b.addEventListener('click', () => {
            const now = this.oxygen();
            if (now && now.lpm !== f) this.app.setOxygen({ lpm: f });
          });
          return b;
        }));
      }
      for (const b of this.flowGroup.children) {
        setPressed(b, Number(b.dataset.lpm) === lpm);
        setDisabled(b, !act);
      }
      setHidden(this.flowGroup, d.flows.length === 0);
      const offered = d.flows.includes(lpm);
      setText(this.flowNote, d.flows.length === 0 ? 'No flow on room air.'
        : !offered && lpm > 0 ? 'Running at ' + value(lpm) + ' L/min, as the case started.'
          : device === 'bvm' ? 'Bagging gives the same oxygen at any flow.' : '');
      // The oxygen tile says what the ventilator does: its FiO\u2082 while it runs, and that a tube
      // with the ventilator off moves no gas unless someone bags.
      // With the clinical layer the record's tube decides: the ventilator ventilates only through
      // one that is in and connected.
      const tube = rec.loaded && rec.airway && typeof rec.airway === 'object' ? String(rec.airway.tube || 'none') : null;
      const ventSwitched = !!(rec.loaded && rec.vent && truthy(rec.vent.on));
      const ventOn = ventilates(rec);
      setText(this.now, ventOn ? 'Ventilator at FiO\u2082 ' + value(Number(rec.vent.fio2)) + '%'
        : device === 'none' ? 'Room air' : d.name + ' at ' + value(lpm) + ' L/min');
      const tubeIdle = !!(rec.loaded && !ventSwitched && (tube === null ? rec.patient && rec.patient.on_vent === true : tube !== 'none'));
      const noTube = ventSwitched && tube === 'none';
      setText(this.ventNote, ventOn
        ? 'The ventilator is on at FiO\u2082 ' + value(Number(rec.vent.fio2)) + '%: its FiO\u2082 counts while it ventilates, not the device.'
        : noTube ? 'The ventilator is on but there is no tube: it moves no gas, and the device here decides.'
          : tubeIdle ? 'Tube in, ventilator off: nothing moves gas unless you bag through the tube (BVM).' : '');
      setHidden(this.ventNote, !(ventOn || tubeIdle || noTube));
    }

    // The treatment runs ten minutes of the clock from its (re)start; a manual case never runs it
    // down. Where the page did not see the start, it says only that it runs.
    drawNeb(rec) {
      const on = rec.loaded && rec.albuterol_neb === true;
      const act = canAct(rec);
      if (on && this.nebWasOn === false && typeof rec.sim_minute === 'number') this.nebFrom = rec.sim_minute;
      if (!on) this.nebFrom = null;
      this.nebWasOn = on;
      let status = 'Not running.';
      if (on) {
        if (rec.manual_mode) status = 'Running \u2014 ' + NEB_MINUTES + ' min left (the clock does not run it down in a manual case).';
        else if (this.nebFrom === null) status = 'Running.';
        else {
          const left = Math.max(0, NEB_MINUTES - (rec.sim_minute - this.nebFrom));
          status = 'Running \u2014 ' + minute(left) + ' min left of ' + NEB_MINUTES + '.';
        }
      }
      setText(this.nebStatus, status);
      setData(this.nebStatus, 'on', on ? 'true' : 'false');
      setText(this.nebStart, on ? 'Restart (back to 10 min)' : 'Start 10 min treatment');
      setDisabled(this.nebStart, !act);
      setDisabled(this.nebStop, !act || !on);
    }

    // ---- The room-air drill (proctor tab, practice patients only) ------------------------------

    buildDrill() {
      this.drillInput = h('input', { type: 'number', class: 'num-input', id: 'drill-value', min: String(DRILL_MIN),
        max: String(DRILL_MAX), step: '1', inputmode: 'numeric', autocomplete: 'off' });
      this.drillSet = h('button', { type: 'button', class: 'btn', id: 'drill-set', text: 'Set' });
      this.drillRestore = h('button', { type: 'button', class: 'btn', id: 'drill-restore', text: 'Restore room air' });
      this.drillNow = h('span', { class: 'chip', id: 'drill-now' });
      this.drillHint = h('p', { class: 'hint', id: 'drill-hint', role: 'status' });
      this.drillPresets = DRILL_PRESETS.map((v) => {
        const b = h('button', { type: 'button', class: 'btn btn-drill', dataset: { spo2: String(v) }, text: String(v) });
        b.addEventListener('click', () => this.app.setRoomAir(v));
        return b;
      });
      this.drill = h('section', { class: 'proctor-block drill-block', id: 'p-drill-section', hidden: true, 'aria-labelledby': 'drill-title' },
        h('div', { class: 'block-head' }, h('h3', { id: 'drill-title', text: 'Room-air drill' }), this.drillNow),
        h('p', { class: 'prose muted', text: 'Lower this practice patient\u2019s room-air saturation; oxygen or the ventilator can then raise it.' }),
        h('div', { class: 'drill-row' },
          h('div', { class: 'drill-presets', role: 'group', 'aria-label': 'Room-air saturation presets' },
            h('span', { class: 'override-name drill-name', text: 'SpO\u2082' }), this.drillPresets),
          h('label', { class: 'field-label', for: 'drill-value', text: 'Other (70\u2013100)' }),
          this.drillInput, this.drillSet, this.drillRestore),
        this.drillHint);
      const sendTyped = () => {
        const text = this.drillInput.value;
        const v = Number(text);
        if (text.trim() === '' || !Number.isFinite(v) || v < DRILL_MIN || v > DRILL_MAX) {
          setText(this.drillHint, DRILL_INVALID);
          return false;
        }
        return this.app.setRoomAir(v);
      };
      bindEntry(this.drillInput, sendTyped);
      // Typing again or Escape takes the complaint away with the invalid mark.
      this.drillInput.addEventListener('input', () => this.drawDrillHint());
      this.drillInput.addEventListener('keydown', (e) => { if (e.key === 'Escape') this.drawDrillHint(); });
      this.drillSet.addEventListener('click', () => {
        this.drillInput.dataset.dirty = 'true';
        this.drillInput.dispatchEvent(new Event('change'));
      });
      this.drillRestore.addEventListener('click', () => this.app.setRoomAir(DRILL_MAX));
      const anchor = byId('p-check-section');
      anchor.parentNode.insertBefore(this.drill, anchor);
    }

    drawDrill(rec) {
      const offered = rec.loaded && rec.spo2_drill === true;
      setHidden(this.drill, !offered);
      if (!offered) return;
      const act = canAct(rec);
      const ra = typeof rec.room_air_spo2 === 'number' ? rec.room_air_spo2 : null;
      setText(this.drillNow, ra === null ? '' : 'Room air ' + ra + ' %');
      showEntry(this.drillInput, ra === null ? '' : String(ra));
      for (const b of this.drillPresets) {
        setDisabled(b, !act);
        setPressed(b, Number(b.dataset.spo2) === ra);
      }
      setDisabled(this.drillInput, !act);
      setDisabled(this.drillSet, !act);
      setDisabled(this.drillRestore, !act);
      this.drawDrillHint();
    }

    drawDrillHint() {
      const rec = this.rec;
      const text = !canAct(rec) ? (rec.transferred ? 'Care has been transferred.' : 'Works once the crew has assumed care.')
        : this.drillInput.getAttribute('aria-invalid') === 'true' ? DRILL_INVALID : '';
      setText(this.drillHint, text);
    }

    // ---- Apnea notices on the monitor ----------------------------------------------------------

    buildAlert() {
      this.alertText = h('span', { class: 'airway-alert-text', id: 'airway-alert-text' });
      this.alertWhen = h('span', { class: 'chip chip-time', id: 'airway-alert-when' });
      const dismiss = h('button', { type: 'button', class: 'btn btn-ghost btn-small', id: 'airway-alert-dismiss', text: 'Dismiss' });
      const open = h('button', { type: 'button', class: 'btn btn-small', id: 'airway-alert-open', text: 'Oxygen' });
      this.alertEl = h('div', { class: 'airway-alert', id: 'airway-alert', role: 'alert', hidden: true },
        h('span', { class: 'notice-icon', 'aria-hidden': 'true', text: '!' }), this.alertText, this.alertWhen, open, dismiss);
      dismiss.addEventListener('click', () => {
        this.alert = null;
        setHidden(this.alertEl, true);
      });
      open.addEventListener('click', () => {
        if (this.onOpenOxygen) this.onOpenOxygen();
      });
      const vitals = byId('vitals-grid');
      vitals.parentNode.insertBefore(this.alertEl, vitals);
    }

    // this.log: the sequence number of the newest crew-log entry seen (null before the first
    // record, whose whole window is new).
    noteLog(rec) {
      const lines = rec.loaded && Array.isArray(rec.log) ? rec.log.map(String) : [];
      const entries = rec.loaded && Array.isArray(rec.log_entries) ? rec.log_entries : [];
      let newest = this.log === null ? 0 : this.log;
      entries.forEach((e, i) => {
        if (!e || !(e.seq > 0) || (this.log !== null && e.seq <= this.log)) return;
        newest = Math.max(newest, e.seq);
        if (APNEA.has(e.code)) this.alert = { text: lines[i], minute: rec.sim_minute };
      });
      this.log = newest;
    }

    drawAlert(rec) {
      // A tube on the ventilator ends what the notice was about.
      const vented = rec.loaded && rec.patient && rec.patient.vented === true;
      if (!rec.loaded || vented) this.alert = null;
      setHidden(this.alertEl, !this.alert);
      if (!this.alert) return;
      setText(this.alertText, this.alert.text);
      setText(this.alertWhen, typeof this.alert.minute === 'number' ? 't+' + minute(this.alert.minute) : '');
    }

    // ---- Every record ----------------------------------------------------------------------------

    // A new run started (the page tells): what the page saw of the last one is forgotten.
    reset() {
      this.alert = null;
      this.log = null;
      this.nebFrom = null;
      this.nebWasOn = null;
    }

    update(rec) {
      if (!rec.loaded) this.reset();
      this.rec = rec;
      this.noteLog(rec);
      this.drawOxygen(rec);
      this.drawNeb(rec);
      this.drawDrill(rec);
      this.drawAlert(rec);
      toggleClass(byId('tab-oxygen'), 'tab-running', rec.loaded && rec.albuterol_neb === true);
    }
  }

export { newLines, deviceName, AirwayPanels };
