// The debrief after transfer: the whole run on one minute axis. On top the charted trend, under
// it one lane per kind of journal row (events fired and skipped, pumps, pushes, oxygen, the
// ventilator, pads and shocks, vitals checks, overrides) on the same axis, and the rows in full
// as a table. A white page that prints on its own, as the clearance sheet does.
'use strict';
(function (ns) {
  const { byId, h, setText, setHidden } = ns.dom;
  const { minute, num } = ns.fmt;

  // Darker than the monitor's colours: the debrief is a white page and goes to paper.
  const SERIES = [
    { key: 'hr', label: 'HR', color: '#11703A' },
    { key: 'map', label: 'MAP', color: '#B3261E' },
    { key: 'spo2', label: 'SpO\u2082', color: '#0B5F8A' },
    { key: 'etco2', label: 'EtCO\u2082', color: '#7A5C00' },
    { key: 'rr', label: 'RR', color: '#333333', dash: [6, 5] },
  ];
  const FONT = '12px "DejaVu Sans", "Noto Sans", system-ui, sans-serif';

  const OUTCOME_TEXT = { fired: 'Fired', skipped: 'Skipped', unreached: 'Not reached' };

  // The rows the debrief shows, oldest first. Proctor-log lines other than skips repeat what the
  // crew log says; of what the page sent, only what no log told (ventilator changes, a drug hung
  // on a pump, dose alerts overridden) is shown.
  function debriefRows(journal) {
    const rows = [];
    for (const r of journal.rows) {
      if (r.source === 'proctor' && r.kind !== 'event') continue;
      if (r.source === 'page' && !r.unlogged) continue;
      if (r.kind === 'event') {
        if (r.outcome === 'skipped') rows.push({ ...r, outcome: 'skipped', text: r.title + ' \u2014 skipped: ' + r.reason });
        else rows.push({ ...r, outcome: 'fired', text: r.text.replace(/^(.*?): /s, '$1 \u2014 fired: ') });
      } else {
        rows.push(r);
      }
    }
    for (const e of journal.events) {
      if (e && !e.triggered) {
        rows.push({ seq: Infinity, minute: Number(e.at_minute) || 0, source: 'case', kind: 'event', outcome: 'unreached',
          text: String(e.title || 'Event') + ' \u2014 not reached before transfer' });
      }
    }
    return rows.sort((a, b) => a.minute - b.minute || a.seq - b.seq);
  }

  class DebriefView {
    // journal: the run's Journal; context(): {title, patient, transferredAt, mask(text)}.
    constructor(journal, context) {
      this.journal = journal;
      this.context = context;
      this.plot = null;
      this.dialog = byId('debrief');
      byId('debrief-print').addEventListener('click', () => window.print());
      byId('debrief-close').addEventListener('click', () => this.dialog.close());
      this.dialog.addEventListener('close', () => {
        document.documentElement.classList.remove('debrief-open');
        if (this.plot) { this.plot.destroy(); this.plot = null; }
        if (this.returnFocus && document.contains(this.returnFocus)) this.returnFocus.focus();
        this.returnFocus = null;
      });
      // A window resized under an open debrief draws the chart again at its new width.
      window.addEventListener('resize', () => { if (this.dialog.open) this.render(); });
    }

    open() {
      if (this.dialog.open) return;
      this.returnFocus = document.activeElement instanceof HTMLElement ? document.activeElement : null;
      document.documentElement.classList.add('debrief-open');
      this.dialog.showModal();
      this.render();
      byId('debrief-print').focus();
    }

    render() {
      const ctx = this.context();
      const rows = debriefRows(this.journal);
      const points = this.journal.trendPoints();
      const end = Math.max(ctx.transferredAt || 0, ...rows.map((r) => r.minute), ...points.map((p) => p.sim_minute), 10);
      const range = [0, Math.ceil(end)];
      setText(byId('debrief-sub'), [ctx.title, ctx.patient,
        typeof ctx.transferredAt === 'number' ? 'care transferred at t+' + minute(ctx.transferredAt) + ' min' : '']
        .filter(Boolean).join(' \u00B7 '));

      byId('debrief-rows').replaceChildren(...rows.map((r) => h('tr', { class: 'debrief-row', dataset: { kind: r.kind, outcome: r.outcome || '' } },
        h('td', { class: 'debrief-at', text: 't+' + minute(r.minute) }),
        h('td', { class: 'debrief-kind', text: kindName(r.kind) + (r.outcome ? ' \u00B7 ' + OUTCOME_TEXT[r.outcome] : '') }),
        h('td', { class: 'debrief-text', text: ctx.mask(r.text) }))));
      setHidden(byId('debrief-empty'), rows.length > 0);
      // The chart is sized once the table below has taken its room.
      this.renderChart(points, range);
      this.renderLanes(rows, range);
    }

    renderChart(points, range) {
      const host = byId('debrief-chart');
      if (this.plot) { this.plot.destroy(); this.plot = null; }
      host.replaceChildren();
      byId('debrief-legend').replaceChildren(...SERIES.map((s) => {
        const sw = h('span', { class: 'legend-swatch' + (s.dash ? ' legend-swatch-dashed' : '') });
        sw.style.color = s.color;
        return h('li', { class: 'legend-item' }, sw, h('span', { class: 'legend-name', text: s.label }));
      }));
      setHidden(byId('debrief-chart-empty'), points.length > 0);
      if (typeof window.uPlot !== 'function') return;
      const width = Math.max(300, Math.floor(host.clientWidth));
      const data = [points.map((p) => p.sim_minute), ...SERIES.map((s) => points.map((p) => (typeof p[s.key] === 'number' ? p[s.key] : null)))];
      const top = Math.max(160, ...data.slice(1).flat().filter((v) => typeof v === 'number').map((v) => Math.ceil((v + 10) / 20) * 20));
      this.plot = new window.uPlot({
        width, height: 220,
        legend: { show: false }, cursor: { show: false }, select: { show: false },
        scales: { x: { time: false, range: () => range }, y: { range: () => [0, top] } },
        axes: [
          { stroke: '#333333', font: FONT, grid: { stroke: '#E2E2E2', width: 1 }, values: (u, ticks) => ticks.map((t) => 't+' + t), space: 60 },
          { stroke: '#333333', font: FONT, grid: { stroke: '#E2E2E2', width: 1 }, size: 44 },
        ],
        hooks: { ready: [() => this.alignLanes()], setSize: [() => this.alignLanes()] },
        series: [{}, ...SERIES.map((s) => ({ label: s.label, stroke: s.color, width: 2, dash: s.dash,
          points: { show: true, size: 6, width: 2, stroke: s.color, fill: '#FFFFFF' } }))],
      }, data, host);
    }

    // One lane per kind that has rows, each mark at its minute on the chart's axis: a lane's
    // track is laid over the chart's drawing area (alignLanes), the marks sit in it by percent.
    renderLanes(rows, range) {
      const span = Math.max(1, range[1] - range[0]);
      const at = (m) => (Math.min(Math.max(m, range[0]), range[1]) - range[0]) / span * 100;
      byId('debrief-lanes').replaceChildren(...ns.journalKinds.filter(([kind]) => rows.some((r) => r.kind === kind)).map(([kind, name]) =>
        h('div', { class: 'debrief-lane', dataset: { kind } },
          h('span', { class: 'debrief-lane-name', text: name }),
          h('div', { class: 'debrief-track' }, rows.filter((r) => r.kind === kind).map((r) => {
            const mark = h('span', { class: 'debrief-mark' + (r.outcome ? ' debrief-mark-' + r.outcome : ''), title: 't+' + minute(r.minute) + ' ' + r.text });
            mark.style.left = num(at(r.minute), 3) + '%';
            return mark;
          })))));
      this.alignLanes();
    }

    // In percent of the lanes' width, which is the chart's: on paper the chart is scaled to the
    // page's width and the lanes follow it.
    alignLanes() {
      const lanes = byId('debrief-lanes');
      const box = lanes.getBoundingClientRect();
      const over = this.plot ? this.plot.over.getBoundingClientRect() : null;
      if (!over || box.width <= 0) return;
      for (const t of lanes.querySelectorAll('.debrief-track')) {
        t.style.left = num((over.left - box.left) / box.width * 100, 3) + '%';
        t.style.width = num(over.width / box.width * 100, 3) + '%';
      }
    }
  }

  const KIND_LABEL = {
    event: 'Event', pump: 'Pump', push: 'Push', oxygen: 'Oxygen', vent: 'Ventilator', therapy: 'Pads, pacing, shock',
    vitals: 'Vitals check', override: 'Proctor override', dose: 'Dose alert overridden', alarm: 'Breathing alarm',
    care: 'Care',
  };
  const kindName = (kind) => KIND_LABEL[kind] || kind;

  ns.DebriefView = DebriefView;
  ns.debriefRows = debriefRows;
})(window.Tarnwell = window.Tarnwell || {});
