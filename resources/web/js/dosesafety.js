// Dose safety on the page: the confirmation a soft limit or an unusual unit asks for, and the
// proctor's list of every alert the crew overrode. The confirmation is an in-page dialog whose
// Cancel holds the focus when it opens, so no single key press (Enter, Space, a held key) gives
// the dose: the crew moves to the override button first.
'use strict';
(function (ns) {
  const { byId, h, setHidden, ask } = ns.dom;
  const { minute } = ns.fmt;

  class DoseGuard {
    constructor() {
      this.overrides = [];
      this.listener = null;
    }

    // Asks to go past an alert. Resolves true only when the override button is pressed.
    ask(title, text, okLabel) {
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

  ns.DoseGuard = DoseGuard;
})(window.Tarnwell = window.Tarnwell || {});
