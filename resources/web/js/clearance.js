// A clearance check on the page: who is being checked, the medic's 12-lead read (recorded with
// record_ecg_read) and, after transfer, the result sheet as a page that prints on its own. The
// page keeps nothing: the sheet exists only in the record and on paper.
import { byId, h, setText, setHidden, setDisabled, setData, setPressed } from './dom.js';
import { minute } from './format.js';

  const readLabel = (view, id) => {
    const r = (Array.isArray(view.reads) ? view.reads : []).find((x) => x && String(x.id) === id);
    return r ? String(r.label) : id;
  };

  class ClearanceView {
    // app.recordRead(id) sends record_ecg_read.
    constructor(app) {
      this.app = app;
      this.readsKey = null;
      this.sheetKey = null;     // the sheet last drawn
      this.sheetOpened = false; // opened once on its own after transfer; reset by a new run
      this.result = null;
      this.dialog = byId('sheet');
      byId('btn-sheet').addEventListener('click', () => this.openSheet());
      byId('read-clear').addEventListener('click', () => this.app.recordRead(''));
      byId('sheet-print').addEventListener('click', () => window.print());
      byId('sheet-close').addEventListener('click', () => this.dialog.close());
      this.dialog.addEventListener('close', () => {
        document.documentElement.classList.remove('sheet-open');
        if (this.returnFocus && document.contains(this.returnFocus)) this.returnFocus.focus();
        this.returnFocus = null;
      });
    }

    // A new run: a sheet that appears later opens by itself again.
    reset() {
      this.sheetOpened = false;
      this.sheetKey = null;
    }

    update(rec) {
      const view = rec.loaded && rec.clearance && rec.clearance.active ? rec.clearance : null;
      setHidden(byId('clearance-banner'), !view);
      setHidden(byId('clearance-read'), !view);
      if (!view) {
        this.result = null;
        return;
      }
      setText(byId('cb-medic'), view.medic || '\u2014');
      setText(byId('cb-fto'), view.fto || '\u2014');
      setText(byId('cb-beta'), view.beta ? 'Beta ' + view.beta : '');
      const result = view.result && typeof view.result === 'object' ? view.result : null;
      this.result = result;
      setHidden(byId('btn-sheet'), !result);
      setHidden(byId('cb-state'), !!result);
      setText(byId('cb-state'), rec.care_assumed ? 'Graded at transfer' : 'Record the read, then assume care');
      this.renderReads(view, rec.transferred);

      if (result) {
        const key = JSON.stringify(result);
        if (key !== this.sheetKey) {
          this.sheetKey = key;
          this.fillSheet(result);
        }
        if (!this.sheetOpened) {
          this.sheetOpened = true;
          if (!document.querySelector('dialog[open]')) this.openSheet();
        }
      }
    }

    renderReads(view, transferred) {
      const reads = Array.isArray(view.reads) ? view.reads.filter((r) => r && r.id) : [];
      const key = JSON.stringify(reads);
      const list = byId('read-choices');
      if (key !== this.readsKey) {
        this.readsKey = key;
        list.replaceChildren(...reads.map((r) => {
          const b = h('button', { type: 'button', class: 'read-choice', 'aria-pressed': 'false', dataset: { read: String(r.id) } },
            h('span', { class: 'read-mark', 'aria-hidden': 'true' }),
            h('span', { class: 'read-label', text: String(r.label) }));
          b.addEventListener('click', () => {
            if (b.getAttribute('aria-pressed') !== 'true') this.app.recordRead(String(r.id));
          });
          return h('li', null, b);
        }));
      }
      const read = String(view.read || '');
      for (const b of list.querySelectorAll('.read-choice')) {
        setPressed(b, b.dataset.read === read);
        setDisabled(b, !!transferred);
      }
      const at = typeof view.read_at_minute === 'number' ? ' at t+' + minute(view.read_at_minute) + ' min' : '';
      setText(byId('read-status'), read
        ? (transferred ? 'Final read: ' : 'Recorded: ') + readLabel(view, read) + at
        : transferred ? 'No read was recorded.' : 'No read recorded yet.');
      setData(byId('read-status'), 'recorded', read ? 'true' : 'false');
      setHidden(byId('read-clear'), !read || !!transferred);
    }

    fillSheet(r) {
      const passed = r.station === 'Pass';
      setData(byId('sheet-body'), 'station', passed ? 'pass' : 'fail');
      setText(byId('sheet-station'), String(r.station || (r.passed ? 'Pass' : 'Fail')));
      setText(byId('sheet-org'), byId('brand-sub').textContent || byId('brand-name').textContent);
      setText(byId('sheet-sub'), [r.beta ? 'Beta ' + r.beta : '', r.jurisdiction ? String(r.jurisdiction) : '']
        .filter(Boolean).join(' \u00B7 '));
      const facts = [
        ['Medic', r.medic], ['Field training officer', r.fto], ['Standard', r.standard], ['Jurisdiction', r.jurisdiction],
      ];
      byId('sheet-facts').replaceChildren(...facts.map(([k, v]) =>
        h('div', { class: 'sheet-fact' }, h('dt', { text: k }), h('dd', { text: v ? String(v) : '\u2014' }))));
      const items = Array.isArray(r.items) ? r.items : [];
      byId('sheet-items').replaceChildren(...items.map((it) => h('tr', { class: it.met ? 'item-met' : 'item-unmet', dataset: { item: String(it.id || '') } },
        h('td', { class: 'sheet-item-label', text: String(it.label || '') }),
        h('td', { class: 'sheet-item-met' }, h('span', { class: 'sheet-met-mark', 'aria-hidden': 'true', text: it.met ? '\u2713' : '\u2717' }),
          h('span', { text: it.met ? 'Met' : 'Not met' })),
        h('td', { class: 'sheet-item-evidence', text: String(it.evidence || '') }))));
      setText(byId('sheet-physician'), [r.physician, r.physician_title].filter(Boolean).join(', '));
      setText(byId('sheet-fto-sign'), r.fto ? 'Field training officer \u2014 ' + r.fto : 'Field training officer');
    }

    openSheet() {
      if (!this.result || this.dialog.open) return;
      this.returnFocus = document.activeElement instanceof HTMLElement ? document.activeElement : null;
      document.documentElement.classList.add('sheet-open');
      this.dialog.showModal();
      byId('sheet-print').focus();
    }
  }

  // A line of the crew log during a check, with the call's own title in the engine's load line
  // (its `scenario_loaded` entry names the title) replaced by the title the briefing shows: the
  // crew must not learn the call from the log. The engine's log itself is untouched.
  function maskCallLine(line, entry, shown) {
    const text = String(line);
    if (!entry || entry.code !== 'scenario_loaded' || !entry.params) return text;
    const title = String(entry.params.title || '');
    return title ? text.split(title).join(shown) : text;
  }

  // The crew log's lines (entries[i] tells of lines[i]) with the call's title masked.
  function maskCallTitle(lines, entries, shown) {
    if (!Array.isArray(lines)) return lines;
    const ents = Array.isArray(entries) ? entries : [];
    return lines.map((line, i) => maskCallLine(line, ents[i], shown));
  }

export { ClearanceView, maskCallTitle, maskCallLine };
