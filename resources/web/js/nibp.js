// The monitor's blood-pressure cuff: a measurement that takes its time. The crew starts one by
// hand or sets the monitor to measure on a cycle; the cuff inflates for 20 to 40 seconds of the
// simulated clock (longer the higher the pressure it has to pass) and the reading appears when it
// is done, from the patient as the engine has him at that moment. The charted set stays the
// crew's "Take vitals": a cuff reading is shown on the monitor and charted nowhere.
//
// The monitor's pressure alarms judge the cuff's readings (monitor.js).
//
// The page learns the simulated time from the records and, while the clock runs, runs it on
// between them at the record's clock rate (tick_interval_sec for sim_minutes_per_tick), so a
// measurement starts and ends at the simulated time it does, not at a tick. A record at or past
// its end ends it too (a late timer, or a clock driven by hand), with the same reading: the patient
// as the records had him until then.
import { h, setText, setDisabled, setData } from './dom.js';
import { minute } from './format.js';
import { roundHalfEven } from './waveforms.js';

  // The cycles the crew may choose, in minutes; 0 is off.
  const CYCLES = [0, 3, 5, 10, 15];

  // Tests that drive the sim clock by hand freeze the cuff's sense of it (`frozen: true`): then only
  // records move it, and a measurement ends with the first record past its end.
  const cuffClock = { frozen: false };

  // The sim minute `wallMs` into a minute the records reached at wall time `ref.at`, for a clock
  // of `tick_interval_sec` seconds per `sim_minutes_per_tick`; the record's minute when the rate is
  // unknown.
  function simMinute(ref, wallMs, clock) {
    const rate = clock && clock.tick_interval_sec > 0 && clock.sim_minutes_per_tick > 0
      ? clock.sim_minutes_per_tick / (1000 * clock.tick_interval_sec) : 0;
    return ref.minute + Math.max(0, wallMs - ref.at) * rate;
  }

  // Seconds of inflation for a cuff that has to pass this systolic pressure.
  function inflationSeconds(sbp) {
    const share = Math.min(1, Math.max(0, ((typeof sbp === 'number' ? sbp : 120) - 80) / 120));
    return Math.round(20 + 20 * share);
  }

  // The cuff's state, without the DOM. now: the record's sim minute.
  class CuffModel {
    constructor() { this.reset(); }

    reset() {
      // While a measurement runs: {startedAt, doneAt} in sim minutes, and the patient as the
      // newest record before doneAt has him, whom the cuff reads when it is done.
      this.inflating = null;
      this.reading = null;     // {sbp, dbp, map, at_minute}
      this.cycle = 0;
      this.nextAt = null;      // sim minute the cycle starts its next measurement
    }

    start(now, patient) {
      if (this.inflating) return false;
      const sbp = patient && typeof patient.sbp === 'number' ? patient.sbp : null;
      this.inflating = { startedAt: now, doneAt: now + inflationSeconds(sbp) / 60, patient: patient || null };
      return true;
    }

    // The measurement's time is up: it reads the patient, stamped with the minute it ended.
    // False when no measurement runs or there is no patient to read.
    finish() {
      const m = this.inflating;
      if (!m || !m.patient) return false;
      const r = (v) => roundHalfEven(v);
      this.reading = { sbp: r(m.patient.sbp), dbp: r(m.patient.dbp), map: r(m.patient.map), at_minute: m.doneAt };
      this.inflating = null;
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

    // A record arrived: a measurement whose time is up reads the patient it had until now; one
    // still running reads this record's. Then a cycle that is due starts the next one.
    advance(now, patient) {
      if (this.inflating && now >= this.inflating.doneAt) this.finish();
      if (this.inflating && patient) this.inflating.patient = patient;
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
      this.clockRef = null;    // {minute, at}: a sim minute and the wall time (ms) it began, while the clock runs
      this.timer = null;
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

    // The sim minute now: the record's, run on at its clock's rate while the clock runs.
    now() {
      const minute = this.rec.loaded && typeof this.rec.sim_minute === 'number' ? this.rec.sim_minute : 0;
      if (cuffClock.frozen || !this.clockRef) return minute;
      return simMinute(this.clockRef, performance.now(), this.rec.clock);
    }
    patient() { return this.rec.loaded ? this.rec.patient : null; }

    // Every record: the cuff measures only on a patient whose clock runs or stands paused.
    update(rec, phase) {
      this.rec = rec;
      this.live = !!rec.loaded && (phase === 'running' || phase === 'paused');
      // The sim clock moves on between records only while it runs; a new minute, or the clock
      // starting again, is where it runs on from.
      const minute = rec.loaded && typeof rec.sim_minute === 'number' ? rec.sim_minute : 0;
      if (!(rec.loaded && phase === 'running')) this.clockRef = null;
      else if (!this.clockRef || this.clockRef.minute !== minute) this.clockRef = { minute, at: performance.now() };
      if (this.live) this.model.advance(this.now(), this.patient());
      this.schedule();
      this.render();
    }

    reset() {
      this.model.reset();
      this.cycleSelect.value = '0';
      this.schedule();
      this.render();
    }

    // Wakes the cuff at the sim minute its measurement ends or its cycle is due, at the record's
    // clock rate; nothing while the clock stands or is frozen.
    schedule() {
      clearTimeout(this.timer);
      this.timer = null;
      const m = this.model;
      const c = this.rec.loaded ? this.rec.clock : null;
      const due = m.inflating ? m.inflating.doneAt : m.cycle && m.nextAt !== null ? m.nextAt : null;
      if (due === null || cuffClock.frozen || !this.clockRef || !c || !(c.tick_interval_sec > 0) || !(c.sim_minutes_per_tick > 0)) return;
      const wallAt = this.clockRef.at + ((due - this.clockRef.minute) * 1000 * c.tick_interval_sec) / c.sim_minutes_per_tick;
      this.timer = setTimeout(() => {
        this.timer = null;
        if (!this.live) return;
        m.advance(Math.max(this.now(), due), this.patient());
        this.changed();
      }, Math.max(0, wallAt - performance.now()));
    }

    // What the monitor's redraw compares: a change here redraws the NIBP tile and its alarms.
    key() {
      const m = this.model;
      return [m.inflating, m.reading, m.cycle, this.live];
    }

    changed() {
      this.schedule();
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

export { CuffModel, inflationSeconds, simMinute, cuffClock, CYCLES, NibpCuff };
