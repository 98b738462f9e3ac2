// The page's typed fields. Enter in a field commits it (the field's own panel acts on the key
// first) and then gives the keys back to the page, so the next letter is a shortcut again and never
// lands in the field unseen. Text in a number field that is not a number is flagged at the field,
// and the flag goes as soon as the field holds a number again.
import { h } from './dom.js';

  const TYPED = 'input:not([type=checkbox]):not([type=radio]):not([type=button]):not([type=submit])';
  const FLAG_TEXT = 'Not a number';

  // A number field whose text the browser cannot read as a number.
  const notANumber = (el) => el instanceof HTMLInputElement && el.type === 'number' && el.validity.badInput;

  function flag(el) {
    if (el.dataset.nan === 'true') return;
    el.dataset.nan = 'true';
    el.setAttribute('aria-invalid', 'true');
    const note = h('span', { class: 'field-flag', role: 'alert', text: FLAG_TEXT });
    note.dataset.flagFor = el.id || '';
    el.insertAdjacentElement('afterend', note);
  }

  function unflag(el) {
    if (el.dataset.nan !== 'true') return;
    delete el.dataset.nan;
    el.removeAttribute('aria-invalid');
    const note = el.nextElementSibling;
    if (note && note.classList.contains('field-flag')) note.remove();
  }

  function check(el) {
    if (notANumber(el)) flag(el);
    else unflag(el);
  }

  function clearFlags() {
    for (const el of document.querySelectorAll('input[data-nan="true"]')) unflag(el);
  }

  // The field Enter was last pressed in: when a question it raised closes and the focus comes
  // back to it, the keys are handed back then.
  let entered = null;

  function handBack(el) {
    if (document.activeElement !== el || document.querySelector('dialog[open]')) return;
    if (el.getAttribute('aria-invalid') === 'true' || notANumber(el)) return;  // still to be mended
    el.blur();
  }

  // After the field's own listeners, which may clear its aria-invalid on every input.
  document.addEventListener('input', (e) => {
    if (e.target instanceof HTMLInputElement && e.target.type === 'number') check(e.target);
  });
  document.addEventListener('keydown', (e) => {
    const el = e.target;
    if (e.key !== 'Enter' || e.isComposing || !(el instanceof HTMLInputElement) || !el.matches(TYPED)) return;
    if (el.closest('dialog')) return;
    check(el);
    entered = el;
    setTimeout(() => handBack(el), 0);
  });
  document.addEventListener('close', () => {
    const el = entered;
    if (el) setTimeout(() => handBack(el), 0);
  }, true);

export { clearFlags, check };
