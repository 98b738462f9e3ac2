// The case list: a modal dialog of the scenario rows. While nothing is loaded it cannot be closed.
// Its second view starts a clearance check: the medic, the field training officer and the call.
import { byId, h, setText, setHidden } from './dom.js';
import { value } from './format.js';
import * as caseProblems from './caseproblems.js';

  class Picker {
    // onPick(file) loads a case and resolves to an error text, or null when the case loaded.
    // onCheck(file, medic, fto) starts a clearance check the same way.
    constructor(onPick, onCheck) {
      this.dialog = byId('picker');
      this.list = byId('case-list');
      this.form = byId('clearance-form');
      this.onPick = onPick;
      this.onCheck = onCheck;
      this.view = 'cases';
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
      byId('picker-clearance').addEventListener('click', () => this.showView('clearance'));
      byId('cf-back').addEventListener('click', () => this.showView('cases'));
      this.form.addEventListener('submit', (e) => {
        e.preventDefault();
        this.startCheck();
      });
      for (const id of ['cf-medic', 'cf-fto', 'cf-call']) {
        byId(id).addEventListener('input', () => byId(id).removeAttribute('aria-invalid'));
      }
    }

    get open() { return this.dialog.open; }

    // required: nothing is loaded, so the crew must pick; currentFile marks the loaded case.
    setContext(required, currentFile) {
      this.required = required;
      this.currentFile = currentFile || '';
      setHidden(byId('picker-close'), required);
    }

    // problems: the files that could not be read, shown greyed out after the cases.
    async show(rows, notice, problems) {
      this.render(rows, problems);
      this.setNotice(notice || '');
      if (!this.dialog.open) {
        this.returnFocus = document.activeElement instanceof HTMLElement ? document.activeElement : null;
        this.dialog.showModal();
      }
      this.showView('cases');
    }

    // 'cases' lists the cases; 'clearance' is the form that starts a check.
    showView(view) {
      this.view = view;
      const check = view === 'clearance';
      setHidden(this.form, !check);
      setHidden(this.list, check);
      setHidden(byId('case-head'), check);
      setHidden(byId('picker-empty'), check || this.list.children.length > 0);
      setHidden(byId('picker-clearance'), check);
      setText(byId('picker-title'), check ? 'Start a clearance check' : 'Choose a case');
      setText(byId('picker-sub'), check
        ? 'One graded call for a medic in field training. The result sheet is written when care is transferred.'
        : 'The patient waits at the bedside until the crew assumes care.');
      this.setNotice('');
      if (check) {
        byId('cf-medic').focus();
        return;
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

    render(rows, problems) {
      const list = Array.isArray(rows) ? rows : [];
      const unreadable = Array.isArray(problems) ? problems : [];
      setHidden(byId('picker-empty'), list.length + unreadable.length > 0);
      this.list.replaceChildren(...list.map((r) => this.row(r)), ...unreadable.map((p) => caseProblems.row(p)));
      // Any case may be offered as a call: the engine says whether it can be graded.
      const call = byId('cf-call');
      const chosen = call.value;
      call.replaceChildren(h('option', { value: '', text: 'Choose a call\u2026' }),
        ...list.map((r) => h('option', { value: String(r.file || ''), text: String(r.title || r.file || '') })));
      if (chosen && list.some((r) => r.file === chosen)) call.value = chosen;
    }

    async startCheck() {
      if (this.busy) return;
      const medic = byId('cf-medic').value.trim();
      const fto = byId('cf-fto').value.trim();
      const file = byId('cf-call').value;
      const missing = [['cf-medic', medic], ['cf-fto', fto], ['cf-call', file]].filter(([, v]) => !v);
      for (const [id] of missing) byId(id).setAttribute('aria-invalid', 'true');
      if (missing.length) {
        this.setNotice(!file && medic && fto ? 'Choose the call for the check.'
          : 'Enter the medic\u2019s name and the field training officer\u2019s name, and choose the call.');
        byId(missing[0][0]).focus();
        return;
      }
      this.busy = true;
      this.dialog.classList.add('picker-busy');
      try {
        const error = await this.onCheck(file, medic, fto);
        if (error) this.setNotice(error);
      } finally {
        this.busy = false;
        this.dialog.classList.remove('picker-busy');
      }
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

    // Empties the form once a check has started, ready for the next medic.
    clearForm() {
      for (const id of ['cf-medic', 'cf-fto']) byId(id).value = '';
      byId('cf-call').value = '';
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

export { Picker };
