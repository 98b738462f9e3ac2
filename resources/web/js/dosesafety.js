// Dose safety on the page: the confirmation a soft limit or an unusual unit asks for, and the
// proctor's list of every alert the crew overrode. The confirmation is an in-page dialog whose
// Cancel holds the focus when it opens, so no single key press (Enter, Space, a held key) gives
// the dose: the crew moves to the override button first.
import { byId, h, setHidden, ask } from './dom.js';
import { minute } from './format.js';

  const PUMP_HINT = 'Cancel keeps the running program. To go on, move to the override button and press it.';

  class DoseGuard {
    constructor() {
      this.overrides = [];
      this.listener = null;
    }

    // Asks to go past an alert. Resolves true only when the override button is pressed. `hint`
    // says what Cancel does; by default, for a pump's program.
    ask(title, text, okLabel, hint = PUMP_HINT) {
      byId('dose-confirm-hint').textContent = hint;
      return ask('dose-confirm', title, text, okLabel, 'cancel');
    }

    // An alert the crew went past: {drug, dose, limit, minute}. The proctor sees every one.
    note(entry) {
      this.overrides.push(entry);
      this.render();
      if (this.listener) this.listener(entry);
    }

    // A dose the page refused (past a hard limit, or outside what the box gives): the debrief
    // counts it among the errors. {drug, dose, limit, minute}, limit saying why.
    refuse(entry) {
      if (this.listener) this.listener(entry);
    }

    reset() {
      this.overrides = [];
      this.render();
    }

    // The whole list as the crew's window holds it, for the proctor's window.
    replace(overrides) {
      this.overrides = overrides.filter((o) => o && typeof o === 'object').map((o) => ({
        drug: String(o.drug), dose: String(o.dose), limit: String(o.limit), minute: Number(o.minute) }));
      this.render();
    }

    render() {
      const list = byId('p-dose-overrides');
      setHidden(byId('p-dose-empty'), this.overrides.length > 0);
      list.replaceChildren(...this.overrides.map((o) => h('li', { class: 'dose-override' },
        h('span', { class: 'dose-override-at', text: 't+' + minute(o.minute) }),
        h('span', { class: 'dose-override-drug', text: o.drug }),
        h('span', { class: 'dose-override-dose', text: o.dose }),
        h('span', { class: 'dose-override-limit', text: o.limit }))));
    }
  }

export { DoseGuard };
