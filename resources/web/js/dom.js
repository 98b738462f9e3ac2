// Small DOM helpers. Every text goes in as a text node or through textContent: scenario files are
// data written by authors, never markup.
  const byId = (id) => document.getElementById(id);

  // A colour of the style sheet: the value of a custom property of :root ("--hr"). What draws on
  // a canvas takes a colour, never a var(), so it reads the sheet's tokens here.
  const cssColor = (token) => getComputedStyle(document.documentElement).getPropertyValue(token).trim();

  // Gives each item a `color` that reads its `token` from the style sheet when asked for.
  function tokenColors(items) {
    for (const item of items) Object.defineProperty(item, 'color', { get: () => cssColor(item.token), enumerable: true });
    return items;
  }

  // h('li', {class: 'x', text: 'y'}, child...) builds an element. Strings become text nodes.
  function h(tag, props, ...children) {
    const el = document.createElement(tag);
    if (props) {
      for (const [k, v] of Object.entries(props)) {
        if (v === null || v === undefined || v === false) continue;
        if (k === 'class') el.className = v;
        else if (k === 'text') el.textContent = String(v);
        else if (k === 'dataset') Object.assign(el.dataset, v);
        else if (k.startsWith('on') && typeof v === 'function') el.addEventListener(k.slice(2), v);
        else el.setAttribute(k, v === true ? '' : String(v));
      }
    }
    for (const c of children.flat()) {
      if (c === null || c === undefined || c === false) continue;
      el.append(c instanceof Node ? c : String(c));
    }
    return el;
  }

  // Writes text only when it differs, so an unchanged record costs no layout.
  function setText(el, text) {
    const t = text === null || text === undefined ? '' : String(text);
    if (el.textContent !== t) el.textContent = t;
  }

  function setHidden(el, hidden) {
    if (el.hidden !== !!hidden) el.hidden = !!hidden;
  }

  function setDisabled(el, disabled) {
    if (el.disabled !== !!disabled) el.disabled = !!disabled;
  }

  function toggleClass(el, name, on) {
    if (el.classList.contains(name) !== !!on) el.classList.toggle(name, !!on);
  }

  function setData(el, key, val) {
    const v = String(val);
    if (el.dataset[key] !== v) el.dataset[key] = v;
  }

  // Remembers the last input of each part of the page; changed() says whether to redraw it.
  class Memo {
    constructor() { this.keys = new Map(); }
    changed(slot, ...inputs) {
      const key = JSON.stringify(inputs);
      if (this.keys.get(slot) === key) return false;
      this.keys.set(slot, key);
      return true;
    }
    clear() { this.keys.clear(); }
  }

  // [label, text] rows into a <dl>.
  function fillFacts(dl, rows) {
    dl.replaceChildren(...rows.map(([k, v]) => h('div', { class: k ? 'fact' : 'fact fact-plain' },
      k ? h('dt', { text: k }) : null, h('dd', { text: v }))));
  }

  function fillList(ul, items) {
    ul.replaceChildren(...items.map((t) => h('li', { text: t })));
  }

  // An input that the page fills from the state record. Typing marks it as being edited, and from
  // then on records leave it alone: Enter or leaving the field commits it, Escape puts back the
  // value the record shows. commit(text) may return false (or a promise of false) to refuse the
  // text; the field is then marked invalid and stays as typed.
  function bindEntry(input, commit) {
    input.addEventListener('input', () => {
      input.dataset.dirty = 'true';
      input.removeAttribute('aria-invalid');
    });
    const go = async () => {
      if (input.dataset.dirty !== 'true') return;
      input.dataset.dirty = 'sending';
      let ok = true;
      try {
        ok = (await commit(input.value)) !== false;
      } finally {
        if (!ok) {
          input.dataset.dirty = 'true';
          input.setAttribute('aria-invalid', 'true');
        } else if (input.dataset.dirty === 'sending') {
          delete input.dataset.dirty;
        }
      }
    };
    input.addEventListener('change', go);
    input.addEventListener('keydown', (e) => {
      if (e.key === 'Enter') {
        e.preventDefault();
        go();
      } else if (e.key === 'Escape' && input.dataset.dirty) {
        e.preventDefault();
        e.stopPropagation();
        delete input.dataset.dirty;
        input.removeAttribute('aria-invalid');
        input.value = input.dataset.shown || '';
      }
    });
  }

  // Shows a value from the record in an entry unless the user is editing it.
  function showEntry(input, text) {
    const t = text === null || text === undefined ? '' : String(text);
    input.dataset.shown = t;
    if (input.dataset.dirty) return;
    if (input.value !== t) input.value = t;
  }

  // Fills a <select> only when its list of options changes, so an open list is not rebuilt.
  // items: [{value, text}] or [{group, items: [...]}].
  function fillSelect(select, items) {
    const key = JSON.stringify(items);
    if (select.dataset.options === key) return;
    select.dataset.options = key;
    const option = (o) => h('option', { value: o.value, text: o.text });
    select.replaceChildren(...items.map((o) => (o.items
      ? h('optgroup', { label: o.group }, o.items.map(option)) : option(o))));
  }

  function setSelect(select, value) {
    const v = String(value);
    if (select.dataset.browsing) return;
    if (select.value !== v) select.value = v;
  }

  // A <select> whose choice has consequences. A closed list changes its value with every arrow
  // key, so keyboard browsing commits only on Enter or on leaving the list (Escape puts the shown
  // value back); a pick with the mouse commits at once. commit(value) is called only for a value
  // that differs from current().
  function bindChoice(select, current, commit) {
    const done = () => {
      delete select.dataset.browsing;
      if (select.value !== String(current())) commit(select.value);
    };
    select.addEventListener('keydown', (e) => {
      if (e.key === 'Enter') {
        done();
      } else if (e.key === 'Escape' && select.dataset.browsing) {
        e.preventDefault();
        delete select.dataset.browsing;
        select.value = String(current());
      } else if (e.key !== 'Tab' && e.key !== ' ' && e.key !== 'F4' && !e.altKey && !e.ctrlKey && !e.metaKey) {
        select.dataset.browsing = 'true';
      }
    });
    select.addEventListener('change', () => { if (!select.dataset.browsing) done(); });
    select.addEventListener('blur', () => { if (select.dataset.browsing) done(); });
  }

  function setPressed(button, on) {
    const v = on ? 'true' : 'false';
    if (button.getAttribute('aria-pressed') !== v) button.setAttribute('aria-pressed', v);
  }

  // Asks a question in the modal dialog `id` (its parts are `id`-title, -text, -ok-label, -ok and
  // -cancel) and resolves true only when its OK button is pressed; Cancel, Esc and closing resolve
  // false. `focus` names the button that holds the focus when it opens ('ok' or 'cancel'). The
  // control that had the focus gets it back.
  function ask(id, title, text, okLabel, focus) {
    const dialog = byId(id);
    const ok = byId(id + '-ok');
    const cancel = byId(id + '-cancel');
    setText(byId(id + '-title'), title);
    setText(byId(id + '-text'), text);
    setText(byId(id + '-ok-label'), okLabel);
    const back = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    const preferred = focus === 'cancel' ? cancel : ok;
    return new Promise((resolve) => {
      const finish = (yes) => {
        ok.removeEventListener('click', onOk);
        cancel.removeEventListener('click', onCancel);
        dialog.removeEventListener('close', onCancel);
        dialog.removeEventListener('keydown', onKey);
        if (dialog.open) dialog.close();
        if (back && document.contains(back) && !back.disabled) back.focus();
        resolve(yes);
      };
      const onOk = () => finish(true);
      const onCancel = () => finish(false);
      // Enter answers with the default button wherever the focus sits in the dialog (its text, its
      // box after a click), not only on the button; a button with the focus answers for itself.
      const onKey = (e) => {
        if (e.key !== 'Enter' || e.defaultPrevented || e.target instanceof HTMLButtonElement) return;
        e.preventDefault();
        preferred.click();
      };
      ok.addEventListener('click', onOk);
      cancel.addEventListener('click', onCancel);
      dialog.addEventListener('close', onCancel);
      dialog.addEventListener('keydown', onKey);
      dialog.showModal();
      preferred.focus();
      // Opening a modal dialog moves the focus to its first control on some engines after this
      // script has run; the default button takes it back unless the user has moved on.
      requestAnimationFrame(() => {
        const at = document.activeElement;
        if (dialog.open && (at === dialog || !dialog.contains(at))) preferred.focus();
      });
    });
  }

export { byId, cssColor, tokenColors, h, setText, setHidden, setDisabled, toggleClass, setData, Memo, fillFacts, fillList, bindEntry, showEntry, fillSelect, setSelect, bindChoice, setPressed, ask };
