// The trend of charted vitals, drawn with uPlot. Redrawn only when the trend itself changes or the
// panel is resized; ticks add nothing to the trend, so a running clock costs the chart nothing.
'use strict';
(function (ns) {
  const { h, setText, setHidden } = ns.dom;
  const { whole } = ns.fmt;

  const SERIES = [
    { key: 'hr', label: 'HR', color: '#3BE37F' },
    { key: 'map', label: 'MAP', color: '#FF5F5F' },
    { key: 'spo2', label: 'SpO\u2082', color: '#2FD3F2' },
    { key: 'etco2', label: 'EtCO\u2082', color: '#F4D03F' },
    { key: 'rr', label: 'RR', color: '#E8EEF0', dash: [6, 5] },
  ];
  const AXIS = '#7F9298';
  const GRID = 'rgba(143, 163, 169, 0.12)';
  const FONT = '12px "DejaVu Sans", "Noto Sans", system-ui, sans-serif';

  class TrendChart {
    constructor(host, emptyNote, legend) {
      this.host = host;
      this.emptyNote = emptyNote;
      this.legend = legend;
      this.plot = null;
      this.lastKey = null;
      this.data = [[], ...SERIES.map(() => [])];
      this.sizeQueued = false;
      this.legendValues = this.buildLegend();
      this.available = typeof window.uPlot === 'function';
      if (!this.available) {
        host.classList.add('trend-unavailable');
        host.append(h('p', { text: 'Trend chart unavailable: the chart library is missing from the page\u2019s vendor folder.' }));
        return;
      }
      new ResizeObserver(() => this.queueResize()).observe(host);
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

    // trend: list of {sim_minute, hr, map, spo2, etco2, rr, ...}, oldest first.
    update(trend) {
      const points = Array.isArray(trend) ? trend : [];
      const key = JSON.stringify(points);
      if (key === this.lastKey) return;
      this.lastKey = key;

      const last = points[points.length - 1];
      SERIES.forEach((s, i) => setText(this.legendValues[i], last ? whole(last[s.key]) : '\u2014'));
      setHidden(this.emptyNote, points.length > 0);

      this.data = [points.map((p) => p.sim_minute), ...SERIES.map((s) => points.map((p) => num(p[s.key])))];
      if (!this.available) return;
      if (this.plot) this.plot.setData(this.data);
      else this.create();
    }

    create() {
      const { width, height } = this.size();
      if (width < 10 || height < 10) return;
      this.plot = new window.uPlot({
        width,
        height,
        legend: { show: false },
        cursor: { show: false },
        select: { show: false },
        scales: {
          x: { time: false, range: xRange },
          y: { range: yRange },
        },
        axes: [
          { stroke: AXIS, font: FONT, grid: { stroke: GRID, width: 1 }, ticks: { stroke: GRID, width: 1 },
            values: (u, ticks) => ticks.map((t) => 't+' + t), space: 60 },
          { stroke: AXIS, font: FONT, grid: { stroke: GRID, width: 1 }, ticks: { stroke: GRID, width: 1 }, size: 44 },
        ],
        series: [
          {},
          ...SERIES.map((s) => ({
            label: s.label,
            stroke: s.color,
            width: 2,
            dash: s.dash,
            points: { show: true, size: 7, width: 2, stroke: s.color, fill: '#0B0F10' },
          })),
        ],
      }, this.data, this.host);
    }

    size() {
      return { width: Math.floor(this.host.clientWidth), height: Math.floor(this.host.clientHeight) };
    }

    // Resizes are folded into one per frame.
    queueResize() {
      if (this.sizeQueued) return;
      this.sizeQueued = true;
      requestAnimationFrame(() => {
        this.sizeQueued = false;
        const s = this.size();
        if (!this.plot) { if (this.lastKey !== null) this.create(); return; }
        if (s.width >= 10 && s.height >= 10 && (s.width !== this.plot.width || s.height !== this.plot.height)) {
          this.plot.setSize(s);
        }
      });
    }
  }

  function num(v) {
    return typeof v === 'number' && Number.isFinite(v) ? v : null;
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

  // From zero, in steps of 20 above the highest value, so the lines keep their place between checks.
  function yRange(u, min, max) {
    const top = max === null || !Number.isFinite(max) ? 0 : max;
    return [0, Math.max(160, Math.ceil((top + 10) / 20) * 20)];
  }

  ns.TrendChart = TrendChart;
})(window.Tarnwell = window.Tarnwell || {});
