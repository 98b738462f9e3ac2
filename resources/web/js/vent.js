// The ventilator: on/off, mode and the numeric settings, each changed through set_vent with only
// the setting that changed. The delivered tidal volume comes from the record.
'use strict';
(function (ns) {
  const { h, setText, setHidden, setDisabled, setData, toggleClass, bindEntry, showEntry, setPressed } = ns.dom;
  const { num, inputNum } = ns.fmt;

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

  // How the engine reads a switch that a case file set: any non-empty text counts as on.
  const truthy = (v) => !!v;
  const clamp = (s, v) => Math.min(s.max, Math.max(s.min, v));

  class VentPanel {
    // app.setVent(changes) sends set_vent.
    constructor(host, app) {
      this.host = host;
      this.app = app;
      this.vent = null;
      this.canAct = false;
      this.modes = [];
      this.build();
    }

    // The ventilator of the device catalog: its modes and the range of each setting.
    setCatalog(ventilator) {
      if (!ventilator) return;
      this.modes = ventilator.modes.map(String);
      this.modeButtons = this.modes.map((m) => {
        const b = h('button', { type: 'button', class: 'seg', 'aria-pressed': 'false', dataset: { mode: m }, text: m });
        b.addEventListener('click', () => {
          if (this.vent && this.vent.mode !== m) this.app.setVent({ mode: m });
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
            h('span', { class: 'vent-delivered-row' }, this.delivered, h('span', { class: 'vent-delivered-unit', text: 'mL' })))),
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
        return this.app.setVent({ [s.key]: v });
      });
      const step = (dir) => {
        const now = this.vent ? Number(this.vent[s.key]) : NaN;
        if (!Number.isFinite(now)) return;
        const next = clamp(s, Math.round((now + dir * s.step) * 100) / 100);
        if (next !== now) this.app.setVent({ [s.key]: next });
      };
      minus.addEventListener('click', () => step(-1));
      plus.addEventListener('click', () => step(1));
      return { s, el, input, minus, plus, note };
    }

    update(rec) {
      const v = rec.loaded && rec.vent && typeof rec.vent === 'object' ? rec.vent : null;
      this.vent = v;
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
      setText(this.delivered, on ? num(v.delivered_vt, 0) : '\u2014');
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

  // The readings of a ventilator that measures, and its alarms; hidden when the record has none.
  VentPanel.prototype.showMeasured = function (m) {
    const has = !!(m && typeof m === 'object');
    setHidden(this.measured, !has);
    if (!has) return;
    const alarms = [];
    for (const r of this.readings) {
      const x = Number(m[r.m.key]);
      const alarm = Number.isFinite(x) && ((r.m.high !== undefined && x > r.m.high) || (r.m.low !== undefined && x < r.m.low));
      setText(r.value, Number.isFinite(x) ? num(x, r.m.digits) : '\u2014');
      toggleClass(r.el, 'vent-reading-alarm', alarm);
      if (alarm) alarms.push(r.m.alarm);
    }
    setText(this.alarms, alarms.length ? 'Alarm: ' + alarms.join(' \u00B7 ') : '');
  };

  ns.VentPanel = VentPanel;
  ns.vent = { truthy };
})(window.Tarnwell = window.Tarnwell || {});
