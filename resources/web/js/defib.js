// The defibrillator: pads, the transcutaneous pacer (rate and output) and shocks. A shock is two
// deliberate steps, as on a real device: charge to a chosen energy, then shock; an unsynchronized
// shock asks once more before it fires. The therapy note, the device's last word, heads the panel.
import { h, setText, setHidden, setDisabled, setData, toggleClass, bindEntry, showEntry, setPressed } from './dom.js';
import { inputNum } from './format.js';

  // Pacer settings and the step of the − and + buttons. The bounds the engine keeps, like the
  // energies the device offers, come from the device catalog (setCatalog).
  const PACER = [
    { key: 'rate', record: 'pace_rate', name: 'Rate', unit: '/min', step: 5 },
    { key: 'ma', record: 'pace_ma', name: 'Output', unit: 'mA', step: 5 },
  ];

  // How long charging takes, and how long a charge is held before the device disarms itself, in
  // milliseconds.
  const CHARGE_MS = 900;
  const HOLD_MS = 60000;

  class DefibPanel {
    // app.setPads(on), app.setPacing(changes), app.cardiovert(joules), app.defibrillate(joules),
    // app.confirm(title, text, okLabel) → Promise<boolean>.
    constructor(host, app) {
      this.host = host;
      this.app = app;
      this.therapy = null;
      this.canAct = false;
      // A defibrillator powers on ready to defibrillate: SYNC is chosen for each cardioversion.
      this.sync = false;
      // The energies offered in each mode, in joules, and the one each starts at.
      this.energies = { sync: { choices: [], start: null }, defib: { choices: [], start: null } };
      this.energy = this.energies.defib.start;
      this.charge = 'idle';  // idle, charging, charged, firing
      this.chargeTimer = 0;
      this.lapsed = false;   // the last charge disarmed itself unused
      this.onSync = null;    // told whether SYNC marks R waves (SYNC on, pads on): (on)
      this.build();
    }

    build() {
      this.note = h('p', { class: 'defib-note', id: 'defib-note', role: 'status', 'aria-live': 'polite' });

      this.pads = this.switchButton('defib-pads', 'Pads on the patient');
      this.padsState = h('span', { class: 'defib-state', id: 'defib-pads-state' });
      this.pads.addEventListener('click', () => {
        if (this.therapy) this.app.setPads(!this.therapy.pads_on);
      });

      this.pacer = this.switchButton('defib-pacer', 'Pacer');
      this.pacer.addEventListener('click', () => {
        if (this.therapy) this.app.setPacing({ on: !this.therapy.pacing });
      });
      this.capture = h('span', { class: 'defib-capture', id: 'defib-capture', role: 'status' });

      // Chest compressions: only a case with the clinical layer has them (its record says so).
      this.cpr = this.switchButton('defib-cpr', 'Chest compressions');
      this.cpr.setAttribute('aria-keyshortcuts', 'C');
      this.cpr.addEventListener('click', () => this.toggleCpr());
      this.cprState = h('span', { class: 'defib-state', id: 'defib-cpr-state' });
      this.cprBlock = h('section', { class: 'defib-block defib-cpr-block', id: 'defib-cpr-block', 'aria-labelledby': 'defib-cpr-title', hidden: true },
        h('h3', { class: 'defib-title', id: 'defib-cpr-title' }, 'CPR ', h('kbd', { text: 'C' })),
        h('div', { class: 'defib-row' }, this.cpr, this.cprState));
      this.steppers = PACER.map((s) => this.stepper({ ...s, min: NaN, max: NaN }));

      this.syncButton = h('button', { type: 'button', class: 'defib-sync', id: 'defib-sync', 'aria-pressed': 'false' },
        h('span', { class: 'defib-sync-mark', text: 'SYNC' }),
        h('span', { class: 'defib-sync-text' }));
      this.syncButton.addEventListener('click', () => this.setSync(!this.sync));
      this.energyGroup = h('div', { class: 'segmented segmented-wide defib-energies', role: 'group', 'aria-labelledby': 'defib-energy-label' });
      this.chargeButton = h('button', { type: 'button', class: 'btn defib-charge', id: 'defib-charge' });
      this.shockButton = h('button', { type: 'button', class: 'btn defib-shock', id: 'defib-shock', text: 'Shock' });
      this.disarmButton = h('button', { type: 'button', class: 'btn btn-ghost defib-disarm', id: 'defib-disarm', text: 'Disarm' });
      this.shockState = h('p', { class: 'defib-shock-state', id: 'defib-shock-state', role: 'status' });
      this.chargeButton.addEventListener('click', () => this.startCharge());
      this.shockButton.addEventListener('click', () => this.shock());
      this.disarmButton.addEventListener('click', () => this.disarm());

      this.host.replaceChildren(
        h('section', { class: 'defib-note-box', 'aria-label': 'Defibrillator message' },
          h('span', { class: 'defib-note-label', text: 'Defibrillator' }), this.note),
        h('section', { class: 'defib-block', 'aria-labelledby': 'defib-pads-title' },
          h('h3', { class: 'defib-title', id: 'defib-pads-title', text: 'Pads' }),
          h('div', { class: 'defib-row' }, this.pads, this.padsState)),
        this.cprBlock,
        h('section', { class: 'defib-block', 'aria-labelledby': 'defib-pacer-title' },
          h('h3', { class: 'defib-title', id: 'defib-pacer-title', text: 'Pacer' }),
          h('div', { class: 'defib-row' }, this.pacer, this.capture),
          h('div', { class: 'defib-steppers' }, this.steppers.map((s) => s.el))),
        h('section', { class: 'defib-block defib-shock-block', 'aria-labelledby': 'defib-shock-title' },
          h('h3', { class: 'defib-title', id: 'defib-shock-title', text: 'Shock' }),
          this.syncButton,
          h('span', { class: 'field-label', id: 'defib-energy-label', text: 'Energy (J)' }),
          this.energyGroup,
          h('div', { class: 'defib-actions' }, this.chargeButton, this.shockButton, this.disarmButton),
          this.shockState));
      this.drawShock();
    }

    // The defibrillator and pacer of the device catalog.
    setCatalog(devices) {
      if (!devices) return;
      const modes = { sync: devices.defibrillator.cardioversion, defib: devices.defibrillator.defibrillation };
      for (const [mode, d] of Object.entries(modes)) this.energies[mode] = { choices: d.energies, start: d.default };
      this.energy = this.energies[this.sync ? 'sync' : 'defib'].start;
      for (const st of this.steppers) {
        const range = devices.pacer[st.s.key];
        Object.assign(st.s, { min: range.min, max: range.max });
        st.input.min = String(range.min);
        st.input.max = String(range.max);
      }
      delete this.energyGroup.dataset.mode;
      this.drawShock();
    }

    switchButton(id, text) {
      return h('button', { type: 'button', class: 'switch', id, 'aria-pressed': 'false' },
        h('span', { class: 'switch-track', 'aria-hidden': 'true' }, h('span', { class: 'switch-thumb' })),
        h('span', { class: 'switch-label', text }));
    }

    stepper(s) {
      const id = 'defib-' + s.key;
      const input = h('input', { type: 'number', class: 'num-input defib-input', id,
        step: String(s.step), inputmode: 'numeric', autocomplete: 'off' });
      const minus = h('button', { type: 'button', class: 'btn btn-step', id: id + '-down', 'aria-label': 'Lower pacer ' + s.name.toLowerCase(), text: '\u2212' });
      const plus = h('button', { type: 'button', class: 'btn btn-step', id: id + '-up', 'aria-label': 'Raise pacer ' + s.name.toLowerCase(), text: '+' });
      const el = h('div', { class: 'defib-stepper', dataset: { setting: s.key } },
        h('div', { class: 'vent-tile-head' },
          h('label', { class: 'vent-tile-name', for: id, text: s.name }),
          h('span', { class: 'vent-tile-unit', text: s.unit })),
        h('div', { class: 'vent-tile-row' }, minus, input, plus));
      bindEntry(input, (text) => {
        const v = Number(text);
        if (text.trim() === '' || !Number.isFinite(v) || v < s.min || v > s.max) return false;
        return this.app.setPacing({ [s.key]: v });
      });
      const step = (dir) => {
        const now = this.therapy ? Number(this.therapy[s.record]) : NaN;
        if (!Number.isFinite(now)) return;
        // A step lands on the grid of the step size, so 72 goes up to 75 and down to 70.
        const next = Math.min(s.max, Math.max(s.min, dir > 0 ? Math.floor(now / s.step) * s.step + s.step
          : Math.ceil(now / s.step) * s.step - s.step));
        if (next !== now) this.app.setPacing({ [s.key]: next });
      };
      minus.addEventListener('click', () => step(-1));
      plus.addEventListener('click', () => step(1));
      return { s, el, input, minus, plus };
    }

    // Starts or stops compressions; nothing when the case has none or the crew cannot act.
    toggleCpr() {
      const t = this.therapy;
      if (!this.canAct || !t || typeof t.cpr !== 'boolean') return;
      this.app.setCpr(!t.cpr);
    }

    // ---- Shock flow ----------------------------------------------------------------------------

    setSync(on) {
      if (on === this.sync) return;
      this.sync = on;
      this.energy = this.energies[on ? 'sync' : 'defib'].start;
      this.disarm();
    }

    // A new run: as the device powers on (defibrillation at its starting energy), not charged.
    reset() {
      this.sync = false;
      this.energy = this.energies.defib.start;
      this.disarm();
    }

    chooseEnergy(j) {
      if (j === this.energy) return;
      this.energy = j;
      this.disarm();
    }

    startCharge() {
      if (!this.canAct || this.charge !== 'idle') return;
      this.charge = 'charging';
      this.lapsed = false;
      this.drawShock();
      this.chargeTimer = setTimeout(() => {
        this.charge = 'charged';
        this.drawShock();
        // The Shock button takes the focus unless the crew has moved on to something else.
        const at = document.activeElement;
        if (!at || at === document.body || this.host.contains(at)) this.shockButton.focus();
        this.chargeTimer = setTimeout(() => {
          this.disarm();
          this.lapsed = true;
          this.drawShock();
        }, HOLD_MS);
      }, CHARGE_MS);
    }

    disarm() {
      clearTimeout(this.chargeTimer);
      this.chargeTimer = 0;
      this.lapsed = false;
      if (this.charge !== 'firing') this.charge = 'idle';
      this.drawShock();
    }

    async shock() {
      if (!this.canAct || this.charge !== 'charged') return;
      const joules = this.energy;
      const sync = this.sync;
      if (!sync) {
        const ok = await this.app.confirm('Defibrillate at ' + joules + ' J?',
          'Unsynchronized shock. Everyone clear of the patient, oxygen away.', 'Shock ' + joules + ' J');
        if (!ok || this.charge !== 'charged' || this.energy !== joules || this.sync !== sync) return;
      }
      clearTimeout(this.chargeTimer);
      this.chargeTimer = 0;
      this.charge = 'firing';
      this.drawShock();
      // Like the devices crews carry, the defibrillator leaves SYNC once a synchronized shock has
      // gone through the pads: a rhythm that turns to VF is not met by a shock that waits for an
      // R wave.
      const delivered = sync && !!(this.therapy && this.therapy.pads_on);
      try {
        await (sync ? this.app.cardiovert(joules) : this.app.defibrillate(joules));
        if (delivered && this.sync) {
          this.sync = false;
          this.energy = this.energies.defib.start;
        }
      } finally {
        this.charge = 'idle';
        this.drawShock();
        if (this.chargeButton.isConnected && !this.chargeButton.disabled) this.chargeButton.focus();
      }
    }

    drawShock() {
      const mode = this.sync ? 'sync' : 'defib';
      setPressed(this.syncButton, this.sync);
      setData(this.host, 'sync', this.sync ? 'true' : 'false');
      // The device marks R waves in SYNC once it sees the heart through its pads.
      if (this.onSync) this.onSync(this.sync && !!(this.therapy && this.therapy.pads_on));
      setData(this.host, 'charge', this.charge);
      setText(this.syncButton.lastChild, this.sync ? 'Synchronized cardioversion' : 'Off \u2014 unsynchronized defibrillation');
      const choices = this.energies[mode].choices;
      if (this.energyGroup.dataset.mode !== mode) {
        this.energyGroup.dataset.mode = mode;
        this.energyGroup.replaceChildren(...choices.map((j) => {
          const b = h('button', { type: 'button', class: 'seg defib-energy', dataset: { joules: String(j) }, 'aria-pressed': 'false', text: String(j) });
          b.addEventListener('click', () => this.chooseEnergy(j));
          return b;
        }));
      }
      const busy = this.charge === 'charging' || this.charge === 'firing';
      for (const b of this.energyGroup.children) {
        setPressed(b, Number(b.dataset.joules) === this.energy);
        setDisabled(b, !this.canAct || busy);
      }
      setDisabled(this.syncButton, !this.canAct || busy);
      setText(this.chargeButton, this.charge === 'charging' ? 'Charging\u2026' : 'Charge ' + this.energy + ' J');
      setDisabled(this.chargeButton, !this.canAct || this.charge !== 'idle');
      setText(this.shockButton, this.sync ? 'Shock (sync)' : 'Shock');
      setDisabled(this.shockButton, !this.canAct || this.charge !== 'charged');
      setDisabled(this.disarmButton, this.charge !== 'charging' && this.charge !== 'charged');
      const padsOff = this.therapy && !this.therapy.pads_on;
      const state = {
        idle: this.lapsed ? 'Disarmed: not shocked within a minute. Charge again.' : 'Choose the energy, then charge.',
        charging: 'Charging to ' + this.energy + ' J\u2026',
        charged: 'Charged ' + this.energy + ' J. Clear the patient and shock.',
        firing: 'Shocking\u2026',
      }[this.charge];
      setText(this.shockState, state + (padsOff ? ' Pads are not on.' : ''));
    }

    // ---- Drawing from the record -----------------------------------------------------------------

    update(rec) {
      const t = rec.loaded && rec.therapy && typeof rec.therapy === 'object' ? rec.therapy : null;
      this.therapy = t;
      const canAct = !!(rec.loaded && rec.care_assumed && !rec.transferred && t);
      if (this.canAct && !canAct) this.disarm();
      this.canAct = canAct;
      if (!t) return;

      setText(this.note, t.note ? String(t.note) : 'No defibrillator action yet.');
      toggleClass(this.note, 'defib-note-empty', !t.note);
      setPressed(this.pads, !!t.pads_on);
      setDisabled(this.pads, !canAct);
      setText(this.padsState, t.pads_on ? 'On \u2014 monitoring through the pads' : 'Off');

      const hasCpr = typeof t.cpr === 'boolean';
      setHidden(this.cprBlock, !hasCpr);
      setPressed(this.cpr, !!t.cpr);
      setDisabled(this.cpr, !canAct || !hasCpr);
      setText(this.cprState, t.cpr ? 'Compressions under way' : 'No compressions');

      setPressed(this.pacer, !!t.pacing);
      setDisabled(this.pacer, !canAct);
      // The record says whether the pacer drives the heart, and its last reported state why not.
      const inhibited = t.pace_status === 'inhibited';
      const capture = !t.pacing ? 'off' : t.capture ? 'capture' : inhibited ? 'inhibited' : 'none';
      setData(this.capture, 'state', capture);
      setText(this.capture, {
        off: 'Pacer off',
        capture: 'CAPTURE \u2014 pacing at ' + t.pace_rate + '/min',
        inhibited: 'INHIBITED \u2014 own rate is faster',
        none: 'NO CAPTURE',
      }[capture]);
      for (const st of this.steppers) {
        const now = Number(t[st.s.record]);
        showEntry(st.input, inputNum(now, 0));
        setDisabled(st.input, !canAct);
        setDisabled(st.minus, !canAct || !(now > st.s.min));
        setDisabled(st.plus, !canAct || !(now < st.s.max));
      }
      this.drawShock();
    }
  }

export { DefibPanel };
