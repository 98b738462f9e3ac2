// Case files the list could not read (malformed JSON, a key of the wrong type): shown greyed out
// below the cases with the reason, so that a file is never left out without a word. They are not
// controls: a file that cannot be read cannot be chosen.
import { h } from './dom.js';

  // p: one entry of list_scenario_problems, {file, reason}.
  function row(p) {
    const file = String((p && p.file) || '');
    const reason = String((p && p.reason) || '');
    return h('li', { class: 'case-problem', 'aria-disabled': 'true', dataset: { file } },
      h('span', { class: 'case-main' },
        h('span', { class: 'case-name' },
          h('span', { class: 'case-name-text', text: file }),
          h('span', { class: 'chip chip-unreadable', text: 'Cannot be read' })),
        h('span', { class: 'case-problem-reason', text: reason })));
  }

export { row };
