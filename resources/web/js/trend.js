// The trend of charted vitals, drawn with uPlot as small multiples: one lane per vital, side by side,
// each on its own scale and all over the same minutes, so a small change is a visible slope and no
// line hides another. Redrawn only when the trend itself changes or a lane is resized; ticks add
// nothing to the trend, so a running clock costs the chart nothing.
import { uPlot } from './chart_library.js';
import { h, setText, setHidden, cssColor, tokenColors } from './dom.js';
import { whole, minute } from './format.js';

  // Each lane scales to its own values, never narrower than a span in which a change a crew cares
  // about is a visible slope, in whole steps so the labels stay round. Before any value it shows a
  // usual band.
  const SERIES = tokenColors([
    { key: 'hr', label: 'HR', unit: 'bpm', token: '--hr', band: [60, 120], span: 40, step: 10 },
    { key: 'map', label: 'MAP', unit: 'mmHg', token: '--bp', band: [50, 100], span: 30, step: 10 },
    { key: 'spo2', label: 'SpO\u2082', unit: '%', token: '--spo2', band: [88, 100], span: 10, step: 2, ceiling: 100 },
    { key: 'etco2', label: 'EtCO\u2082', unit: 'mmHg', token: '--etco2', band: [25, 50], span: 20, step: 5 },
    { key: 'rr', label: 'RR', unit: '/min', token: '--rr', band: [10, 30], span: 16, step: 4, dash: [6, 5] },
  ]);
  const FONT = '11px "DejaVu Sans", "Noto Sans", system-ui, sans-serif';
  // Axis room: short ticks, then the labels, which must not run past the canvas.
  const Y_AXIS_PX = 34;
  const X_AXIS_PX = 24;
  const TICK_PX = 4;

  class TrendChart {
    // host: where the lanes go; emptyNote: shown while nothing is charted; legend: the list of
    // latest values.
    constructor(host, emptyNote, legend) {
      this.host = host;
      this.emptyNote = emptyNote;
      this.legend = legend;
      this.lastKey = null;
      this.xs = [];
      this.sizeQueued = false;
      this.legendValues = this.buildLegend();
      this.available = typeof uPlot === 'function';
      if (!this.available) {
        host.classList.add('trend-unavailable');
        host.append(h('p', { text: 'Trend chart unavailable: the chart library is missing from the page\u2019s vendor folder.' }));
        return;
      }
      this.lanes = SERIES.map((s) => this.buildLane(s));
      host.classList.add('trend-lanes');
      host.replaceChildren(...this.lanes.map((l) => l.el));
      const observer = new ResizeObserver(() => this.queueResize());
      for (const l of this.lanes) observer.observe(l.plotHost);
    }

    buildLegend() {
      const values = [];
      this.legend.replaceChildren(...SERIES.map((s) => {
        const v = h('span', { class: 'legend-value', text: '\u2014' });
        values.push(v);
        const swatch = h('span', { class: 'legend-swatch' + (s.dash ? ' legend-swatch-dashed' : '') });
        swatch.style.color = s.color;
        return h('li', { class: 'legend-item' }, swatch, h('span', { class: 'legend-name', text: s.label }), v);
      }));
      return values;
    }

    buildLane(s) {
      const plotHost = h('div', { class: 'trend-plot' });
      const el = h('div', { class: 'trend-lane', role: 'img', dataset: { vital: s.key } },
        h('div', { class: 'trend-lane-name', 'aria-hidden': 'true' },
          h('span', { class: 'trend-lane-label', text: s.label }), h('span', { class: 'trend-lane-unit', text: s.unit })),
        plotHost);
      el.style.setProperty('--c', s.color);
      return { s, el, plotHost, plot: null, ys: [] };
    }

    // trend: list of {sim_minute, hr, map, spo2, etco2, rr, ...}, oldest first.
    update(trend) {
      const points = Array.isArray(trend) ? trend : [];
      const key = JSON.stringify(points);
      if (key === this.lastKey) return;
      this.lastKey = key;

      const last = points[points.length - 1];
      SERIES.forEach((s, i) => setText(this.legendValues[i], last ? whole(last[s.key]) : '\u2014'));
      setHidden(this.emptyNote, points.length > 0);
      if (!this.available) return;

      this.xs = points.map((p) => p.sim_minute);
      for (const l of this.lanes) {
        l.ys = points.map((p) => num(p[l.s.key]));
        l.el.setAttribute('aria-label', laneSummary(l.s, points));
        if (l.plot) l.plot.setData([this.xs, l.ys]);
        else this.create(l);
      }
    }

    create(l) {
      const { width, height } = size(l.plotHost);
      if (width < 10 || height < 10) return;
      const { s } = l;
      const [AXIS, GRID, BG] = [cssColor('--muted'), cssColor('--chart-grid'), cssColor('--bg')];
      const axisLine = { stroke: GRID, width: 1 };
      const tick = { stroke: GRID, width: 1, size: TICK_PX };
      l.plot = new uPlot({
        width,
        height,
        padding: [7, 14, 0, 0],
        legend: { show: false },
        cursor: { show: false },
        select: { show: false },
        scales: {
          x: { time: false, range: xRange },
          y: { range: (u, min, max) => yRange(s, min, max) },
        },
        axes: [
          { stroke: AXIS, font: FONT, grid: axisLine, ticks: tick, gap: 3, size: X_AXIS_PX, space: 44,
            values: (u, ticks) => ticks.map((t) => 't+' + t) },
          { stroke: AXIS, font: FONT, grid: axisLine, ticks: tick, gap: 3, size: Y_AXIS_PX, splits: (u, i, min, max) => ySplits(s, u, min, max) },
        ],
        series: [
          {},
          {
            label: s.label,
            stroke: s.color,
            width: 2,
            dash: s.dash,
            points: { show: true, size: 6, width: 2, stroke: s.color, fill: BG },
          },
        ],
      }, [this.xs, l.ys], l.plotHost);
    }

    // Resizes are folded into one per frame.
    queueResize() {
      if (this.sizeQueued) return;
      this.sizeQueued = true;
      requestAnimationFrame(() => {
        this.sizeQueued = false;
        for (const l of this.lanes) {
          const sz = size(l.plotHost);
          if (!l.plot) {
            if (this.lastKey !== null) this.create(l);
          } else if (sz.width >= 10 && sz.height >= 10 && (sz.width !== l.plot.width || sz.height !== l.plot.height)) {
            l.plot.setSize(sz);
          }
        }
      });
    }
  }

  function size(el) {
    return { width: Math.floor(el.clientWidth), height: Math.floor(el.clientHeight) };
  }

  function num(v) {
    return typeof v === 'number' && Number.isFinite(v) ? v : null;
  }

  // What a lane shows, for those who cannot see it: "HR 118 to 96 bpm, t+2 to t+12".
  function laneSummary(s, points) {
    const seen = points.filter((p) => num(p[s.key]) !== null);
    if (seen.length === 0) return s.label + ' trend: nothing charted';
    const first = seen[0];
    const last = seen[seen.length - 1];
    if (seen.length === 1) return `${s.label} trend: ${whole(first[s.key])} ${s.unit} at t+${minute(first.sim_minute)}`;
    return `${s.label} trend: ${whole(first[s.key])} to ${whole(last[s.key])} ${s.unit}, ` +
      `t+${minute(first.sim_minute)} to t+${minute(last.sim_minute)}`;
  }

  // At least ten minutes wide, starting at the first charted minute. Taken from the data itself:
  // uPlot widens a single minute to 0..100 before it asks.
  function xRange(u) {
    const xs = u.data[0];
    if (!xs || xs.length === 0) return [0, 10];
    const lo = Math.max(0, Math.floor(xs[0]) - 1);
    const hi = Math.max(lo + 10, Math.ceil(xs[xs.length - 1]) + 2);
    return [lo, hi];
  }

  // The values' own range with a little room, at least the vital's span wide, on whole steps and
  // within what the vital can read (never below zero, SpO2 never above 100).
  function yRange(s, min, max) {
    if (min === null || max === null || !Number.isFinite(min) || !Number.isFinite(max)) return s.band.slice();
    const pad = s.step / 2;
    const span = Math.max(s.span, max - min + 2 * pad);
    const mid = (min + max) / 2;
    let lo = Math.floor((mid - span / 2) / s.step) * s.step;
    let hi = Math.ceil((mid + span / 2) / s.step) * s.step;
    if (s.ceiling !== undefined && hi > s.ceiling) {
      lo -= hi - s.ceiling;
      hi = s.ceiling;
    }
    if (lo < 0) {
      hi -= lo;
      lo = 0;
    }
    return [lo, hi];
  }

  // The range's ends and, where the lane is tall enough, a round value near its middle: two or
  // three readable labels.
  function ySplits(s, u, min, max) {
    const tall = u.bbox.height / (window.devicePixelRatio || 1) >= 70;
    const mid = Math.round((min + max) / 2 / s.step) * s.step;
    return tall && mid > min && mid < max ? [min, mid, max] : [min, max];
  }

export { yRange, laneSummary, SERIES, TrendChart };
