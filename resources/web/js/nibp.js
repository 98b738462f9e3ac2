// The monitor's blood-pressure cuff: a measurement that takes its time. The crew starts one by
// hand or sets the monitor to measure on a cycle; the cuff inflates for 20 to 40 seconds of the
// simulated clock (longer the higher the pressure it has to pass) and the reading appears when it
// is done, from the patient as the engine has him at that moment. The charted set stays the
// crew's "Take vitals": a cuff reading is shown on the monitor and charted nowhere.
//
// The monitor's pressure alarms judge the cuff's readings (monitor.js).
//
// The page learns the simulated time only from the records, so a measurement ends with the first
// record at or past its end; at the usual clock that is the next tick.
import { h, setText, setDisabled, setData } from './dom.js';
import { minute } from './format.js';
import { roundHalfEven } from './waveforms.js';

  // The cycles the crew may choose, in minutes; 0 is off.
  const CYCLES = [0, 3, 5, 10, 15];

  // Seconds of inflation for a cuff that has to pass this systolic pressure.
  function inflationSeconds(sbp) {
    const share = Math.min(1, Math.max(0, ((typeof sbp === 'number' ? sbp : 120) - 80) / 120));
    return Math.round(20 + 20 * share);
  }

  // The cuff's state, without the DOM. now: the record's sim minute.
  class CuffModel {
    constructor() { this.reset(); }

    reset() {
      this.inflating = null;   // {startedAt, doneAt} in sim minutes while a measurement runs
      this.reading = null;     // {sbp, dbp, map, at_minute}
      this.cycle = 0;
      this.nextAt = null;      // sim minute the cycle starts its next measurement
    }

    start(now, patient) {
      if (this.inflating) return false;
      const sbp = patient && typeof patient.sbp === 'number' ? patient.sbp : null;
      this.inflating = { startedAt: now, doneAt: now + inflationSeconds(sbp) / 60 };
      return true;
    }

    setCycle(minutes, now, patient) {
      this.cycle = CYCLES.includes(minutes) ? minutes : 0;
      this.nextAt = null;
      if (!this.cycle) return;
      // A cycle begins with a measurement now, then one every cycle from it.
      this.start(now, patient);
      this.nextAt = now + this.cycle;
    }

    // A record arrived: a measurement whose time is up reads the patient, then a cycle that is due
    // starts the next one.
    advance(now, patient) {
      if (this.inflating && now >= this.inflating.doneAt && patient) {
        const r = (v) => roundHalfEven(v);
        this.reading = { sbp: r(patient.sbp), dbp: r(patient.dbp), map: r(patient.map), at_minute: now };
        this.inflating = null;
      }
      if (this.cycle && this.nextAt !== null && now >= this.nextAt) {
        this.start(now, patient);
        while (this.nextAt <= now) this.nextAt += this.cycle;
      }
    }

    // The newest pressure the monitor has: this cuff's reading or the crew's last charted set,
    // whichever was taken later (the cuff at the same minute). A set charted without a pulse has no
    // pressure (null) and is shown as such.
    newest(charted) {
      const c = charted && typeof charted === 'object' && (typeof charted.sbp === 'number' || charted.sbp === null) ? charted : null;
      if (!this.reading) return c;
      if (!c || this.reading.at_minute >= c.at_minute) return this.reading;
      return c;
    }
  }

  // The cuff's controls in the NIBP tile: start, the cycle and what the cuff is doing.
  class NibpCuff {
    // onChange(): the reading or the cuff's state changed and the monitor should redraw.
    constructor(onChange) {
      this.model = new CuffModel();
      this.onChange = onChange;
      this.rec = { loaded: false };
      this.live = false;
      this.startBtn = h('button', { type: 'button', class: 'btn btn-small mon-btn mon-nibp-start', id: 'mon-nibp-start', text: 'Start NIBP' });
      this.cycleSelect = h('select', { class: 'mon-nibp-cycle', id: 'mon-nibp-cycle', 'aria-label': 'NIBP cycle' },
        CYCLES.map((m) => h('option', { value: String(m), text: m ? 'Every ' + m + ' min' : 'Cycle off' })));
      this.state = h('span', { class: 'mon-nibp-state', id: 'mon-nibp-state', role: 'status' });
      this.element = h('div', { class: 'mon-nibp-controls' }, this.startBtn, this.cycleSelect, this.state);
      this.startBtn.addEventListener('click', () => {
        if (!this.live || !this.model.start(this.now(), this.patient())) return;
        this.changed();
      });
      this.cycleSelect.addEventListener('change', () => {
        this.model.setCycle(Number(this.cycleSelect.value), this.now(), this.patient());
        this.changed();
      });
      this.render();
    }

    now() { return this.rec.loaded && typeof this.rec.sim_minute === 'number' ? this.rec.sim_minute : 0; }
    patient() { return this.rec.loaded ? this.rec.patient : null; }

    // Every record: the cuff measures only on a patient whose clock runs or stands paused.
    update(rec, phase) {
      this.rec = rec;
      this.live = !!rec.loaded && (phase === 'running' || phase === 'paused');
      if (this.live) this.model.advance(this.now(), this.patient());
      this.render();
    }

    reset() {
      this.model.reset();
      this.cycleSelect.value = '0';
      this.render();
    }

    // What the monitor's redraw compares: a change here redraws the NIBP tile and its alarms.
    key() {
      const m = this.model;
      return [m.inflating, m.reading, m.cycle, this.live];
    }

    changed() {
      this.render();
      if (this.onChange) this.onChange();
    }

    render() {
      const m = this.model;
      setDisabled(this.startBtn, !this.live || !!m.inflating);
      setDisabled(this.cycleSelect, !this.live);
      if (this.cycleSelect.value !== String(m.cycle)) this.cycleSelect.value = String(m.cycle);
      setText(this.state, m.inflating ? 'Inflating\u2026' : m.cycle && m.nextAt !== null ? 'Next t+' + minute(m.nextAt) : '');
      setData(this.element, 'cuff', m.inflating ? 'inflating' : 'idle');
    }
  }

export { CuffModel, inflationSeconds, CYCLES, NibpCuff };
