// A case's 12-lead drawn as the crew would be handed it: the standard 3×4 layout (each column
// 2.5 s of the same ten seconds) with a lead II rhythm strip, at 25 mm/s and 10 mm/mV on
// millimetre paper, from the morphology the case describes in `ecg_12lead.tracing` (rate, rhythm,
// axis, intervals, ST and T per lead, extra findings; docs/scenarios.md). The read stays the
// proctor's: the page shows the tracing, never the words. Drawn as SVG in millimetres, so it
// scales to any size and prints sharp. waveOf is pure, for tests.
  const LEADS = ['I', 'II', 'III', 'aVR', 'aVL', 'aVF', 'V1', 'V2', 'V3', 'V4', 'V5', 'V6'];
  const LAYOUT = [['I', 'aVR', 'V1', 'V4'], ['II', 'aVL', 'V2', 'V5'], ['III', 'aVF', 'V3', 'V6']];
  const RHYTHMS = ['sinus', 'afib', 'flutter', 'svt', 'vt', 'vf'];
  const FINDINGS = ['rbbb', 'lbbb', 'lvh', 'peaked_t', 'flat_p', 'capture_beat'];
  // Frontal-plane angle of each limb lead, degrees.
  const LIMB_ANGLE = { I: 0, II: 60, III: 120, aVR: -150, aVL: -30, aVF: 90 };
  // The usual precordial QRS: r and S in mV, V1 to V6.
  const PRECORDIAL = { V1: [0.2, 1.0], V2: [0.4, 1.3], V3: [0.8, 0.8], V4: [1.3, 0.5], V5: [1.4, 0.3], V6: [1.1, 0.2] };

  const HZ = 250;           // samples a second
  const SECONDS = 10;       // what the tracing records
  const MM_PER_S = 25;
  const MM_PER_MV = 10;
  const ROW_MM = 32;        // height of one row of the layout

  // A small seeded random source: the same case always draws the same tracing.
  function seeded(seed) {
    let a = seed >>> 0;
    return () => {
      a = (a + 0x6D2B79F5) >>> 0;
      let t = a;
      t = Math.imul(t ^ (t >>> 15), t | 1);
      t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
      return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
    };
  }

  const num = (v, dflt) => (typeof v === 'number' && Number.isFinite(v) ? v : dflt);
  const gauss = (t, c, w, a) => a * Math.exp(-0.5 * ((t - c) / w) ** 2);

  // The tracing's settings with their defaults.
  function settingsOf(tr) {
    const rhythm = RHYTHMS.includes(tr.rhythm) ? tr.rhythm : 'sinus';
    const findings = new Set(Array.isArray(tr.findings) ? tr.findings.filter((f) => FINDINGS.includes(f)) : []);
    const wide = rhythm === 'vt' || findings.has('rbbb') || findings.has('lbbb');
    const qrs = num(tr.qrs_ms, wide ? (rhythm === 'vt' ? 170 : 130) : 90) / 1000;
    const rate = num(tr.rate, rhythm === 'svt' ? 180 : rhythm === 'vt' ? 170 : rhythm === 'flutter' ? 150 : 75);
    const rr = 60 / Math.max(20, Math.min(rate, 300));
    // QT shortens with the rate (Bazett on a QTc of 420 ms unless given).
    const qt = num(tr.qt_ms, 420 * Math.sqrt(rr)) / 1000;
    return {
      rhythm, findings, qrs, rate, rr, qt,
      pr: num(tr.pr_ms, 160) / 1000,
      axis: num(tr.axis, rhythm === 'vt' ? -150 : 60),
      pScale: num(tr.p_scale, findings.has('flat_p') ? 0.3 : 1),
      tScale: num(tr.t_scale, findings.has('peaked_t') ? 2.6 : 1),
      leads: tr.leads && typeof tr.leads === 'object' ? tr.leads : {},
      seed: num(tr.seed, 7),
    };
  }

  // The shape of one beat in one lead: {p, q, r, s, rPrime, st (mV), t (mV)}.
  function beatShape(lead, s) {
    let q = 0, r, sw, rPrime = 0, p;
    if (lead in LIMB_ANGLE) {
      const c = Math.cos(((s.axis - LIMB_ANGLE[lead]) * Math.PI) / 180);
      r = 0.15 + Math.max(0, c) * 1.1;
      sw = 0.1 + Math.max(0, -c) * 0.9;
      if (c > 0.5) q = 0.08;
      p = 0.15 * Math.cos(((60 - LIMB_ANGLE[lead]) * Math.PI) / 180);
    } else {
      [r, sw] = PRECORDIAL[lead];
      if (lead === 'V5' || lead === 'V6') q = 0.08;
      p = lead === 'V1' ? 0.06 : 0.1;
    }
    if (s.findings.has('lvh')) {
      if (lead === 'V1' || lead === 'V2') sw *= 2.2;
      if (lead === 'V5' || lead === 'V6' || lead === 'aVL') r *= 2.0;
    }
    if (s.findings.has('rbbb')) {
      if (lead === 'V1' || lead === 'V2') { rPrime = 0.9; sw *= 0.5; }
      if (lead === 'I' || lead === 'V5' || lead === 'V6') sw = Math.max(sw, 0.45);
    }
    if (s.findings.has('lbbb')) {
      if (lead === 'V1' || lead === 'V2' || lead === 'V3') { r = 0.1; sw = 1.8; }
      if (lead === 'I' || lead === 'aVL' || lead === 'V5' || lead === 'V6') { q = 0; r = 1.4; sw = 0; }
    }
    if (s.rhythm === 'vt') { r *= 1.4; sw *= 1.4; q = 0; }
    const net = r + rPrime - sw - q;
    // Repolarisation follows a narrow QRS and opposes a wide one.
    let t = (s.qrs >= 0.12 ? -1 : 1) * Math.sign(net || 1) * Math.min(0.45, 0.12 + Math.abs(net) * 0.25);
    if (lead === 'V2' || lead === 'V3') t = s.qrs >= 0.12 ? t : Math.abs(t) + 0.1;
    t *= s.tScale;
    const own = s.leads[lead] && typeof s.leads[lead] === 'object' ? s.leads[lead] : {};
    return {
      p: p * s.pScale,
      q: num(own.q, q), r: num(own.r, r), s: num(own.s, sw), rPrime,
      st: num(own.st, 0) / MM_PER_MV,
      t: num(own.t, t),
    };
  }

  // One beat's voltage at `dt` seconds after its QRS onset; `w` the QRS width, `withP` whether a
  // P wave leads it.
  function beatAt(b, dt, s, w, withP) {
    let v = 0;
    if (withP) v += gauss(dt, -s.pr + 0.05, 0.022, b.p);
    v += gauss(dt, w * 0.12, w * 0.07, -b.q);
    v += gauss(dt, w * (b.rPrime ? 0.3 : 0.42), w * 0.13, b.r);
    v += gauss(dt, w * (b.rPrime ? 0.55 : 0.75), w * 0.12, -b.s);
    if (b.rPrime) v += gauss(dt, w * 0.82, w * 0.1, b.rPrime);
    // The ST segment holds its offset from the J point and eases out as the T wave ends.
    const jt = s.qt - w;
    if (b.st && dt > w * 0.9 && dt < s.qt + 0.08) {
      const rise = Math.min(1, (dt - w * 0.9) / (w * 0.15));
      const fall = dt > s.qt - 0.04 ? Math.max(0, 1 - (dt - (s.qt - 0.04)) / 0.12) : 1;
      v += b.st * rise * fall;
    }
    v += gauss(dt, w + jt * 0.62, jt * (s.tScale > 1.5 ? 0.11 : 0.17), b.t);
    return v;
  }

  // Beat onsets over the recording: [{at, wide}] in seconds.
  function beats(s, rand) {
    const out = [];
    let at = 0.25 + rand() * 0.3;
    let n = 0;
    while (at < SECONDS + 0.5) {
      const capture = s.findings.has('capture_beat') && s.rhythm === 'vt' && n === 9;
      out.push({ at, capture });
      const jitter = s.rhythm === 'afib' ? 0.55 + rand() * 0.9 : 1;
      at += s.rr * jitter * (capture ? 1.15 : 1);
      n += 1;
    }
    return out;
  }

  // The whole recording of every lead: {lead: Float32Array of SECONDS*HZ samples in mV}.
  function waveOf(tracing) {
    const s = settingsOf(tracing || {});
    const rand = seeded(s.seed);
    const list = s.rhythm === 'vf' ? [] : beats(s, rand);
    const n = SECONDS * HZ;
    const out = {};
    // Fibrillation and flutter: what the atria (or in VF the ventricles) do between the beats.
    const phase = [rand(), rand(), rand()].map((x) => x * Math.PI * 2);
    for (const lead of LEADS) {
      const shape = beatShape(lead, s);
      const narrow = { ...shape, r: shape.r * 0.7, s: shape.s * 0.6, t: -shape.t * 0.6, rPrime: 0 };
      const gain = lead in LIMB_ANGLE ? Math.abs(Math.cos(((60 - LIMB_ANGLE[lead]) * Math.PI) / 180)) + 0.3 : 0.8;
      const y = new Float32Array(n);
      for (let i = 0; i < n; i++) {
        const t = i / HZ;
        let v = 0;
        if (s.rhythm === 'vf') {
          const env = 0.6 + 0.4 * Math.sin(2 * Math.PI * 0.35 * t + phase[0]);
          v = env * gain * (0.45 * Math.sin(2 * Math.PI * 5.1 * t + phase[1]) + 0.3 * Math.sin(2 * Math.PI * 3.3 * t + phase[2]) +
            0.15 * Math.sin(2 * Math.PI * 7.4 * t));
        } else {
          if (s.rhythm === 'afib') v += 0.04 * gain * (Math.sin(2 * Math.PI * 6.3 * t + phase[0]) + 0.7 * Math.sin(2 * Math.PI * 8.9 * t + phase[1]));
          if (s.rhythm === 'flutter') {
            // Sawtooth F waves at 300/min, negative in the inferior leads.
            const f = (t * 5) % 1;
            v += -0.2 * gain * ((f < 0.8 ? f / 0.8 : 1 - (f - 0.8) / 0.2) - 0.5);
          }
          for (const b of list) {
            const dt = t - b.at;
            if (dt < -0.35 || dt > 0.7) continue;
            const w = b.capture ? 0.09 : s.qrs;
            const withP = s.rhythm === 'sinus' || b.capture;
            v += beatAt(b.capture ? narrow : shape, dt, b.capture ? { ...s, qt: 0.34 } : s, w, withP);
          }
        }
        y[i] = v;
      }
      out[lead] = y;
    }
    return out;
  }

  // ---- Drawing ----

  const SVGNS = 'http://www.w3.org/2000/svg';
  function el(name, attrs, ...children) {
    const e = document.createElementNS(SVGNS, name);
    for (const [k, v] of Object.entries(attrs || {})) e.setAttribute(k, String(v));
    for (const c of children) if (c) e.append(c);
    return e;
  }

  // Points of a polyline in mm: `y` from sample `from` for `count` samples, baseline at `base`.
  function path(y, from, count, x0, base) {
    const pts = [];
    for (let i = 0; i < count; i++) {
      const v = y[Math.min(from + i, y.length - 1)];
      pts.push((x0 + (i / HZ) * MM_PER_S).toFixed(2) + ',' + (base - v * MM_PER_MV).toFixed(2));
    }
    return pts.join(' ');
  }

  // The 12-lead as an SVG element, `label` its accessible name.
  function render(tracing, label) {
    const wave = waveOf(tracing);
    const cal = 5;                 // mm: the 1 mV calibration pulse, 0.2 s wide
    const width = cal + SECONDS * MM_PER_S + 2;
    const height = ROW_MM * 4 + 4;
    const svg = el('svg', { viewBox: `0 0 ${width} ${height}`, class: 'twelve-lead', role: 'img', 'aria-label': label,
      preserveAspectRatio: 'xMidYMid meet' });
    svg.append(el('title', null, document.createTextNode(label)));
    // Millimetre paper: fine lines every mm, heavy every 5 mm.
    const grid = el('g', { class: 'tl-grid' });
    const minor = [];
    const major = [];
    for (let x = 0; x <= width + 0.01; x += 1) (Math.round(x) % 5 === 0 ? major : minor).push(`M${x} 0V${height}`);
    for (let y = 0; y <= height + 0.01; y += 1) (Math.round(y) % 5 === 0 ? major : minor).push(`M0 ${y}H${width}`);
    grid.append(el('rect', { x: 0, y: 0, width, height, class: 'tl-paper' }),
      el('path', { d: minor.join(''), class: 'tl-minor' }), el('path', { d: major.join(''), class: 'tl-major' }));
    svg.append(grid);
    const trace = el('g', { class: 'tl-trace' });
    const colSamples = 2.5 * HZ;
    for (let row = 0; row < 4; row++) {
      const base = row * ROW_MM + ROW_MM * 0.62;
      trace.append(el('path', { d: `M0 ${base}H1.5V${base - MM_PER_MV}H${1.5 + 0.2 * MM_PER_S}V${base}H${cal}`, class: 'tl-cal' }));
      const leads = row < 3 ? LAYOUT[row] : null;
      if (leads) {
        leads.forEach((lead, col) => {
          const x0 = cal + col * 2.5 * MM_PER_S;
          trace.append(el('polyline', { points: path(wave[lead], col * colSamples, colSamples, x0, base), class: 'tl-wave', 'data-lead': lead }));
          if (col > 0) trace.append(el('path', { d: `M${x0} ${base - 4}V${base + 4}`, class: 'tl-divider' }));
          const text = el('text', { x: x0 + 1.2, y: row * ROW_MM + 5, class: 'tl-lead' });
          text.textContent = lead;
          trace.append(text);
        });
      } else {
        trace.append(el('polyline', { points: path(wave.II, 0, SECONDS * HZ, cal, base), class: 'tl-wave' }));
        const text = el('text', { x: cal + 1.2, y: row * ROW_MM + 5, class: 'tl-lead' });
        text.textContent = 'II';
        trace.append(text);
      }
    }
    const foot = el('text', { x: width - 2, y: height - 1.5, class: 'tl-foot', 'text-anchor': 'end' });
    foot.textContent = '25 mm/s \u00B7 10 mm/mV';
    trace.append(foot);
    svg.append(trace);
    return svg;
  }

  // The section as the crew sees it: with a tracing, the drawing alone (the words are the
  // proctor's); without one, null, and the section's lines stand as they are.
  function tracingOf(section) {
    if (!section || typeof section !== 'object' || Array.isArray(section)) return null;
    const t = section.tracing;
    return t && typeof t === 'object' && !Array.isArray(t) ? t : null;
  }

  // The briefing's tracing and its enlarged view.
  const view = {
    tracing: null,
    wired: false,
    show(tracing) {
      const host = document.getElementById('b-ecg-tracing');
      if (!host) return;
      this.wire();
      this.tracing = tracing;
      host.replaceChildren(...(tracing ? [render(tracing, '12-lead ECG')] : []));
      host.hidden = !tracing;
      document.getElementById('b-ecg-enlarge').hidden = !tracing;
    },
    wire() {
      if (this.wired) return;
      this.wired = true;
      const dialog = document.getElementById('twelve-lead');
      document.getElementById('b-ecg-enlarge').addEventListener('click', () => {
        if (!this.tracing || dialog.open) return;
        document.getElementById('twelve-lead-body').replaceChildren(render(this.tracing, '12-lead ECG, enlarged'));
        dialog.showModal();
        document.getElementById('twelve-lead-close').focus();
      });
      document.getElementById('twelve-lead-close').addEventListener('click', () => dialog.close());
      dialog.addEventListener('close', () => document.getElementById('b-ecg-enlarge').focus());
    },
  };

export { render, waveOf, tracingOf, LEADS, RHYTHMS, FINDINGS, HZ, SECONDS, view as twelveLeadView };
