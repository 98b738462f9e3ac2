// The debrief after transfer: the whole run on one minute axis. On top what the monitor showed
// minute by minute, under it a lane of errors and near misses, one of alarm-limit excursions and
// one per kind of journal row (events fired and skipped, pumps, pushes, oxygen, the ventilator,
// pads and shocks, vitals checks, overrides) on the same axis; then the case's objectives as the
// self-tests' checker judges them, the excursions, the times to action, the errors, and the rows
// in full as a table. A white page that prints on its own, as the clearance sheet does, and is
// saved as one self-contained file only when the user asks.
import { uPlot } from './chart_library.js';
import { byId, cssColor, tokenColors, h, setText, setHidden } from './dom.js';
import { minute, num } from './format.js';
import { journalKinds } from './journal.js';
import * as debriefModel from './debrief_model.js';

  // Darker than the monitor's colours: the debrief is a white page and goes to paper.
  const SERIES = tokenColors([
    { key: 'hr', label: 'HR', token: '--paper-hr' },
    { key: 'map', label: 'MAP', token: '--paper-map' },
    { key: 'spo2', label: 'SpO\u2082', token: '--paper-spo2' },
    { key: 'etco2', label: 'EtCO\u2082', token: '--paper-etco2' },
    { key: 'rr', label: 'RR', token: '--paper-rr', dash: [6, 5] },
  ]);
  const FONT = '12px "DejaVu Sans", "Noto Sans", system-ui, sans-serif';

  const model = () => debriefModel;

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
        else {
          // An event's line is its title, a colon and what happened; the entry names the title.
          const title = String((r.params && r.params.title) || '');
          rows.push({ ...r, outcome: 'fired', title, text: title + ' \u2014 fired: ' + r.text.slice(title.length + 2) });
        }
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
    // journal: the run's Journal; context(): {title, patient, transferredAt, mask(text, row), limits,
    // call(name) → Promise of a bridge answer, save(name, html) → Promise of a saved path or null}.
    constructor(journal, context) {
      this.journal = journal;
      this.context = context;
      this.plot = null;
      this.objectives = null;
      this.dialog = byId('debrief');
      byId('debrief-print').addEventListener('click', () => window.print());
      byId('debrief-save').addEventListener('click', () => this.save());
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
      this.objectives = null;
      this.render();
      // It opens at the top of the sheet, however far down it was read last time.
      for (const el of this.dialog.querySelectorAll('.sheet')) el.scrollTop = 0;
      this.dialog.scrollTop = 0;
      byId('debrief-print').focus();
      this.loadObjectives();
    }

    // A new run: the last run's save is no news of this one.
    reset() {
      setText(byId('debrief-save-note'), '');
    }

    // The case's objectives, judged by the bridge over every record of the run.
    async loadObjectives() {
      const ctx = this.context();
      let answer = null;
      try {
        answer = ctx.call ? await ctx.call('get_objectives') : null;
      } catch (e) {
        answer = { objectives: [], problem: String(e && e.message ? e.message : e) };
      }
      this.objectives = answer || { objectives: [], problem: null };
      // The errors and times to action come with the objectives: the sheet is drawn again.
      if (this.dialog.open) this.render();
    }

    renderObjectives() {
      const o = this.objectives;
      const list = byId('debrief-objectives');
      const rows = o && Array.isArray(o.objectives) ? o.objectives : [];
      const ctx = this.context();
      list.replaceChildren(...rows.map((r) => h('li', { class: 'debrief-objective', dataset: { met: r.met ? 'yes' : 'no' } },
        h('span', { class: 'debrief-verdict', text: r.met ? '\u2713 Met' : '\u2717 Not met' }),
        h('span', { class: 'debrief-objective-what' },
          h('span', { class: 'debrief-objective-criterion', text: r.label || r.text }),
          r.label ? h('span', { class: 'debrief-objective-check', text: ' (' + r.text + ')' }) : null),
        h('span', { class: 'debrief-objective-when', text: r.met ? (typeof r.minute === 'number' ? 'at t+' + minute(r.minute) : '')
          : String(r.seen || '').replace(/\d+\.\d{2,}/g, (v) => num(Number(v), 1)) }))));
      const empty = byId('debrief-objectives-empty');
      setText(empty, o === null ? 'Checking the objectives\u2026' : o.problem ? 'The objectives cannot be checked: ' + o.problem
        : 'This case has no checkable objectives.');
      setHidden(empty, rows.length > 0);
    }

    render() {
      const ctx = this.context();
      const found = this.objectives && Array.isArray(this.objectives.errors) ? this.objectives.errors : [];
      const rows = debriefRows(this.journal).map((r) => ({ ...r, harm: model().harmOf(r, found) }));
      const harms = model().errorsOf(rows, found);
      const points = this.journal.monitorPoints();
      const end = Math.max(ctx.transferredAt || 0, ...rows.map((r) => r.minute), ...points.map((p) => p.sim_minute), 10);
      const limits = model().excursions(points, ctx.limits || {});
      const range = [0, Math.ceil(end)];
      setText(byId('debrief-sub'), [ctx.title, ctx.patient,
        typeof ctx.transferredAt === 'number' ? 'care transferred at t+' + minute(ctx.transferredAt) + ' min' : '']
        .filter(Boolean).join(' \u00B7 '));

      byId('debrief-rows').replaceChildren(...rows.map((r) => h('tr', { class: 'debrief-row' + (r.harm ? ' debrief-row-harm' : ''),
        dataset: r.harm ? { kind: r.kind, outcome: r.outcome || '', harm: r.harm } : { kind: r.kind, outcome: r.outcome || '' } },
        h('td', { class: 'debrief-at', text: 't+' + minute(r.minute) }),
        h('td', { class: 'debrief-kind', text: r.harm ? '\u26A0 Error \u00B7 ' + r.harm : kindName(r.kind) + (r.outcome ? ' \u00B7 ' + OUTCOME_TEXT[r.outcome] : '') }),
        h('td', { class: 'debrief-text', text: ctx.mask(r.text, r) }))));
      setHidden(byId('debrief-empty'), rows.length > 0);
      this.renderObjectives();
      this.renderTables(harms, limits, ctx);
      // The chart is sized once the tables below have taken their room.
      this.renderChart(points, range);
      this.renderLanes(rows, harms, limits, range);
    }

    // Excursions, times to action and errors, each a table of its own. The times to action and
    // the errors are the bridge's, as get_objectives answered them (none until it has).
    renderTables(harms, limits, ctx) {
      const m = model();
      const cell = (cls, text) => h('td', { class: cls, text });
      byId('debrief-limits').replaceChildren(...limits.map((x) => h('tr', { class: 'debrief-limit', dataset: { key: x.key, side: x.side } },
        cell('debrief-at', 't+' + minute(x.from)),
        cell('debrief-kind', x.name + ' ' + (x.side === 'low' ? 'low' : 'high')),
        cell('debrief-text', (x.side === 'low' ? 'Lowest ' : 'Highest ') + x.worst + ' ' + x.unit + ' against a limit of ' + x.limit +
          ' \u2014 for ' + minute(x.minutes) + ' min, to t+' + minute(x.to)))));
      setHidden(byId('debrief-limits-empty'), limits.length > 0);

      const acts = this.objectives && Array.isArray(this.objectives.actions) ? this.objectives.actions : [];
      const care = typeof this.journal.careAt === 'number' ? this.journal.careAt - this.journal.loadedAt : null;
      byId('debrief-actions').replaceChildren(
        h('tr', { class: 'debrief-action', dataset: { action: 'care' } },
          cell('debrief-at', 't+0'), cell('debrief-kind', 'Arrival to assuming care'),
          cell('debrief-text', care === null ? 'Care was never assumed.' : m.wallSpan(care) + ' at the bedside (wall clock)')),
        ...acts.map((a) => h('tr', { class: 'debrief-action' + (a.at === null ? ' debrief-action-missed' : ''), dataset: { action: a.name } },
          cell('debrief-at', 't+' + minute(a.from)),
          cell('debrief-kind', a.name),
          cell('debrief-text', a.what + ' \u2192 ' + (a.at === null ? 'no fitting action before transfer'
            : minute(a.minutes) + ' min (t+' + minute(a.at) + ')')))));

      byId('debrief-errors').replaceChildren(...harms.map((r) => h('tr', { class: 'debrief-error', dataset: { harm: r.harm } },
        cell('debrief-at', 't+' + minute(r.minute)), cell('debrief-kind', '\u26A0 ' + r.harm), cell('debrief-text', ctx.mask(r.text, r)))));
      setHidden(byId('debrief-errors-empty'), harms.length > 0);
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
      if (points.length === 0) return;
      if (typeof uPlot !== 'function') return;
      const width = Math.max(300, Math.floor(host.clientWidth));
      const data = [points.map((p) => p.sim_minute), ...SERIES.map((s) => points.map((p) => (typeof p[s.key] === 'number' ? p[s.key] : null)))];
      const top = Math.max(160, ...data.slice(1).flat().filter((v) => typeof v === 'number').map((v) => Math.ceil((v + 10) / 20) * 20));
      const [INK, GRID, PAPER] = [cssColor('--paper-ink-soft'), cssColor('--paper-grid'), cssColor('--paper')];
      this.plot = new uPlot({
        width, height: 220,
        legend: { show: false }, cursor: { show: false }, select: { show: false },
        scales: { x: { time: false, range: () => range }, y: { range: () => [0, top] } },
        axes: [
          { stroke: INK, font: FONT, grid: { stroke: GRID, width: 1 }, values: (u, ticks) => ticks.map((t) => 't+' + t), space: 60 },
          { stroke: INK, font: FONT, grid: { stroke: GRID, width: 1 }, size: 44 },
        ],
        hooks: { ready: [() => this.alignLanes()], setSize: [() => this.alignLanes()] },
        series: [{}, ...SERIES.map((s) => ({ label: s.label, stroke: s.color, width: 2, dash: s.dash,
          points: { show: points.length < 3, size: 6, width: 2, stroke: s.color, fill: PAPER } }))],
      }, data, host);
    }

    // One lane per kind that has rows, each mark at its minute on the chart's axis: a lane's
    // track is laid over the chart's drawing area (alignLanes), the marks sit in it by percent.
    // Errors come first, then the alarm-limit excursions as bars from their start to their end.
    renderLanes(rows, harms, limits, range) {
      const span = Math.max(1, range[1] - range[0]);
      const at = (m) => (Math.min(Math.max(m, range[0]), range[1]) - range[0]) / span * 100;
      const mark = (cls, m, title) => {
        const el = h('span', { class: cls, title });
        el.style.left = num(at(m), 3) + '%';
        return el;
      };
      const lane = (kind, name, marks) => h('div', { class: 'debrief-lane', dataset: { kind } },
        h('span', { class: 'debrief-lane-name', text: name }), h('div', { class: 'debrief-track' }, marks));
      const lanes = [];
      if (harms.length) {
        lanes.push(lane('harm', 'Errors and near misses', harms.map((r) => mark('debrief-mark debrief-mark-harm', r.minute, 't+' + minute(r.minute) + ' ' + r.harm))));
      }
      // One lane per value past its limits, low and high bars apart by colour.
      for (const key of [...new Set(limits.map((x) => x.key))]) {
        const mine = limits.filter((x) => x.key === key);
        lanes.push(lane('limits', mine[0].name + ' past its alarm limits', mine.map((x) => {
          const bar = mark('debrief-bar debrief-bar-' + x.side, x.from, 't+' + minute(x.from) + ' ' + x.name + ' ' + x.side + ' ' + x.worst);
          bar.style.width = num(Math.max(at(x.to) - at(x.from), 0.6), 3) + '%';
          return bar;
        })));
      }
      for (const [kind, name] of journalKinds) {
        const mine = rows.filter((r) => r.kind === kind && !r.harm);
        if (mine.length) lanes.push(lane(kind, name, mine.map((r) => mark('debrief-mark' + (r.outcome ? ' debrief-mark-' + r.outcome : ''), r.minute, 't+' + minute(r.minute) + ' ' + r.text))));
      }
      byId('debrief-lanes').replaceChildren(...lanes);
      this.alignLanes();
    }

    // Writes the debrief only when asked, where the user chooses (the window's save dialog, or
    // the browser's download).
    async save() {
      const ctx = this.context();
      const note = byId('debrief-save-note');
      const name = 'debrief-' + String(ctx.title || 'run').toLowerCase().replace(/[^a-z0-9]+/g, '-').replace(/^-|-$/g, '') + '.html';
      const html = standalone('Debrief \u2014 ' + (ctx.title || 'run'));
      let saved = null;
      try {
        saved = ctx.save ? await ctx.save(name, html) : null;
      } catch (e) {
        setText(note, 'Not saved: ' + String(e && e.message ? e.message : e));
        return;
      }
      setText(note, saved ? 'Saved: ' + saved : 'Not saved.');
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

  // The debrief as one self-contained HTML page: its styles inline, the chart as an image.
  function standalone(title) {
    const body = byId('debrief-body').cloneNode(true);
    const canvas = byId('debrief-chart').querySelector('canvas');
    const chart = body.querySelector('#debrief-chart');
    if (chart) chart.replaceChildren(...(canvas ? [h('img', { src: canvas.toDataURL('image/png'), alt: 'The monitor, minute by minute', style: 'width:100%' })] : []));
    let css = '';
    for (const sheet of document.styleSheets) {
      try { css += [...sheet.cssRules].map((r) => r.cssText).join('\n') + '\n'; } catch (e) { /* a sheet the page cannot read */ }
    }
    const esc = (t) => String(t).replace(/[&<>]/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;' }[c]));
    return '<!DOCTYPE html>\n<html lang="en"><head><meta charset="utf-8"><title>' + esc(title) + '</title><style>' + css +
      '\nbody{background:var(--paper);margin:24px;}</style></head><body class="debrief-saved">' + body.outerHTML + '</body></html>\n';
  }

  const KIND_LABEL = {
    event: 'Event', pump: 'Pump', push: 'Push', oxygen: 'Oxygen', vent: 'Ventilator', therapy: 'Pads, pacing, shock',
    vitals: 'Vitals check', override: 'Proctor override', dose: 'Dose alert overridden', alarm: 'Breathing alarm',
    care: 'Care',
  };
  const kindName = (kind) => KIND_LABEL[kind] || kind;

export { DebriefView, debriefRows };
