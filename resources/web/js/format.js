// Number formats and readable labels for what the engine sends. Pure functions: no DOM, no state.
import { roundHalfEven } from './waveforms.js';
  const MINUS = '\u2212';

  // A simulated minute: whole minutes without a point, otherwise one decimal place.
  function minute(m) {
    if (typeof m !== 'number' || !Number.isFinite(m)) return '0';
    return Number.isInteger(m) ? String(m) : m.toFixed(1);
  }

  // A whole number for display, with a typographic minus sign. Ties go to the even neighbour, as
  // the engine rounds its charted vitals, so a trend point and the chart it came from agree (the
  // rounding is the monitor's own, in waveforms.js).
  function whole(v) {
    if (typeof v !== 'number' || !Number.isFinite(v)) return '\u2014';
    return signed(roundHalfEven(v) + 0);
  }

  function fixed1(v) {
    if (typeof v !== 'number' || !Number.isFinite(v)) return '\u2014';
    return signed(v, 1);
  }

  function signed(v, places) {
    const text = places === undefined ? String(Math.abs(v)) : Math.abs(v).toFixed(places);
    return v < 0 ? MINUS + text : text;
  }

  // A measured or programmed figure with at most `places` decimals, trailing zeros dropped:
  // 30, 0.1, 17.4, 248.3. Sums of tenths such as 25.000000000000004 read as 25.
  function num(v, places = 2) {
    if (typeof v !== 'number' || !Number.isFinite(v)) return '\u2014';
    return signed(Number(v.toFixed(places)));
  }

  // A dose with the precision a pump shows: 40, 12.5, 2.25, 0.085.
  function dose(v) {
    if (typeof v !== 'number' || !Number.isFinite(v)) return '\u2014';
    const a = Math.abs(v);
    return num(v, a >= 100 ? 0 : a >= 10 ? 1 : a >= 1 ? 2 : 3);
  }

  // The same figure as an <input type=number> value: plain ASCII, "" for a missing number.
  function inputNum(v, places = 3) {
    if (typeof v !== 'number' || !Number.isFinite(v)) return '';
    return String(Number(v.toFixed(places)));
  }

  // Delta on an override button or in a hint: +10, −5.
  function delta(v) {
    return v < 0 ? MINUS + Math.abs(v) : '+' + v;
  }

  // Lab keys the shipped cases use, with their display names and units.
  const LABS = {
    hgb_gdl: ['Hemoglobin', 'g/dL'],
    hct_pct: ['Hematocrit', '%'],
    lactate: ['Lactate', 'mmol/L'],
    inr: ['INR', ''],
    base_deficit: ['Base deficit', 'mEq/L'],
    k_meq: ['Potassium', 'mEq/L'],
    na_meq: ['Sodium', 'mEq/L'],
    glucose_mgdl: ['Glucose', 'mg/dL'],
    ph: ['pH', ''],
    pco2_mmhg: ['PaCO\u2082', 'mmHg'],
    po2_mmhg: ['PaO\u2082', 'mmHg'],
    hco3_meq: ['HCO\u2083\u207B', 'mEq/L'],
    wbc: ['WBC', '\u00D710\u00B3/\u00B5L'],
    plt: ['Platelets', '\u00D710\u00B3/\u00B5L'],
    troponin: ['Troponin', 'ng/mL'],
    troponin_ng_l: ['hs-Troponin', 'ng/L'],
    procalcitonin: ['Procalcitonin', 'ng/mL'],
    creatinine_mgdl: ['Creatinine', 'mg/dL'],
    creatinine_mg_dl: ['Creatinine', 'mg/dL'],
    pao2_mmhg: ['PaO\u2082', 'mmHg'],
    paco2_mmhg: ['PaCO\u2082', 'mmHg'],
    bun_mgdl: ['BUN', 'mg/dL'],
  };

  // Unit suffixes of key names, longest first.
  const SUFFIX_UNITS = [
    ['_mg_dl', 'mg/dL'], ['_g_dl', 'g/dL'], ['_ng_ml', 'ng/mL'], ['_ng_l', 'ng/L'], ['_mmol_l', 'mmol/L'],
    ['_meq_l', 'mEq/L'], ['_u_l', 'U/L'], ['_mgdl', 'mg/dL'], ['_gdl', 'g/dL'], ['_meq', 'mEq/L'], ['_mmol', 'mmol/L'], ['_mmhg', 'mmHg'],
    ['_pct', '%'], ['_ml', 'mL'], ['_kg', 'kg'], ['_bpm', 'bpm'], ['_min', 'min'], ['_c', '\u00B0C'],
  ];

  // Words that read as abbreviations.
  const WORDS = {
    ecg: 'ECG', ekg: 'ECG', st: 'ST', qrs: 'QRS', qt: 'QT', qtc: 'QTc', pr: 'PR', rbbb: 'RBBB', lbbb: 'LBBB',
    inr: 'INR', wbc: 'WBC', bun: 'BUN', ptt: 'PTT', pt: 'PT', gcs: 'GCS', rass: 'RASS', spo2: 'SpO\u2082',
    etco2: 'EtCO\u2082', hr: 'HR', bp: 'BP', map: 'MAP', rr: 'RR', iv: 'IV', io: 'IO', ph: 'pH', ct: 'CT',
    cxr: 'CXR', jvd: 'JVD', avpu: 'AVPU', '12lead': '12-lead', o2: 'O\u2082', co2: 'CO\u2082',
  };

  // A key such as "st_changes" or "general_impression" as a label: "ST changes", "General impression".
  function label(key) {
    const words = String(key).split(/[_\s]+/).filter(Boolean).map((w) => {
      const known = WORDS[w.toLowerCase()];
      return known !== undefined ? known : w.toLowerCase();
    });
    if (words.length === 0) return '';
    const first = words[0];
    words[0] = first === first.toLowerCase() ? first.charAt(0).toUpperCase() + first.slice(1) : first;
    return words.join(' ');
  }

  // [name, unit] of an arrival lab key.
  function labName(key) {
    if (Object.prototype.hasOwnProperty.call(LABS, key)) return LABS[key];
    for (const [suffix, unit] of SUFFIX_UNITS) {
      if (key.length > suffix.length && key.endsWith(suffix)) return [label(key.slice(0, -suffix.length)), unit];
    }
    return [label(key), ''];
  }

  // Any scenario value as one line of text.
  function value(v) {
    if (v === null || v === undefined) return '\u2014';
    if (typeof v === 'boolean') return v ? 'Yes' : 'No';
    if (typeof v === 'number') return Number.isFinite(v) ? signed(v) : '\u2014';
    if (Array.isArray(v)) return v.map(value).join(', ');
    if (typeof v === 'object') return Object.entries(v).map(([k, x]) => label(k) + ': ' + value(x)).join('; ');
    return String(v);
  }

  // Keys an author marks as not for the crew, such as the answer to a 12-lead read.
  const HIDDEN_SUFFIX = '_hidden';
  const isHiddenKey = (k) => k.endsWith(HIDDEN_SUFFIX);

  // A scenario section (object of key → text, or a plain text) as [label, text] rows, without the
  // keys hidden from the crew. A single key that merely repeats the section's name is shown
  // without a label.
  function sectionRows(section, sectionKey) {
    if (section === null || section === undefined) return [];
    if (typeof section !== 'object' || Array.isArray(section)) {
      const text = value(section);
      return text.trim() === '' ? [] : [['', text]];
    }
    const keys = Object.keys(section).filter((k) => !isHiddenKey(k));
    const rows = keys.map((k) => [label(k), value(section[k])]);
    if (rows.length === 1 && keys[0] === sectionKey) rows[0][0] = '';
    return rows;
  }

  // The hidden keys of a section, for the proctor: [label, text] rows.
  function hiddenRows(section) {
    if (section === null || typeof section !== 'object' || Array.isArray(section)) return [];
    return Object.keys(section).filter(isHiddenKey)
      .map((k) => [label(k.slice(0, -HIDDEN_SUFFIX.length)), value(section[k])]);
  }

  // A log line and its entry → [stamp, the rest]: "[t+3m] text" with stamp "t+3m" gives
  // ["t+3m", "text"]; a line whose entry has no stamp gives ["", line].
  function splitStamp(line, entry) {
    const stamp = entry && typeof entry.stamp === 'string' ? entry.stamp : '';
    const head = '[' + stamp + ']';
    if (!stamp || !line.startsWith(head)) return ['', line];
    const rest = line.slice(head.length);
    return [stamp, rest.startsWith(' ') ? rest.slice(1) : rest];
  }

  // The class that colours each log line, by its entry's code.
  const LOG_KINDS = {
    notice: 'notice', apnea: 'alarm', poor_effort: 'alarm', pump_empty: 'alarm', push_refused: 'alarm',
    push_given: 'drug', pump_started: 'drug', pump_bolus_started: 'drug', pump_stopped: 'drug', pump_changed: 'drug',
    pump_dose_complete: 'drug', clearance_started: 'clearance', ecg_read: 'clearance', ecg_read_cleared: 'clearance',
    vitals_taken: 'vitals', override: 'override', care_assumed: 'care', care_transferred: 'care',
    transport_paused: 'care', transport_resumed: 'care',
  };

  // A class that colours a log line by what its entry ({code}) reports.
  function logKind(entry) {
    return (entry && LOG_KINDS[entry.code]) || '';
  }

export { MINUS, minute, whole, fixed1, num, dose, inputNum, delta, label, labName, value, sectionRows, hiddenRows, splitStamp, logKind };
