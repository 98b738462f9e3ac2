// The ventilator: on/off, mode and the numeric settings, each changed through set_vent with only
// the setting that changed. The delivered tidal volume comes from the record: what the ventilator
// measured reaching the lung where it measures, else what its settings deliver.
import { h, setText, setHidden, setDisabled, setData, toggleClass, bindEntry, showEntry, setPressed } from './dom.js';
import { num, fixed1, inputNum } from './format.js';

  // The numeric settings with the steps of the page's controls, and the modes in which each one
  // shapes the breath (null: every mode the ventilator offers). Pressure support also needs its
  // switch. The modes and each setting's range come from the device catalog (setCatalog).
  const SETTINGS = [
    { key: 'rate', name: 'Rate', unit: '/min', step: 1, modes: ['AC/VC', 'AC/PC', 'SIMV'] },
    { key: 'tidal_volume', name: 'Tidal volume', unit: 'mL', step: 10, modes: ['AC/VC', 'SIMV'] },
    { key: 'pinsp', name: 'Pinsp', unit: 'cmH\u2082O', step: 1, modes: ['AC/PC'] },
    { key: 'peep', name: 'PEEP', unit: 'cmH\u2082O', step: 1, modes: null },
    { key: 'fio2', name: 'FiO\u2082', unit: '%', step: 5, modes: null },
    { key: 'pressure_support', name: 'Pressure support', unit: 'cmH\u2082O', step: 1, modes: ['SIMV', 'CPAP'] },
  ];

  // What the ventilator measures (the clinical layer's record carries it): each reading with its
  // alarm limit, if it has one. A peak above 40 or a plateau above 30 cmH2O is a pressure alarm; a
  // minute volume under 4 L/min a volume alarm.
  const MEASURED = [
    { key: 'peak', name: 'Ppeak', unit: 'cmH\u2082O', digits: 0, high: 40, alarm: 'High pressure' },
    { key: 'plateau', name: 'Pplat', unit: 'cmH\u2082O', digits: 0, high: 30, alarm: 'High plateau' },
    { key: 'driving', name: '\u0394P', unit: 'cmH\u2082O', digits: 0, high: 15, alarm: 'Driving pressure' },
    { key: 'auto_peep', name: 'Auto-PEEP', unit: 'cmH\u2082O', digits: 1, high: 5, alarm: 'Air trapping' },
    { key: 'exhaled_vt', name: 'VTe', unit: 'mL', digits: 0 },
    { key: 'minute_volume', name: 'MVe', unit: 'L/min', digits: 1, low: 4, alarm: 'Low minute volume' },
  ];

  // The alarms a running ventilator sounds for its measured readings, in the readings' order
  // ("High pressure", "Low minute volume"...); none for a ventilator that is off or measures nothing.
  function ventAlarms(v) {
    const m = v && v.on ? v.measured : null;
    if (!m || typeof m !== 'object') return [];
    return MEASURED.filter((r) => r.alarm && isAlarm(r, Number(m[r.key]))).map((r) => r.alarm);
  }

  function isAlarm(reading, x) {
    return Number.isFinite(x) && ((reading.high !== undefined && x > reading.high) || (reading.low !== undefined && x < reading.low));
  }

  // The delivered tidal volume the crew is shown: what reached the lung where the ventilator
  // measures it (nothing past a blocked tube), else what its settings deliver; null when the
  // record has neither.
  function deliveredVt(v) {
    const m = v && v.measured && typeof v.measured === 'object' ? v.measured : null;
    if (m && typeof m.delivered_vt === 'number') return m.delivered_vt;
    return v && typeof v.delivered_vt === 'number' ? v.delivered_vt : null;
  }

  // How the engine reads a switch that a case file set: any non-empty text counts as on.
  const truthy = (v) => !!v;

  // Whether the ventilator moves gas: switched on and, where the record carries the tube (the
  // clinical layer), through one that is in and connected.
  function ventilates(rec) {
    if (!rec || !rec.loaded || !rec.vent || !truthy(rec.vent.on)) return false;
    const tube = rec.airway && typeof rec.airway === 'object' ? String(rec.airway.tube || 'none') : null;
    return tube === null || tube === 'placed';
  }
  const clamp = (s, v) => Math.min(s.max, Math.max(s.min, v));

  // The quantity a soft limit of the device catalog checks, for settings `v` of a patient whose
  // ideal body weight is `ibw` (kg, or null): null when it does not apply in that mode.
  const VOLUME_MODES = ['AC/VC', 'SIMV'];
  function softValue(key, v, ibw) {
    const mode = String(v.mode || '');
    if (key === 'vt_per_kg_ibw') return VOLUME_MODES.includes(mode) && ibw > 0 ? Number(v.tidal_volume) / ibw : null;
    if (key === 'inspiratory_pressure') return mode === 'AC/PC' ? Number(v.pinsp) + Number(v.peep) : null;
    if (key === 'rate') return mode === 'CPAP' ? null : Number(v.rate);
    if (key === 'peep') return Number(v.peep);
    return null;
  }

  // The soft limits the change to `next` takes a setting further past. The clinical layer's record
  // (with its `airway`) asks; without it the ventilator takes every setting in its range.
  function softLimitsPassed(limits, now, changes, airway) {
    if (!now || !airway) return [];
    const ibw = typeof airway.ibw_kg === 'number' ? airway.ibw_kg : null;
    const next = { ...now, ...changes };
    return limits.filter((l) => {
      const after = softValue(l.key, next, ibw);
      if (after === null || !(after > l.max)) return false;
      const before = softValue(l.key, now, ibw);
      return before === null || after > before;
    });
  }

  class VentPanel {
    // app.setVent(changes) sends set_vent.
    constructor(host, app) {
      this.host = host;
      this.app = app;
      this.vent = null;
      this.canAct = false;
      this.modes = [];
      this.softLimits = [];
      this.airway = null;
      this.minute = 0;
      this.build();
    }

    // The ventilator of the device catalog: its modes and the range of each setting.
    setCatalog(ventilator) {
      if (!ventilator) return;
      this.modes = ventilator.modes.map(String);
      this.softLimits = Array.isArray(ventilator.soft_limits) ? ventilator.soft_limits : [];
      this.modeButtons = this.modes.map((m) => {
        const b = h('button', { type: 'button', class: 'seg', 'aria-pressed': 'false', dataset: { mode: m }, text: m });
        b.addEventListener('click', () => {
          if (this.vent && this.vent.mode !== m) this.send({ mode: m });
        });
        return b;
      });
      this.modeGroup.replaceChildren(...this.modeButtons);
      for (const t of this.tiles) {
        const range = ventilator.settings[t.s.key];
        Object.assign(t.s, { min: range.min, max: range.max }, t.s.everyMode ? { modes: this.modes } : {});
        t.input.min = String(range.min);
        t.input.max = String(range.max);
      }
    }

    build() {
      this.power = h('button', { type: 'button', class: 'switch vent-power', id: 'vent-power', 'aria-pressed': 'false' },
        h('span', { class: 'switch-track', 'aria-hidden': 'true' }, h('span', { class: 'switch-thumb' })),
        h('span', { class: 'switch-label', text: 'Ventilating' }));
      this.status = h('span', { class: 'vent-status' });
      this.delivered = h('span', { class: 'vent-delivered-value', id: 'vent-delivered' });
      this.perIbw = h('span', { class: 'vent-per-ibw hint', id: 'vent-per-ibw', hidden: true });
      // The tube (the clinical layer's record carries it): its state and what the crew can do.
      this.tubeStatus = h('span', { class: 'vent-tube-status', id: 'vent-tube-status', role: 'status' });
      this.tubeButtons = [['intubate', 'Intubate'], ['suction', 'Suction'], ['reconnect', 'Reconnect']].map(([action, label]) => {
        const b = h('button', { type: 'button', class: 'btn btn-small', id: 'vent-tube-' + action, dataset: { action }, text: label });
        b.addEventListener('click', () => { if (this.canAct) this.app.manageAirway(action); });
        return b;
      });
      this.tubeRow = h('div', { class: 'vent-tube', id: 'vent-tube', hidden: true }, this.tubeStatus, ...this.tubeButtons);
      this.buildTubeFaults();
      this.modeButtons = [];
      this.modeGroup = h('div', { class: 'segmented segmented-wide', role: 'group', 'aria-labelledby': 'vent-mode-label' });
      this.psSwitch = h('button', { type: 'button', class: 'switch switch-small vent-ps', id: 'vent-ps-on', 'aria-pressed': 'false' },
        h('span', { class: 'switch-track', 'aria-hidden': 'true' }, h('span', { class: 'switch-thumb' })),
        h('span', { class: 'switch-label', text: 'PS on' }));

      this.tiles = SETTINGS.map((s) => this.tile({ ...s, min: NaN, max: NaN, modes: s.modes || [], everyMode: !s.modes }));
      this.readings = MEASURED.map((m) => {
        const value = h('span', { class: 'vent-reading-value', id: 'vent-measured-' + m.key.replace(/_/g, '-') });
        const el = h('div', { class: 'vent-reading', dataset: { reading: m.key } },
          h('span', { class: 'vent-reading-name', text: m.name }), value,
          h('span', { class: 'vent-reading-unit', text: m.unit }));
        return { m, el, value };
      });
      this.alarms = h('p', { class: 'vent-alarms', id: 'vent-alarms', role: 'status' });
      this.measured = h('div', { class: 'vent-measured', id: 'vent-measured', hidden: true },
        h('div', { class: 'vent-readings' }, this.readings.map((r) => r.el)), this.alarms);

      this.host.replaceChildren(
        h('div', { class: 'vent-head' },
          this.power,
          this.status,
          h('div', { class: 'vent-delivered' },
            h('span', { class: 'vent-delivered-label', text: 'Delivered VT' }),
            h('span', { class: 'vent-delivered-row' }, this.delivered, h('span', { class: 'vent-delivered-unit', text: 'mL' })),
            this.perIbw)),
        this.tubeRow,
        this.measured,
        h('div', { class: 'vent-mode' },
          h('span', { class: 'field-label', id: 'vent-mode-label', text: 'Mode' }),
          this.modeGroup),
        h('div', { class: 'vent-tiles' }, this.tiles.map((t) => t.el)));

      this.power.addEventListener('click', async () => {
        if (!this.vent) return;
        const on = truthy(this.vent.on);
        // Switching off stops the patient's breaths: asked first.
        if (on && !(await this.app.confirm('Switch the ventilator off?',
          'The patient stops receiving ventilated breaths until it is switched on again.', 'Switch off'))) return;
        if (this.vent && truthy(this.vent.on) === on) this.app.setVent({ on: !on });
      });
      this.psSwitch.addEventListener('click', () => {
        if (this.vent) this.app.setVent({ ps_on: !truthy(this.vent.ps_on) });
      });
    }

    // A setting's tile. `s` is its own copy of the setting, whose range setCatalog fills in.
    tile(s) {
      const id = 'vent-' + s.key.replace(/_/g, '-');
      const input = h('input', { type: 'number', class: 'num-input vent-input', id,
        step: String(s.step), inputmode: 'decimal', autocomplete: 'off' });
      const minus = h('button', { type: 'button', class: 'btn btn-step', 'aria-label': 'Lower ' + s.name, text: '\u2212' });
      const plus = h('button', { type: 'button', class: 'btn btn-step', 'aria-label': 'Raise ' + s.name, text: '+' });
      const note = h('span', { class: 'vent-tile-note' });
      const refused = h('span', { class: 'vent-tile-refused', id: id + '-refused', role: 'status' });
      input.setAttribute('aria-describedby', refused.id);
      const el = h('div', { class: 'vent-tile', dataset: { setting: s.key } },
        h('div', { class: 'vent-tile-head' },
          h('label', { class: 'vent-tile-name', for: id, text: s.name }),
          h('span', { class: 'vent-tile-unit', text: s.unit })),
        h('div', { class: 'vent-tile-row' }, minus, input, plus),
        s.key === 'pressure_support' ? this.psSwitch : null,
        note, refused);
      input.addEventListener('input', () => setText(refused, ''));
      bindEntry(input, (text) => {
        const v = Number(text);
        if (text.trim() === '' || !Number.isFinite(v) || v < s.min || v > s.max) {
          // Refused on the page: nothing is sent, the running value comes back with the range.
          setText(refused, s.name + ' takes ' + s.min + '\u2013' + s.max + ' ' + s.unit + '; kept at ' +
            (input.dataset.shown || '\u2014') + '.');
          input.value = input.dataset.shown || '';
          return true;
        }
        setText(refused, '');
        return this.send({ [s.key]: v }).then((sentIt) => {
          // Kept: the running value comes back, and the entry is no error.
          if (!sentIt) input.value = input.dataset.shown || '';
          return true;
        });
      });
      const step = (dir) => {
        const now = this.vent ? Number(this.vent[s.key]) : NaN;
        if (!Number.isFinite(now)) return;
        const next = clamp(s, Math.round((now + dir * s.step) * 100) / 100);
        if (next !== now) this.send({ [s.key]: next });
      };
      minus.addEventListener('click', () => step(-1));
      plus.addEventListener('click', () => step(1));
      return { s, el, input, minus, plus, note };
    }

    // Sends a change, asking first when it takes a setting past a soft limit. Resolves false when
    // the crew kept the running settings.
    async send(changes) {
      for (const l of softLimitsPassed(this.softLimits, this.vent, changes, this.airway)) {
        const next = { ...this.vent, ...changes };
        const ibw = this.airway && typeof this.airway.ibw_kg === 'number' ? this.airway.ibw_kg : null;
        const x = softValue(l.key, next, ibw);
        const value = (l.key === 'vt_per_kg_ibw' ? fixed1(x) : num(x, 0)) + ' ' + l.unit;
        const ok = await this.app.doseGuard.ask('Ventilator setting above its soft limit',
          String(l.reason) + ' This change makes it ' + value + ' (soft limit ' + num(l.max, 0) + ' ' + l.unit + ').',
          'Override and set ' + value,
          'Cancel keeps the running settings. To go on, move to the override button and press it.');
        if (!ok) return false;
        this.app.doseGuard.note({ drug: 'Ventilator', dose: value, limit: 'over the soft limit of ' + num(l.max, 0) + ' ' + l.unit, minute: this.minute });
      }
      await this.app.setVent(changes);
      return true;
    }

    update(rec) {
      const v = rec.loaded && rec.vent && typeof rec.vent === 'object' ? rec.vent : null;
      this.vent = v;
      this.airway = rec.loaded && rec.airway && typeof rec.airway === 'object' ? rec.airway : null;
      if (typeof rec.sim_minute === 'number') this.minute = rec.sim_minute;
      const canAct = !!(rec.loaded && rec.care_assumed && !rec.transferred);
      this.canAct = canAct;
      if (!v) return;
      const on = truthy(v.on);
      const psOn = truthy(v.ps_on);
      const mode = String(v.mode || '');
      setData(this.host, 'on', on ? 'true' : 'false');
      setPressed(this.power, on);
      setDisabled(this.power, !canAct);
      setText(this.status, on ? mode + ' \u00B7 ventilating' : 'Standby \u2014 not ventilating');
      setText(this.delivered, on ? num(deliveredVt(v), 0) : '\u2014');
      // Tidal volume per kg of ideal body weight. A case that gives no sex is sized by height with
      // the lower (female) estimate, and says so.
      const perKg = this.airway && typeof this.airway.vt_per_kg_ibw === 'number' ? this.airway.vt_per_kg_ibw : null;
      const heightOnly = perKg !== null && this.airway.ibw_sex === null;
      setHidden(this.perIbw, perKg === null);
      setText(this.perIbw, perKg === null ? '' : fixed1(perKg) + ' mL/kg IBW' + (heightOnly ? ' (by height; sex not given)' : ''));
      this.perIbw.title = heightOnly ? 'Ideal body weight from the height alone, by the lower (female) formula.' : '';
      this.showTube(this.airway, on, canAct);
      this.showTubeFaults(this.airway, canAct);
      this.showMeasured(on ? v.measured : null);
      for (const b of this.modeButtons) {
        setPressed(b, b.dataset.mode === mode);
        setDisabled(b, !canAct);
      }
      setPressed(this.psSwitch, psOn);
      setDisabled(this.psSwitch, !canAct);
      for (const t of this.tiles) {
        const used = t.s.modes.includes(mode) && (t.s.key !== 'pressure_support' || psOn);
        toggleClass(t.el, 'vent-tile-unused', !used);
        const note = t.s.key === 'pressure_support' && t.s.modes.includes(mode) && !psOn ? 'Switched off'
          : !t.s.modes.includes(mode) ? 'Not used in ' + mode : '';
        setText(t.note, note);
        showEntry(t.input, inputNum(Number(v[t.s.key]), 2));
        setDisabled(t.input, !canAct);
        const now = Number(v[t.s.key]);
        setDisabled(t.minus, !canAct || !(now > t.s.min));
        setDisabled(t.plus, !canAct || !(now < t.s.max));
      }
    }
  }

  const TUBE_TEXT = {
    none: 'No tube \u2014 the ventilator moves no gas until the patient is intubated.',
    placed: 'Tube in place.',
    displaced: 'Tube in place.',
    obstructed: 'Tube in place.',
    disconnected: 'Tube in place.',
  };

  // The tube as the crew can know it: a failing tube shows only through the monitor and the
  // ventilator's alarms, so its row says no more than that a tube is in.
  VentPanel.prototype.showTube = function (airway, on, canAct) {
    setHidden(this.tubeRow, !airway);
    if (!airway) return;
    const tube = String(airway.tube || 'none');
    let text = TUBE_TEXT[tube] || '';
    if (tube !== 'none') text += airway.confirmed ? ' Confirmed by waveform capnography.' : ' Not yet confirmed by capnography.';
    if (tube === 'none' && !on) text = 'No tube.';
    setText(this.tubeStatus, text);
    setData(this.tubeRow, 'tube', tube === 'none' ? 'none' : 'in');
    for (const b of this.tubeButtons) setDisabled(b, !canAct);
  };

  // The proctor's tube complications (the clinical layer): each befalls a working tube at once.
  const TUBE_FAULTS = [['displaced', 'Displace'], ['obstructed', 'Block'], ['disconnected', 'Disconnect']];
  VentPanel.prototype.buildTubeFaults = function () {
    const anchor = document.getElementById('p-check-section');
    if (!anchor) return;
    this.faultHint = h('span', { class: 'hint', id: 'p-tube-hint' });
    this.faultButtons = TUBE_FAULTS.map(([kind, label]) => {
      const b = h('button', { type: 'button', class: 'btn', id: 'p-tube-' + kind, dataset: { kind }, text: label });
      b.addEventListener('click', () => this.app.tubeFault(kind));
      return b;
    });
    this.faults = h('section', { class: 'proctor-block', id: 'p-tube-section', hidden: true, 'aria-labelledby': 'p-tube-title' },
      h('div', { class: 'block-head' }, h('h3', { id: 'p-tube-title', text: 'Tube complication' }), this.faultHint),
      h('div', { class: 'override-group', role: 'group', 'aria-labelledby': 'p-tube-title' }, this.faultButtons));
    anchor.parentNode.insertBefore(this.faults, anchor);
  };

  VentPanel.prototype.showTubeFaults = function (airway, canAct) {
    if (!this.faults) return;
    setHidden(this.faults, !airway);
    if (!airway) return;
    const working = airway.tube === 'placed';
    setText(this.faultHint, airway.tube === 'none' ? 'No tube in yet.' : working ? '' : 'The tube is ' + airway.tube + '.');
    for (const b of this.faultButtons) setDisabled(b, !canAct || !working);
  };

  // The readings of a ventilator that measures, and its alarms; hidden when the record has none.
  VentPanel.prototype.showMeasured = function (m) {
    const has = !!(m && typeof m === 'object');
    setHidden(this.measured, !has);
    if (!has) return;
    const alarms = [];
    for (const r of this.readings) {
      const x = Number(m[r.m.key]);
      const alarm = isAlarm(r.m, x);
      setText(r.value, Number.isFinite(x) ? num(x, r.m.digits) : '\u2014');
      toggleClass(r.el, 'vent-reading-alarm', alarm);
      if (alarm) alarms.push(r.m.alarm);
    }
    setText(this.alarms, alarms.length ? 'Alarm: ' + alarms.join(' \u00B7 ') : '');
  };

export { truthy, ventilates, softLimitsPassed, ventAlarms, deliveredVt, VentPanel };
