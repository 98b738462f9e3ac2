// The patient monitor: three sweeping waveforms (ECG, pleth, capnogram) drawn on canvas from the
// generators of waveforms.js, the live numerics beside them, NIBP from the last vitals check, the
// alarms with their banner and tones, and the proctor's settings (display mode, alarm limits).
//
// Cost: the sweep runs at most 25 frames a second and each frame paints only the few pixels the
// sweep has moved over plus the erase gap in front of it. A pushed record only changes the values
// the generators read; the sweep's clock and position carry on.
import { h, cssColor, setText, setHidden, toggleClass, setData, Memo } from './dom.js';
import { whole, minute } from './format.js';
import { NibpCuff } from './nibp.js';
import * as W from './waveforms.js';

  // ---- Alarms (pure) --------------------------------------------------------------------------

  // Beyond these the alarm is of high priority whatever the proctor's limits are.
  const CRITICAL = { hr: { low: 40, high: 150 }, spo2: { low: 85, high: null }, etco2: { low: null, high: null }, rr: { low: null, high: null } };

  // What the proctor may set a limit to.
  const LIMIT_RANGE = { hr: [20, 250], spo2: [50, 100], etco2: [5, 100], rr: [0, 60] };

  const PARAMS = [
    { key: 'hr', name: 'HR', unit: 'bpm' },
    { key: 'spo2', name: 'SpO\u2082', unit: '%' },
    { key: 'etco2', name: 'EtCO\u2082', unit: 'mmHg' },
    { key: 'rr', name: 'RR', unit: '/min' },
  ];

  // ---- Blood-pressure alarms: judged on the last cuff reading (or charted set), not a live line.
  const NIBP_PARAMS = [
    { key: 'sbp', name: 'NIBP SYS', unit: 'mmHg' },
    { key: 'map', name: 'MAP', unit: 'mmHg' },
  ];
  Object.assign(CRITICAL, { sbp: { low: 70, high: null }, map: { low: 50, high: null } });
  Object.assign(LIMIT_RANGE, { sbp: [40, 260], map: [30, 200] });
  // Every parameter with alarm limits: the numerics, then the pressures.
  const ALARM_PARAMS = PARAMS.concat(NIBP_PARAMS);

  // Rhythms a monitor calls out on its own, at high priority.
  const RHYTHM_ALARMS = { VF: 'V-FIB', VT: 'V-TACH' };

  // The alarms for what the monitor shows: [{id, priority: 'high' | 'medium', text}], high first.
  // values: {hr, spo2, etco2, rr, sbp, map} (numbers or null); label: the rhythm label; limits as above.
  function alarmsFor(values, label, limits) {
    const out = [];
    if (RHYTHM_ALARMS[label]) out.push({ id: 'rhythm', priority: 'high', text: RHYTHM_ALARMS[label] });
    // In VF the counted rate means nothing: the rhythm alarm stands for it.
    const uncountable = label === 'VF';
    const apnoea = values.rr === 0;
    if (apnoea) out.push({ id: 'apnea', priority: 'high', text: 'APNEA' });
    for (const p of ALARM_PARAMS) {
      const v = values[p.key];
      if (typeof v !== 'number' || (apnoea && (p.key === 'rr' || p.key === 'etco2')) || (uncountable && p.key === 'hr')) continue;
      const lim = limits[p.key] || {};
      const crit = CRITICAL[p.key] || {};
      if (typeof lim.low === 'number' && v < lim.low) {
        const high = typeof crit.low === 'number' && v < crit.low;
        out.push({ id: p.key, priority: high ? 'high' : 'medium', text: `${p.name} LOW ${v} < ${lim.low}` });
      } else if (typeof lim.high === 'number' && v > lim.high) {
        const high = typeof crit.high === 'number' && v > crit.high;
        out.push({ id: p.key, priority: high ? 'high' : 'medium', text: `${p.name} HIGH ${v} > ${lim.high}` });
      }
    }
    return out.sort((a, b) => (a.priority === b.priority ? 0 : a.priority === 'high' ? -1 : 1));
  }

  // The figures the numerics show. Continuous: the live patient, rounded as the charted set
  // rounds. On check only: the last vitals check, or nothing before the first.
  function shownValues(rec, mode) {
    const none = { hr: null, spo2: null, etco2: null, rr: null };
    if (!rec || !rec.loaded) return none;
    if (mode === 'check') {
      const v = rec.vitals;
      if (!v || typeof v !== 'object') return none;
      // Without a pulse the capnograph reads what compressions bring, breaths or not.
      return { hr: num(v.hr), spo2: num(v.spo2), etco2: num(v.rr) === 0 && v.spo2 !== null ? 0 : num(v.etco2), rr: num(v.rr) };
    }
    const p = rec.patient || {};
    const rr = W.roundHalfEven(p.rr);
    // Nothing is breathed out in apnoea: the capnograph reads 0, whatever CO2 builds up.
    return { hr: W.roundHalfEven(p.hr), spo2: W.roundHalfEven(p.spo2), etco2: rr === 0 && p.spo2 !== null ? 0 : W.roundHalfEven(p.etco2), rr };
  }

  // The figures the record gives as null, not absent: what a fibrillating heart (no rate to
  // count) or a pulseless one (nothing for the oximeter or the cuff) cannot give. The monitor
  // shows "---" for them.
  function unreadable(rec, mode) {
    const out = new Set();
    if (!rec || !rec.loaded) return out;
    const from = mode === 'check' ? rec.vitals : rec.patient;
    if (!from || typeof from !== 'object') return out;
    for (const key of ['hr', 'spo2', 'sbp', 'dbp', 'map']) if (from[key] === null) out.add(key);
    return out;
  }

  // No pulse: the oximeter has nothing to read.
  function pulseless(rec, mode) {
    return unreadable(rec, mode).has('spo2');
  }

  function num(v) {
    return typeof v === 'number' && Number.isFinite(v) ? v : null;
  }

  // ---- Sound ----------------------------------------------------------------------------------

  // Tones made with Web Audio: no sound files. Browsers start an audio context only after a
  // gesture of the user, so the context is made on the first key or click on the page.
  class Tones {
    constructor() {
      this.ctx = null;
      this.master = null;
    }

    unlock() {
      if (this.ctx) {
        if (this.ctx.state === 'suspended') this.ctx.resume().catch(() => {});
        return;
      }
      const Ctx = window.AudioContext || window.webkitAudioContext;
      if (!Ctx) return;
      try {
        this.ctx = new Ctx();
        this.master = this.ctx.createGain();
        this.master.gain.value = 0.5;
        this.master.connect(this.ctx.destination);
        if (this.ctx.state === 'suspended') this.ctx.resume().catch(() => {});
      } catch {
        this.ctx = null;
      }
    }

    get available() { return !!this.ctx && this.ctx.state === 'running'; }

    // One tone: freq in Hz, start in seconds from now, duration in seconds.
    tone(freq, start, duration, level, type = 'sine') {
      if (!this.available) return;
      const at = this.ctx.currentTime + start;
      const osc = this.ctx.createOscillator();
      const gain = this.ctx.createGain();
      osc.type = type;
      osc.frequency.value = freq;
      gain.gain.setValueAtTime(0, at);
      gain.gain.linearRampToValueAtTime(level, at + 0.008);
      gain.gain.setValueAtTime(level, at + Math.max(0.01, duration - 0.02));
      gain.gain.linearRampToValueAtTime(0, at + duration);
      osc.connect(gain);
      gain.connect(this.master);
      osc.start(at);
      osc.stop(at + duration + 0.02);
    }

    pulse(spo2) {
      this.tone(W.pulseToneHz(spo2), 0, 0.07, 0.22, 'sine');
    }

    // High priority: two bursts of five quick pulses (three, a gap, two). Medium: three slower
    // pulses, lower.
    alarm(priority) {
      if (priority === 'high') {
        const notes = [988, 784, 659, 784, 659];
        for (let burst = 0; burst < 2; burst++) {
          notes.forEach((f, i) => this.tone(f, burst * 1.1 + i * 0.13 + (i >= 3 ? 0.2 : 0), 0.1, 0.3, 'triangle'));
        }
      } else if (priority === 'medium') {
        [659, 523, 440].forEach((f, i) => this.tone(f, i * 0.24, 0.18, 0.22, 'triangle'));
      }
    }
  }

  // Seconds between repeats of an alarm sound, and the length of "silence 2 min".
  const REPEAT_S = { high: 6, medium: 15 };
  const SILENCE_MS = 120000;

  // ---- Sweeping channels ----------------------------------------------------------------------

  const FPS = 25;
  const SUB_SAMPLES = 3;   // samples per pixel column, so a 4 ms pacer spike is never missed
  const ERASE_PX = 14;     // the gap the sweep clears in front of itself (CSS pixels)

  // One waveform on its own canvas. sample(t) gives a value for time t (seconds of the monitor's
  // clock); scale(v) maps it to 0 (bottom) … 1 (top).
  class Channel {
    // token: the style sheet's colour of the trace ("--hr"), read when the strip is fitted.
    constructor(canvas, sweepSeconds, token) {
      this.canvas = canvas;
      this.ctx = canvas.getContext('2d', { alpha: false });
      this.sweepSeconds = sweepSeconds;
      this.token = token;
      this.color = '';
      this.background = '';
      this.markColor = '';
      this.width = 0;
      this.height = 0;
      this.dpr = 1;
      this.drawnTo = null;    // time of the last drawn column
      this.lastY = null;
    }

    // Fits the canvas to its box; clears it and starts the sweep at the current time.
    resize(now) {
      const dpr = window.devicePixelRatio || 1;
      const w = Math.max(1, Math.round(this.canvas.clientWidth * dpr));
      const hgt = Math.max(1, Math.round(this.canvas.clientHeight * dpr));
      if (w === this.width && hgt === this.height && dpr === this.dpr) return false;
      this.canvas.width = this.width = w;
      this.canvas.height = this.height = hgt;
      this.dpr = dpr;
      [this.color, this.background, this.markColor] = [cssColor(this.token), cssColor('--trace-bg'), cssColor('--trace-mark')];
      this.clear(now);
      return true;
    }

    clear(now) {
      this.ctx.fillStyle = this.background;
      this.ctx.fillRect(0, 0, this.width, this.height);
      this.drawnTo = now;
      this.lastY = null;
    }

    // Draws the strip from the last drawn time up to now.
    advance(now, sample, scale) {
      if (this.width < 2 || this.drawnTo === null) return;
      const secPerPx = this.sweepSeconds / this.width;
      if (now - this.drawnTo > this.sweepSeconds) this.drawnTo = now - this.sweepSeconds;
      const first = Math.floor(this.drawnTo / secPerPx) + 1;
      const last = Math.floor(now / secPerPx);
      if (last < first) return;
      const ctx = this.ctx;
      const w = this.width;
      const erase = Math.round(ERASE_PX * this.dpr);
      // Erase the columns about to be drawn and the gap ahead of them.
      const x0 = mod(first, w);
      const span = Math.min(w, last - first + 1 + erase);
      ctx.fillStyle = this.background;
      ctx.fillRect(x0, 0, Math.min(span, w - x0), this.height);
      if (x0 + span > w) ctx.fillRect(0, 0, x0 + span - w, this.height);

      ctx.strokeStyle = this.color;
      ctx.lineWidth = 2 * this.dpr;
      ctx.lineJoin = 'round';
      ctx.beginPath();
      const top = 3 * this.dpr;
      const room = this.height - 6 * this.dpr;
      const y = (v) => top + (1 - Math.min(1, Math.max(0, scale(v)))) * room;
      let prevX = mod(first - 1, w);
      if (this.lastY !== null && prevX !== w - 1) ctx.moveTo(prevX, this.lastY);
      else if (this.lastY !== null) ctx.moveTo(-1, this.lastY);
      for (let col = first; col <= last; col++) {
        const x = mod(col, w);
        if (x === 0 && this.lastY !== null) {
          ctx.stroke();
          ctx.beginPath();
          ctx.moveTo(-1, this.lastY);
        }
        let lo = Infinity, hi = -Infinity, firstY = 0, lastY = 0;
        for (let k = 0; k < SUB_SAMPLES; k++) {
          const yy = y(sample((col + k / SUB_SAMPLES) * secPerPx));
          if (k === 0) firstY = yy;
          lastY = yy;
          if (yy < lo) lo = yy;
          if (yy > hi) hi = yy;
        }
        if (this.lastY === null) ctx.moveTo(x, firstY);
        if (hi - lo > 1.5) {
          ctx.lineTo(x, firstY < lastY ? lo : hi);
          ctx.lineTo(x, firstY < lastY ? hi : lo);
        }
        ctx.lineTo(x, lastY);
        this.lastY = lastY;
        prevX = x;
      }
      ctx.stroke();
      this.drawnTo = last * secPerPx;
    }

    // A small white triangle at the top of the strip over the column of time t (a sync mark).
    mark(t) {
      if (this.width < 2) return;
      const x = mod(Math.floor(t / (this.sweepSeconds / this.width)), this.width);
      const size = 5 * this.dpr;
      const ctx = this.ctx;
      ctx.fillStyle = this.markColor;
      ctx.beginPath();
      ctx.moveTo(x - size, 1);
      ctx.lineTo(x + size, 1);
      ctx.lineTo(x, 1 + size * 1.4);
      ctx.closePath();
      ctx.fill();
    }
  }

  // ---- The monitor ----------------------------------------------------------------------------

  const MODES = [['continuous', 'Continuous'], ['check', 'On check only']];

  class Monitor {
    // host: the monitor's section; settings: the proctor's block for its settings.
    constructor(host, settings) {
      this.host = host;
      this.settingsHost = settings;
      this.mode = 'continuous';
      // Limits by parameter, {low, high}; null switches a limit off. The adult defaults of a
      // transport monitor come from the device catalog (setCatalog).
      this.defaultLimits = Object.fromEntries(ALARM_PARAMS.map((p) => [p.key, { low: null, high: null }]));
      this.limits = copyLimits(this.defaultLimits);
      this.enabled = true;
      this.rec = { loaded: false };
      this.phase = 'idle';
      this.params = { label: 'NSR', hr: null, map: null, spo2: null, rr: null, etco2: null, pacer: 'off', paceRate: null };
      this.alarms = [];
      this.tones = new Tones();
      this.muted = false;
      this.silencedUntil = 0;
      this.nextAlarmAt = { high: 0, medium: 0 };
      this.lastBeat = null;
      this.clock = 0;            // the monitor's own seconds; stands still while the run is paused
      this.lastFrame = null;
      this.heart = new W.PhaseClock();
      this.breath = new W.PhaseClock();
      this.frameTimer = 0;
      this.frameRequest = 0;
      this.fps = FPS;
      this.memo = new Memo();
      // Told of every change the proctor makes to the mode or the limits: {mode, limits}.
      this.onSettings = null;
      this.cuff = new NibpCuff(() => this.refresh());
      this.build();
      this.buildSettings();
      const unlock = () => this.tones.unlock();
      document.addEventListener('pointerdown', unlock, true);
      document.addEventListener('keydown', unlock, true);
      if (typeof ResizeObserver === 'function') {
        this.resizer = new ResizeObserver(() => this.resize());
        for (const c of this.channels) this.resizer.observe(c.canvas);
      }
      window.addEventListener('resize', () => this.resize());
    }

    build() {
      const wave = (cls, name, extra) => {
        const canvas = h('canvas', { class: 'mon-canvas', 'aria-hidden': 'true' });
        return [h('div', { class: 'mon-wave ' + cls }, h('span', { class: 'mon-wave-name', text: name }), extra || null, canvas), canvas];
      };
      const [ecgRow, ecgCanvas] = wave('mon-wave-ecg', 'II', h('span', { class: 'mon-pacer', id: 'mon-pacer', hidden: true }));
      const [plethRow, plethCanvas] = wave('mon-wave-pleth', 'Pleth');
      this.co2Scale = h('span', { class: 'mon-scale', text: '50' });
      const [co2Row, co2Canvas] = wave('mon-wave-co2', 'CO\u2082', this.co2Scale);
      this.co2Max = 50;

      const tile = (p, extra) => h('div', { class: 'mon-num mon-num-' + p.key, id: 'mon-tile-' + p.key, dataset: { param: p.key } },
        h('div', { class: 'mon-num-head' }, h('span', { class: 'mon-num-name', text: p.name }),
          h('span', { class: 'mon-num-limits', id: 'mon-limits-' + p.key })),
        h('div', { class: 'mon-num-value', id: 'mon-' + p.key, text: '\u2014' }), extra || null);
      const [hr, spo2, etco2, rr] = PARAMS;
      this.alarmText = h('span', { class: 'mon-alarm-text', id: 'mon-alarm-text' });
      this.silenceBtn = h('button', { type: 'button', class: 'btn btn-small mon-btn', id: 'mon-silence', text: 'Silence 2 min' });
      this.muteBtn = h('button', { type: 'button', class: 'btn btn-small mon-btn', id: 'mon-mute', 'aria-pressed': 'false', text: 'Mute' });
      this.audioState = h('span', { class: 'mon-audio-state', id: 'mon-audio-state' });
      this.modeChip = h('span', { class: 'mon-mode', id: 'mon-mode', text: 'On check only', hidden: true });
      this.host.replaceChildren(
        h('div', { class: 'mon-top' },
          h('div', { class: 'mon-alarm', id: 'mon-alarm', role: 'alert', dataset: { priority: 'none' } }, this.alarmText),
          this.modeChip, this.audioState, this.silenceBtn, this.muteBtn),
        h('div', { class: 'mon-body' },
          ecgRow, tile(hr),
          plethRow, tile(spo2),
          co2Row, h('div', { class: 'mon-num-pair' }, tile(etco2), tile(rr)),
          h('div', { class: 'mon-foot' }, this.cuff.element, h('span', { class: 'mon-status', id: 'mon-status' })),
          h('div', { class: 'mon-num mon-num-nibp', id: 'mon-tile-nibp' },
            h('div', { class: 'mon-num-head' }, h('span', { class: 'mon-num-name', text: 'NIBP' }),
              h('span', { class: 'mon-nibp-age', id: 'mon-nibp-age' })),
            h('div', { class: 'mon-nibp-row' },
              h('div', { class: 'mon-num-limits mon-nibp-limits' },
                h('div', null, 'SYS ', h('span', { id: 'mon-limits-sbp' })), h('div', null, 'MAP ', h('span', { id: 'mon-limits-map' }))),
              h('div', { class: 'mon-nibp-value' }, h('span', { id: 'mon-nibp', text: '\u2014/\u2014' }),
                h('span', { class: 'mon-nibp-map', id: 'mon-nibp-map' }))))));
      this.channels = [
        new Channel(ecgCanvas, 6, '--hr'),
        new Channel(plethCanvas, 6, '--spo2'),
        new Channel(co2Canvas, 12, '--etco2'),
      ];
      this.silenceBtn.addEventListener('click', () => this.silence());
      this.muteBtn.addEventListener('click', () => this.setMuted(!this.muted));
      this.renderAudio();
    }

    buildSettings() {
      if (!this.settingsHost) return;
      const name = 'mon-mode-choice';
      this.modeInputs = MODES.map(([value, text]) => {
        const input = h('input', { type: 'radio', name, value, id: 'mon-mode-' + value });
        input.checked = value === this.mode;
        input.addEventListener('change', () => { if (input.checked) this.setMode(value); });
        return h('label', { class: 'mon-choice', for: 'mon-mode-' + value }, input, h('span', { text: text }));
      });
      this.limitInputs = {};
      const rows = ALARM_PARAMS.map((p) => {
        const cell = (side) => {
          const input = h('input', { type: 'number', class: 'mon-limit', id: `mon-limit-${p.key}-${side}`, step: '1',
            min: String(LIMIT_RANGE[p.key][0]), max: String(LIMIT_RANGE[p.key][1]),
            'aria-label': `${p.name} ${side} alarm limit` });
          input.addEventListener('change', () => this.commitLimit(p.key, side, input));
          this.limitInputs[`${p.key}-${side}`] = input;
          return h('td', null, input);
        };
        return h('tr', null, h('th', { scope: 'row', text: p.name + ' ' }, h('span', { class: 'vital-unit', text: p.unit })), cell('low'), cell('high'));
      });
      this.limitNote = h('p', { class: 'hint mon-limit-note', id: 'mon-limit-note', role: 'status' });
      const reset = h('button', { type: 'button', class: 'btn btn-small', id: 'mon-limits-reset', text: 'Adult defaults' });
      reset.addEventListener('click', () => {
        this.limits = copyLimits(this.defaultLimits);
        this.showLimits();
        setText(this.limitNote, 'Adult default limits restored.');
        this.refresh();
        this.settingsChanged();
      });
      this.settingsHost.replaceChildren(
        h('div', { class: 'block-head' }, h('h3', { text: 'Monitor' }), h('span', { class: 'hint', text: 'What the crew\u2019s monitor shows' })),
        h('fieldset', { class: 'mon-modes' }, h('legend', { text: 'Numerics' }), ...this.modeInputs),
        h('table', { class: 'mon-limits' },
          h('thead', null, h('tr', null, h('th', { scope: 'col', text: 'Alarm limits' }), h('th', { scope: 'col', text: 'Low' }),
            h('th', { scope: 'col', text: 'High' }))),
          h('tbody', null, rows)),
        h('div', { class: 'mon-limit-foot' }, reset, this.limitNote));
      this.showLimits();
    }

    // The monitor of the device catalog: its default alarm limits, which the proctor starts from.
    setCatalog(monitor) {
      if (!monitor) return;
      this.defaultLimits = copyLimits(monitor.alarm_limits);
      this.limits = copyLimits(this.defaultLimits);
      this.showLimits();
      this.refresh();
    }

    showLimits() {
      for (const p of ALARM_PARAMS) {
        for (const side of ['low', 'high']) {
          const input = this.limitInputs && this.limitInputs[`${p.key}-${side}`];
          const v = this.limits[p.key][side];
          if (input) { input.value = v === null ? '' : String(v); input.removeAttribute('aria-invalid'); }
        }
        const lim = this.limits[p.key];
        const tile = document.getElementById('mon-limits-' + p.key);
        if (tile) setText(tile, limitText(lim));
      }
    }

    // A limit typed by the proctor: a whole number within the parameter's range and on the right
    // side of the other limit, or empty to switch it off. Anything else is refused and said so.
    commitLimit(key, side, input) {
      const text = input.value.trim();
      const [min, max] = LIMIT_RANGE[key];
      const name = ALARM_PARAMS.find((p) => p.key === key).name;
      let v = null;
      if (text !== '') {
        v = Number(text);
        const other = this.limits[key][side === 'low' ? 'high' : 'low'];
        let problem = '';
        if (!Number.isFinite(v) || !Number.isInteger(v)) problem = `${name} ${side} limit must be a whole number.`;
        else if (v < min || v > max) problem = `${name} ${side} limit must be between ${min} and ${max}.`;
        else if (other !== null && (side === 'low' ? v >= other : v <= other)) {
          problem = `${name} ${side} limit must be ${side === 'low' ? 'below' : 'above'} the ${side === 'low' ? 'high' : 'low'} limit (${other}).`;
        }
        if (problem) {
          input.setAttribute('aria-invalid', 'true');
          setText(this.limitNote, problem + ' The limit stays at ' + (this.limits[key][side] ?? 'off') + '.');
          return;
        }
      }
      this.limits[key] = Object.assign({}, this.limits[key], { [side]: v });
      input.removeAttribute('aria-invalid');
      setText(this.limitNote, `${name} ${side} limit ${v === null ? 'off' : 'now ' + v}.`);
      this.showLimits();
      this.settingsChanged();
      this.refresh();
    }

    setMode(mode) {
      if (!MODES.some(([m]) => m === mode)) return;
      this.mode = mode;
      for (const input of this.modeInputs || []) input.checked = input.value === mode;
      this.refresh();
      this.settingsChanged();
    }

    settings() {
      return { mode: this.mode, limits: copyLimits(this.limits) };
    }

    settingsChanged() {
      if (this.onSettings) this.onSettings(this.settings());
    }

    // The proctor's settings, made in the proctor's window, for this window's monitor. A limit
    // of a parameter this monitor does not know is left out.
    applySettings(settings) {
      if (!settings || typeof settings !== 'object') return;
      if (MODES.some(([m]) => m === settings.mode)) {
        this.mode = settings.mode;
        for (const input of this.modeInputs || []) input.checked = input.value === this.mode;
      }
      const limits = settings.limits || {};
      for (const p of ALARM_PARAMS) {
        const l = limits[p.key];
        if (!l || typeof l !== 'object') continue;
        const side = (v) => (v === null || Number.isFinite(v) ? v : null);
        this.limits[p.key] = { low: side(l.low), high: side(l.high) };
      }
      this.showLimits();
      this.refresh();
    }

    // The defibrillator's SYNC: marks on the R waves while it is on.
    setSyncMarks(on) {
      this.syncMarks = !!on;
      setData(this.host, 'syncMarks', this.syncMarks ? 'on' : 'off');
    }

    // A new run: the cuff forgets its reading and its cycle.
    reset() {
      this.cuff.reset();
      // The strips start blank at the cursor: none of the last patient's trace is left on them.
      for (const c of this.channels) c.clear(this.clock);
      this.refresh();
    }

    // The perf measurement switches the whole monitor off to compare.
    setEnabled(on) {
      this.enabled = !!on;
      this.update(this.rec, this.phase);
    }

    silence() {
      this.silencedUntil = performance.now() + SILENCE_MS;
      this.renderAudio();
    }

    setMuted(on) {
      this.muted = !!on;
      this.renderAudio();
    }

    // Called with every drawn record and the run's phase ('idle', 'bedside', 'running', 'paused',
    // 'transferred').
    update(rec, phase) {
      this.rec = rec;
      this.phase = phase;
      const shown = this.enabled && !!rec.loaded;
      setHidden(this.host, !shown);
      setData(document.getElementById('app'), 'monitor', shown ? 'on' : 'off');
      const p = rec.loaded && rec.patient ? rec.patient : {};
      this.params = {
        label: typeof p.ecg === 'string' ? p.ecg : 'NSR',
        hr: num(p.hr), map: num(p.map), spo2: num(p.spo2), rr: num(p.rr), etco2: num(p.etco2),
        pacer: W.pacerState(rec),
        paceRate: rec.therapy && num(rec.therapy.pace_rate),
        cpr: !!(rec.loaded && rec.therapy && rec.therapy.cpr === true),
        pulseless: pulseless(rec, 'continuous'),
        // The clinical layer's airway obstruction (0 none, 1 severe) shapes the capnogram.
        obstruction: rec.airway && typeof rec.airway.obstruction === 'number' ? rec.airway.obstruction : 0,
      };
      this.cuff.update(rec, phase);
      this.refresh();
      const sweeping = shown && (phase === 'bedside' || phase === 'running');
      if (sweeping) this.start();
      else this.stop();
    }

    // Numerics, NIBP, alarms: redrawn when what they show changes.
    refresh() {
      const rec = this.rec;
      const values = shownValues(rec, this.mode);
      // The pressure shown: the newest of the cuff's reading and the crew's charted set (a vitals
      // check takes its pressure with this cuff). Its alarms judge what the tile shows.
      const v = this.cuff.model.newest(rec.loaded ? rec.vitals : null);
      values.sbp = v ? num(v.sbp) : null;
      values.map = v ? num(v.map) : null;
      const live = this.enabled && rec.loaded && this.phase !== 'transferred';
      this.alarms = live ? alarmsFor(values, this.params.label, this.limits) : [];
      const now = rec.loaded ? rec.sim_minute : 0;
      const gone = unreadable(rec, this.mode);
      if (!this.memo.changed('numerics', values, this.alarms, v, now, this.mode, this.params.pacer, this.params.paceRate, live,
        this.cuff.key(), [...gone].join())) return;
      const flagged = new Map(this.alarms.map((a) => [a.id, a.priority]));
      if (flagged.has('apnea')) flagged.set('rr', 'high');
      for (const p of PARAMS) {
        const none = gone.has(p.key) ? '---' : '\u2014';
        setText(document.getElementById('mon-' + p.key), values[p.key] === null ? none : whole(values[p.key]));
        const tile = document.getElementById('mon-tile-' + p.key);
        tile.dataset.alarm = flagged.get(p.key) || 'none';
      }
      setHidden(this.modeChip, this.mode !== 'check');
      setText(this.modeChip, v ? 'On check only \u00B7 t+' + minute(v.at_minute) : 'On check only \u00B7 no check yet');

      // NIBP: a cuff reads on demand, so it comes from the last cuff reading or check.
      const nibpTile = document.getElementById('mon-tile-nibp');
      nibpTile.dataset.alarm = [flagged.get('sbp'), flagged.get('map')].includes('high') ? 'high'
        : flagged.has('sbp') || flagged.has('map') ? 'medium' : 'none';
      if (v && typeof v === 'object') {
        const cuff = (x) => (x === null ? '---' : whole(x));
        setText(document.getElementById('mon-nibp'), cuff(v.sbp) + '/' + cuff(v.dbp));
        setText(document.getElementById('mon-nibp-map'), '(' + cuff(v.map) + ')');
        const ago = Math.max(0, Math.floor(now - v.at_minute));
        setText(document.getElementById('mon-nibp-age'), 't+' + minute(v.at_minute) + ' \u00B7 ' + (ago < 1 ? 'just taken' : ago + ' min ago'));
        document.getElementById('mon-tile-nibp').dataset.age = ago >= 10 ? 'old' : ago >= 5 ? 'aging' : 'fresh';
      } else {
        setText(document.getElementById('mon-nibp'), '\u2014/\u2014');
        setText(document.getElementById('mon-nibp-map'), '');
        setText(document.getElementById('mon-nibp-age'), 'no reading');
        document.getElementById('mon-tile-nibp').dataset.age = 'none';
      }

      const pacer = this.params.pacer;
      const pacerEl = document.getElementById('mon-pacer');
      const th = rec.therapy || {};
      setHidden(pacerEl, pacer === 'off');
      if (pacer !== 'off') {
        setText(pacerEl, 'PACER ' + whole(th.pace_rate) + '/min ' + whole(th.pace_ma) + ' mA' +
          (pacer === 'nocapture' ? ' \u00B7 NO CAPTURE' : pacer === 'inhibited' ? ' \u00B7 INHIBITED' : ''));
        pacerEl.dataset.state = pacer;
      }
      setText(document.getElementById('mon-status'), this.phase === 'paused' ? 'Paused \u2014 the strip stands still until the clock runs'
        : this.phase === 'transferred' ? 'Care transferred \u2014 monitor off the patient' : '');

      const top = this.alarms[0];
      const banner = document.getElementById('mon-alarm');
      banner.dataset.priority = top ? top.priority : 'none';
      setText(this.alarmText, this.alarms.map((a) => a.text).join('   \u00B7   '));
      if (!top) this.nextAlarmAt = { high: 0, medium: 0 };
      this.renderAudio();
    }

    renderAudio() {
      const silenced = performance.now() < this.silencedUntil;
      const top = this.alarms[0];
      const priority = top ? top.priority : 'none';
      setData(this.host, 'alarm', priority);
      setData(this.host, 'audio', this.muted ? 'muted' : silenced ? 'silenced' : 'on');
      setData(this.host, 'sounding', this.muted || silenced || !this.sweeping ? 'none' : priority);
      this.muteBtn.setAttribute('aria-pressed', this.muted ? 'true' : 'false');
      setText(this.muteBtn, this.muted ? 'Unmute' : 'Mute');
      let state = '';
      if (this.muted) state = 'Sound off';
      else if (silenced) {
        const s = Math.ceil((this.silencedUntil - performance.now()) / 1000);
        state = 'Alarms silenced ' + Math.floor(s / 60) + ':' + String(s % 60).padStart(2, '0');
      }
      setText(this.audioState, state);
      toggleClass(this.silenceBtn, 'mon-btn-on', silenced);
    }

    // ---- Sweep --------------------------------------------------------------------------------

    // A resized strip is filled at once from the current values rather than left blank.
    resize() {
      let changed = false;
      for (const c of this.channels) changed = c.resize(this.clock) || changed;
      if (changed) this.redraw();
    }

    // Draws every channel's whole width from the current values, leaving the sweep's gap at the
    // cursor: what the strip would show had these values held for a full sweep.
    redraw() {
      for (const c of this.channels) {
        c.clear(this.clock);
        c.drawnTo = this.clock - c.sweepSeconds * Math.max(0, 1 - (ERASE_PX * c.dpr) / c.width);
      }
      this.drawChannels();
    }

    start() {
      if (this.sweeping) return;
      this.sweeping = true;
      this.lastFrame = null;
      this.resize();
      this.schedule(0);
      this.renderAudio();
    }

    stop() {
      if (!this.sweeping) return;
      this.sweeping = false;
      clearTimeout(this.frameTimer);
      cancelAnimationFrame(this.frameRequest);
      this.renderAudio();
    }

    // The next frame no sooner than 1/fps s after this one: a timer, then the display's own frame.
    schedule(delay) {
      clearTimeout(this.frameTimer);
      this.frameTimer = setTimeout(() => { this.frameRequest = requestAnimationFrame((ts) => this.frame(ts)); }, delay);
    }

    frame(ts) {
      if (!this.sweeping) return;
      // A long gap (a hidden window) does not replay the missed strip.
      const dt = this.lastFrame === null ? 0 : Math.min(0.25, Math.max(0, (ts - this.lastFrame) / 1000));
      this.lastFrame = ts;
      this.clock += dt;
      this.frames = (this.frames || 0) + 1;   // shown by tests/perf/monitor_cpu.py
      this.drawChannels();
      const spent = performance.now() - ts;
      this.schedule(Math.max(0, 1000 / this.fps - 8 - spent));
    }

    drawChannels() {
      const t = this.clock;
      const p = this.params;
      const hr = p.label === 'Paced' && p.paceRate ? p.hr || p.paceRate : p.hr;
      const heartOffset = this.heart.time(t, hr) - t;
      const breathOffset = this.breath.time(t, p.rr) - t;
      const pacer = p.pacer === 'nocapture' ? { state: 'nocapture', rate: p.paceRate } : null;
      const [ecg, pleth, co2] = this.channels;
      const ecgFrom = ecg.drawnTo;
      ecg.advance(t, (s) => W.ecg(p.label, hr, s + heartOffset, pacer), (v) => (v + 0.9) / 2.4);
      if (this.syncMarks && ecgFrom !== null && ecg.drawnTo !== null) {
        // SYNC on: a mark over each R wave the sweep has just drawn, where a shock would fire.
        const first = W.lastBeat(p.label, hr, ecgFrom + heartOffset) + 1;
        const last = W.lastBeat(p.label, hr, ecg.drawnTo + heartOffset);
        for (let k = first; Number.isFinite(first) && k <= last; k++) {
          ecg.mark(W.beatTime(p.label, hr, k) - heartOffset);
          this.syncMarksDrawn = (this.syncMarksDrawn || 0) + 1;   // read by the page tests
        }
      }
      pleth.advance(t, (s) => W.pleth(p.label, hr, s + heartOffset, p.map), (v) => 0.06 + v * 0.86);
      const co2Max = p.etco2 !== null && p.etco2 > 48 ? (p.etco2 > 72 ? 100 : 75) : 50;
      if (co2Max !== this.co2Max) {
        this.co2Max = co2Max;
        setText(this.co2Scale, String(co2Max));
        co2.clear(t);
      }
      const rr = p.rr !== null && p.rr >= 0.5 ? p.rr : 0;
      // Compressions on a pulseless patient draw their own small waves; otherwise the breaths,
      // sloped by an obstructed airway.
      const co2At = p.cpr && p.pulseless ? (s) => W.cprCapno(p.etco2, s)
        : p.obstruction > 0 ? (s) => W.obstructiveCapno(rr, p.etco2, s + breathOffset, p.obstruction)
        : (s) => W.capno(rr, p.etco2, s + breathOffset, 0);
      co2.advance(t, co2At, (v) => 0.02 + 0.94 * v / co2Max);
      this.sound(t + heartOffset);
    }

    // The pulse tone with each pleth upstroke, and the alarm sound while an alarm stands.
    sound(heartTime) {
      const p = this.params;
      const silenced = performance.now() < this.silencedUntil;
      const beat = W.lastBeat(p.label, p.hr, heartTime - 0.2);
      if (beat !== this.lastBeat) {
        const fresh = this.lastBeat !== null && Number.isFinite(beat);
        this.lastBeat = beat;
        if (fresh && !this.muted && p.label !== 'VF') this.tones.pulse(p.spo2);
      }
      const top = this.alarms[0];
      if (top && !this.muted && !silenced) {
        const now = performance.now() / 1000;
        if (now >= this.nextAlarmAt[top.priority]) {
          this.tones.alarm(top.priority);
          this.nextAlarmAt[top.priority] = now + REPEAT_S[top.priority];
        }
      }
      // The countdown of a silence, once a second.
      const s = Math.floor(performance.now() / 1000);
      if (s !== this.audioSecond) {
        this.audioSecond = s;
        this.renderAudio();
      }
    }
  }

  const mod = (a, n) => ((a % n) + n) % n;

  // "high / low" of one parameter's limits, either side left out when off.
  const limitText = (lim) => [lim.high === null ? '' : String(lim.high), lim.low === null ? '' : String(lim.low)].filter(Boolean).join(' / ');

  function copyLimits(l) {
    const out = {};
    for (const k of Object.keys(l)) out[k] = { low: l[k].low, high: l[k].high };
    return out;
  }

export { alarmsFor, shownValues, unreadable, pulseless, Monitor };
