// The monitor's waveforms, synthesised: pure functions of (rhythm label, rate, time) that give one
// sample. The patient record carries numbers and a rhythm label, never a waveform, so everything
// the crew sees on the strip is made here from those. Nothing in this file touches the page: the
// unit tests load it on its own.
//
// Time is in seconds. A function is given the rate it should draw at; when the rate changes, the
// caller keeps the beat phase continuous with a PhaseClock instead of jumping to the phase the new
// rate would have had since time zero.
  const TAU = 2 * Math.PI;

  // ---- Beat timing ----------------------------------------------------------------------------

  // A repeatable number in [0, 1) for beat n: the irregular rhythms must draw the same strip every
  // time they are asked for the same moment.
  function hash01(n) {
    let x = (n | 0) ^ 0x9e3779b9;
    x = Math.imul(x ^ (x >>> 16), 0x85ebca6b);
    x = Math.imul(x ^ (x >>> 13), 0xc2b2ae35);
    x ^= x >>> 16;
    return (x >>> 0) / 4294967296;
  }

  // How far a beat may fall from its slot, as a fraction of the mean interval. Every slot of one
  // mean interval still holds exactly one beat, so the count per minute equals the rate, while the
  // intervals range from 0.45 to 1.55 of the mean: irregularly irregular. At fast rates the spread
  // narrows so that no interval is shorter than the ventricles can follow (250 ms).
  const AF_JITTER = 0.55;
  const MIN_INTERVAL_S = 0.25;

  // Labels whose ventricles beat irregularly.
  const IRREGULAR = new Set(['A-fib']);

  // Labels without organised ventricular beats.
  const NO_BEATS = new Set(['VF']);

  function validRate(rate) {
    return typeof rate === 'number' && Number.isFinite(rate) && rate > 0;
  }

  // Time of beat n (its R wave) for a label at a rate.
  function beatTime(label, rate, n) {
    const period = 60 / rate;
    const spread = Math.max(0, Math.min(AF_JITTER, 1 - MIN_INTERVAL_S / period));
    const jitter = IRREGULAR.has(label) ? (hash01(n) - 0.5) * spread : 0;
    return (n + jitter) * period;
  }

  // Index of the last beat at or before t; -Infinity when the label has no beats.
  function lastBeat(label, rate, t) {
    if (!validRate(rate) || NO_BEATS.has(label)) return -Infinity;
    const n = Math.floor(t * rate / 60);
    for (let k = n + 1; k >= n - 1; k--) if (beatTime(label, rate, k) <= t) return k;
    return n - 2;
  }

  // Sum of f(t - T) over the beats near t whose shape may still reach t (up to ~0.7 s after and
  // ~0.3 s before each R wave).
  function sumBeats(label, rate, t, f) {
    if (!validRate(rate) || NO_BEATS.has(label)) return 0;
    const period = 60 / rate;
    const reach = Math.ceil(1.1 / period) + 1;
    const n = Math.floor(t / period);
    let v = 0;
    for (let k = n - reach; k <= n + 2; k++) v += f(t - beatTime(label, rate, k), period, k);
    return v;
  }

  // Keeps a channel's beat phase continuous while its rate changes: time(t, rate) gives the time
  // to hand the generators so that rate × time / 60 (the beat count) does not jump.
  class PhaseClock {
    constructor() { this.offset = 0; this.rate = null; }
    time(t, rate) {
      if (validRate(rate) && validRate(this.rate) && rate !== this.rate) {
        this.offset = (t + this.offset) * this.rate / rate - t;
      }
      if (validRate(rate)) this.rate = rate;
      return t + this.offset;
    }
  }

  // ---- ECG (lead II) --------------------------------------------------------------------------

  const bump = (dt, centre, width) => {
    const z = (dt - centre) / width;
    return z > 6 || z < -6 ? 0 : Math.exp(-0.5 * z * z);
  };

  // One complex of each label as [amplitude mV, centre s after the R wave, width s]. The T wave's
  // place is given as a share of the QT interval, which shortens with the rate.
  // Each entry: p (P wave or null), qrs (list of waves), t (T wave: amplitude, qt share, width).
  const MORPHOLOGY = {
    normal: { p: [0.15, -0.16, 0.022], qrs: [[-0.12, -0.026, 0.008], [1.25, 0, 0.0095], [-0.3, 0.026, 0.009]], t: [0.32, 1, 0.045] },
    svt: { p: null, qrs: [[-0.1, -0.024, 0.008], [1.2, 0, 0.009], [-0.3, 0.024, 0.009]], t: [0.28, 0.95, 0.035] },
    peakedT: { p: [0.08, -0.16, 0.022], qrs: [[-0.1, -0.026, 0.008], [1.1, 0, 0.0095], [-0.3, 0.026, 0.009]], t: [0.95, 0.9, 0.028] },
    wideQrs: { p: [0.05, -0.2, 0.03], qrs: [[0.95, 0, 0.028], [-0.5, 0.075, 0.03]], t: [0.7, 1.1, 0.05] },
    slowWide: { p: null, qrs: [[0.85, 0, 0.05], [-0.3, 0.13, 0.06]], t: [0.4, 1.5, 0.1] },
    vt: { p: null, qrs: [[1.5, 0, 0.045], [-0.7, 0.1, 0.045]], t: [-0.45, 0.95, 0.06] },
    paced: { p: null, qrs: [[1.15, 0.09, 0.034], [-0.55, 0.17, 0.035]], t: [-0.45, 1.25, 0.07] },
  };

  const LABEL_SHAPE = {
    NSR: 'normal', 'Sinus brady': 'normal', 'Sinus tach': 'normal', 'A-fib': 'afib', 'A-flutter': 'aflutter',
    SVT: 'svt', VT: 'vt', 'peaked T': 'peakedT', 'wide QRS': 'wideQrs', 'slow / wide': 'slowWide', Paced: 'paced',
  };

  // Place of the T wave's peak after the R wave: the QT interval shortens with the square root of
  // the beat interval, and never leaves the next beat no room.
  function tPeak(period) {
    return Math.min(0.27 * Math.sqrt(period), 0.55 * period + 0.05);
  }

  function complex(shape, dt, period) {
    let v = 0;
    if (shape.p) v += shape.p[0] * bump(dt, shape.p[1], shape.p[2]);
    for (const [a, c, w] of shape.qrs) v += a * bump(dt, c, w);
    const [ta, tq, tw] = shape.t;
    v += ta * bump(dt, tPeak(period) * tq, tw);
    return v;
  }

  // A pacer spike: 4 ms, so a strip sampled every few milliseconds never misses one.
  const SPIKE_MS = 4;
  const spike = (dt) => (dt >= 0 && dt < SPIKE_MS / 1000 ? 2.2 : dt >= SPIKE_MS / 1000 && dt < 0.012 ? -0.15 : 0);

  // Fibrillation of the atria, a fine irregular baseline.
  const fibrillatoryWaves = (t) =>
    0.045 * Math.sin(TAU * 6.1 * t) + 0.03 * Math.sin(TAU * 7.7 * t + 1.1) + 0.025 * Math.sin(TAU * 4.9 * t + 2.3);

  // Flutter waves: a negative sawtooth at 300/min, slow down-slope and quick return.
  function flutterWaves(t) {
    const u = (t * 5) % 1;
    return 0.16 - 0.46 * (u < 0.72 ? u / 0.72 : (1 - u) / 0.28);
  }

  // Ventricular fibrillation: waves whose frequencies wander (4 to 7 Hz) under a wandering
  // envelope, so the strip never repeats itself. It has no rate.
  function fibrillation(t) {
    const env = 0.55 + 0.3 * Math.sin(TAU * 0.21 * t + 0.7) + 0.15 * Math.sin(TAU * 0.53 * t);
    const a = TAU * 4.6 * t + 5.5 * Math.sin(TAU * 0.17 * t + 0.3);
    const b = TAU * 6.1 * t + 4.0 * Math.sin(TAU * 0.23 * t + 1.9) + 1.3;
    const c = TAU * 3.4 * t + 3.0 * Math.sin(TAU * 0.29 * t + 4.1) + 0.4;
    return env * (0.55 * Math.sin(a) + 0.35 * Math.sin(b) + 0.25 * Math.sin(c));
  }

  // Small wander of the baseline, as with breathing.
  const wander = (t) => 0.03 * Math.sin(TAU * 0.23 * t);

  // ECG sample in mV.
  // label: the record's rhythm label; rate: beats per minute; t: seconds.
  // pacer (optional): { state: 'nocapture', rate } draws the pacer's spikes at its own rate over
  // the patient's rhythm, none of them followed by a complex. A captured pace is the label "Paced".
  function ecg(label, rate, t, pacer) {
    let v = wander(t);
    if (label === 'VF') v += fibrillation(t);
    else if (label === 'sine wave') v += validRate(rate) ? 0.85 * Math.sin(TAU * (t * rate / 60)) : 0;
    else {
      const kind = LABEL_SHAPE[label] || 'normal';
      if (kind === 'afib') {
        v += fibrillatoryWaves(t) + sumBeats(label, rate, t, (dt, period) => complex(MORPHOLOGY.svt, dt, period));
      } else if (kind === 'aflutter') {
        v += flutterWaves(t) + sumBeats(label, rate, t, (dt, period) => complex(MORPHOLOGY.svt, dt, period));
      } else if (kind === 'paced') {
        v += sumBeats(label, rate, t, (dt, period) => spike(dt) + complex(MORPHOLOGY.paced, dt, period));
      } else {
        v += sumBeats(label, rate, t, (dt, period) => complex(MORPHOLOGY[kind], dt, period));
      }
    }
    if (pacer && pacer.state === 'nocapture' && validRate(pacer.rate)) {
      const period = 60 / pacer.rate;
      // The spikes run on their own: offset from the patient's beats by a third of an interval.
      v += spike(((t + period / 3) % period + period) % period);
    }
    return v;
  }

  // ---- Pleth ----------------------------------------------------------------------------------

  // Pulse amplitude (0 to 1) from the mean arterial pressure: a shocked patient's pleth shrinks.
  function perfusion(map) {
    if (typeof map !== 'number' || !Number.isFinite(map)) return 0.6;
    return Math.min(1, Math.max(0.06, (map - 35) / 50));
  }

  // Labels whose beats move no blood: the pleth lies flat.
  const PULSELESS = new Set(['VF']);

  // Pleth sample, 0 (trough) to about 1 (a well perfused peak), at the heart rate. The pulse
  // arrives about 0.2 s after its R wave.
  function pleth(label, rate, t, map) {
    if (PULSELESS.has(label)) return 0.01 * Math.sin(TAU * 0.7 * t);
    const amp = perfusion(map) * (label === 'sine wave' ? 0.35 : 1);
    const beatLabel = label === 'sine wave' ? 'NSR' : label;
    return amp * sumBeats(beatLabel, rate, t, (dt, period) => {
      const s = Math.min(1, period / 0.75);
      const x = (dt - 0.19) / s;
      if (x < -0.05 || x > 0.9) return 0;
      const rise = 1 / (1 + Math.exp(-(x - 0.06) / 0.018));
      const fall = Math.exp(-Math.max(0, x - 0.1) / 0.22);
      const notch = 0.08 * bump(x, 0.33, 0.04);
      return rise * fall * 0.9 + notch * rise;
    });
  }

  // ---- Capnogram ------------------------------------------------------------------------------

  // Capnogram sample in mmHg at the breathing rate. The expiratory plateau reaches etco2; with
  // bronchospasm (0 none, 1 severe) the upstroke slopes into a "shark fin". No breathing, no CO2:
  // a rate of 0 or none gives a flat line.
  function capno(rate, etco2, t, bronchospasm) {
    if (!validRate(rate) || typeof etco2 !== 'number' || !Number.isFinite(etco2) || etco2 <= 0) return 0;
    const period = 60 / rate;
    const u = ((t / period) % 1 + 1) % 1;
    // Expiration first (just over half the breath), then a quick fall as inspiration starts.
    const expEnd = 0.56;
    const severity = Math.min(1, Math.max(0, typeof bronchospasm === 'number' ? bronchospasm : 0));
    if (u < expEnd) {
      const x = u / expEnd;
      const tc = 0.05 + 0.4 * severity;                // time constant of the rise
      const rise = (1 - Math.exp(-x / tc)) / (1 - Math.exp(-1 / tc));
      const slope = 0.93 + 0.07 * x;                   // a normal plateau still creeps upward
      return etco2 * rise * (severity > 0 ? 1 : slope);
    }
    const fallLen = 0.05;
    if (u < expEnd + fallLen) {
      const x = (u - expEnd) / fallLen;
      return etco2 * (1 - x) * (1 - x);
    }
    return 0;
  }

  // ---- Capnogram under chest compressions -----------------------------------------------------

  // Compressions at 110/min, the middle of the 100-120 asked for.
  const CPR_RATE = 110;

  // The capnogram while compressions run in an arrest: each compression pushes a little CO2 out,
  // so the trace is a row of small, rounded waves at the compression rate that reach the EtCO2
  // the compressions give (10-20 mmHg when they are good), never the square plateau of a breath.
  function cprCapno(etco2, t) {
    if (typeof etco2 !== 'number' || !Number.isFinite(etco2) || etco2 <= 0) return 0;
    const u = ((t * CPR_RATE / 60) % 1 + 1) % 1;
    const wave = Math.sin(Math.PI * u);
    return etco2 * (0.35 + 0.65 * wave * wave);
  }

  // ---- Obstructive capnogram ------------------------------------------------------------------

  // Capnogram in bronchospasm (asthma, COPD), `severity` 0 to 1: airways that empty unevenly give
  // an upstroke that rounds slowly into a steep phase III with no plateau ("shark fin"), rising
  // to etco2 only at the end of expiration, which itself takes more of the breath. Flat with no
  // breathing or no CO2, as the normal capnogram.
  function obstructiveCapno(rate, etco2, t, severity) {
    if (!validRate(rate) || typeof etco2 !== 'number' || !Number.isFinite(etco2) || etco2 <= 0) return 0;
    const s = Math.min(1, Math.max(0, typeof severity === 'number' && Number.isFinite(severity) ? severity : 0));
    const period = 60 / rate;
    const u = ((t / period) % 1 + 1) % 1;
    const expEnd = 0.56 + 0.14 * s;                  // expiration lengthens with obstruction
    if (u < expEnd) {
      const x = u / expEnd;
      const tc = 0.12 + 0.38 * s;                    // the slow rise of the fin
      const rise = (1 - Math.exp(-x / tc)) / (1 - Math.exp(-1 / tc));
      // Phase III climbs to the end: the worse the spasm, the lower the start of its slope.
      const phase3 = 1 - (0.12 + 0.25 * s) * (1 - x);
      return etco2 * rise * phase3;
    }
    const fallLen = 0.05;
    if (u < expEnd + fallLen) {
      const x = (u - expEnd) / fallLen;
      return etco2 * (1 - x) * (1 - x);
    }
    return 0;
  }

  // ---- Monitor arithmetic ---------------------------------------------------------------------

  // A whole number, ties to the even neighbour: the same figure a vitals check charts. The page's
  // one half-even rounding (format.js shows whole numbers with it). Math.round sends every tie up;
  // a tie on an odd result belongs one below.
  function roundHalfEven(x) {
    if (typeof x !== 'number' || !Number.isFinite(x)) return null;
    const r = Math.round(x);
    return Math.abs(x % 1) === 0.5 && r % 2 !== 0 ? r - 1 : r;
  }

  // Pulse-tone pitch in Hz: 880 Hz at 100 % falling half a semitone for every point of SpO2 lost,
  // so the crew hears a desaturation before they look.
  function pulseToneHz(spo2) {
    const s = typeof spo2 === 'number' && Number.isFinite(spo2) ? Math.min(100, Math.max(50, spo2)) : 100;
    return 880 * Math.pow(2, (s - 100) / 24);
  }

  // What the pacer does to the strip, from the record's therapy block: 'off', 'capture' (the
  // label is "Paced"), 'inhibited' (the patient's own rate is at or above the set rate: a demand
  // pacer stays silent) or 'nocapture' (spikes with no complex after them).
  function pacerState(rec) {
    const th = rec && rec.therapy;
    if (!th || typeof th !== 'object' || !th.pacing || !th.pads_on) return 'off';
    const label = rec.patient && rec.patient.ecg;
    if (th.capture || label === 'Paced') return 'capture';
    // The pacer's last reported state; before one is reported, the rates decide.
    if (th.pace_status === 'nocapture' || th.pace_status === 'inhibited') return th.pace_status;
    const hr = rec.patient && rec.patient.hr;
    const paceRate = th.pace_rate;
    return typeof hr === 'number' && typeof paceRate === 'number' && hr >= paceRate - 1 ? 'inhibited' : 'nocapture';
  }

export { SPIKE_MS, PhaseClock, ecg, pleth, capno, perfusion, lastBeat, beatTime, roundHalfEven, pulseToneHz, pacerState, CPR_RATE, cprCapno, obstructiveCapno };
