// Small DOM helpers. Every text goes in as a text node or through textContent: scenario files are
// data written by authors, never markup.
'use strict';
(function (ns) {
  const byId = (id) => document.getElementById(id);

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

  ns.dom = { byId, h, setText, setHidden, setDisabled, toggleClass, setData, Memo, fillFacts, fillList };
})(window.Tarnwell = window.Tarnwell || {});
