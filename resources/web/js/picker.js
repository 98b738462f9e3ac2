// The case list: a modal dialog of the scenario rows. While nothing is loaded it cannot be closed.
'use strict';
(function (ns) {
  const { byId, h, setText, setHidden } = ns.dom;
  const { value } = ns.fmt;

  class Picker {
    // onPick(file) loads a case and resolves to an error text, or null when the case loaded.
    constructor(onPick) {
      this.dialog = byId('picker');
      this.list = byId('case-list');
      this.onPick = onPick;
      this.required = true;
      this.currentFile = '';
      this.busy = false;
      this.returnFocus = null;

      byId('picker-close').addEventListener('click', () => this.close());
      this.dialog.addEventListener('cancel', (e) => { if (this.required) e.preventDefault(); });
      this.dialog.addEventListener('close', () => {
        if (this.returnFocus && document.contains(this.returnFocus)) this.returnFocus.focus();
        this.returnFocus = null;
      });
      this.list.addEventListener('keydown', (e) => this.onArrow(e));
    }

    get open() { return this.dialog.open; }

    // required: nothing is loaded, so the crew must pick; currentFile marks the loaded case.
    setContext(required, currentFile) {
      this.required = required;
      this.currentFile = currentFile || '';
      setHidden(byId('picker-close'), required);
    }

    async show(rows, notice) {
      this.render(rows);
      this.setNotice(notice || '');
      if (!this.dialog.open) {
        this.returnFocus = document.activeElement instanceof HTMLElement ? document.activeElement : null;
        this.dialog.showModal();
      }
      const buttons = [...this.list.querySelectorAll('.case-row')];
      const current = buttons.find((b) => b.dataset.file === this.currentFile);
      (current || buttons[0] || byId('picker-close')).focus();
    }

    close() {
      if (this.dialog.open && !this.required) this.dialog.close();
    }

    // Closes even while nothing is loaded: used once a case has loaded.
    dismiss() {
      this.required = false;
      this.returnFocus = null;
      if (this.dialog.open) this.dialog.close();
    }

    setNotice(text) {
      setText(byId('picker-notice'), text);
      setHidden(byId('picker-notice'), !text);
    }

    render(rows) {
      const list = Array.isArray(rows) ? rows : [];
      setHidden(byId('picker-empty'), list.length > 0);
      this.list.replaceChildren(...list.map((r) => this.row(r)));
    }

    row(r) {
      const file = String(r.file || '');
      const loaded = file !== '' && file === this.currentFile;
      const level = String(r.level || 'cct').toUpperCase();
      const button = h('button', { type: 'button', class: 'case-row' + (loaded ? ' case-loaded' : ''), dataset: { file } },
        h('span', { class: 'case-main' },
          h('span', { class: 'case-name' },
            h('span', { class: 'case-name-text', text: String(r.title || file) }),
            loaded ? h('span', { class: 'chip chip-loaded', text: 'Loaded' }) : null),
          r.briefing ? h('span', { class: 'case-brief', text: String(r.briefing) }) : null),
        h('span', { class: 'case-cell' }, h('span', { class: 'badge badge-level', text: level })),
        h('span', { class: 'case-cell case-num', text: typeof r.age === 'number' ? r.age + ' y' : '\u2014' }),
        h('span', { class: 'case-cell case-num', text: typeof r.weight_kg === 'number' ? value(r.weight_kg) + ' kg' : '\u2014' }),
        h('span', { class: 'case-cell' }, r.vent
          ? h('span', { class: 'badge badge-vent', text: 'Ventilated' })
          : h('span', { class: 'case-airway', text: 'Own airway' })));
      button.addEventListener('click', () => this.pick(file));
      return h('li', null, button);
    }

    async pick(file) {
      if (this.busy) return;
      this.busy = true;
      this.dialog.classList.add('picker-busy');
      try {
        const error = await this.onPick(file);
        if (error) this.setNotice(error);
      } finally {
        this.busy = false;
        this.dialog.classList.remove('picker-busy');
      }
    }

    onArrow(e) {
      if (e.key !== 'ArrowDown' && e.key !== 'ArrowUp' && e.key !== 'Home' && e.key !== 'End') return;
      const buttons = [...this.list.querySelectorAll('.case-row')];
      if (buttons.length === 0) return;
      const at = buttons.indexOf(document.activeElement);
      let to = at;
      if (e.key === 'ArrowDown') to = Math.min(buttons.length - 1, at + 1);
      else if (e.key === 'ArrowUp') to = Math.max(0, at - 1);
      else if (e.key === 'Home') to = 0;
      else to = buttons.length - 1;
      e.preventDefault();
      buttons[to].focus();
    }
  }

  ns.Picker = Picker;
})(window.Tarnwell = window.Tarnwell || {});
