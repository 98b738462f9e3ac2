// Who sees the proctor's material, and how it is reached.
//
// The page runs in one of two views: the crew's (the trainee's window) and the proctor's (the same
// page opened with ?view=proctor, in a window of its own). The proctor's material (guide,
// timeline, why view, overrides, monitor settings, drills, dose overrides) is never one key away
// from the crew: it opens only when G is held down for a moment, which no tap of a shortcut does.
// In the program, holding G in the crew's window brings up the proctor's window and the crew's
// window keeps showing none of it; where no second window can be opened, the material opens in
// the page itself. Wherever it shows, it hides again by itself once no one has touched the page
// for a short while, so a proctor who walks away does not leave it on the crew's screen.
import { byId, setHidden } from './dom.js';

  // How long G is held before the proctor's material opens, and how long it stays without input.
  // The tests shorten the idle time by setting fields of proctorTiming (holdMs, idleMs).
  const proctorTiming = {};
  const timing = () => Object.assign({ holdMs: 900, idleMs: 60_000 }, proctorTiming);

  const viewOf = () => (new URLSearchParams(location.search).get('view') === 'proctor' ? 'proctor' : 'trainee');

  const isTextEntry = (el) => el instanceof HTMLElement &&
    !!el.closest('input:not([type=checkbox]):not([type=radio]):not([type=button]), textarea, select, [contenteditable="true"]');

  class ProctorAccess {
    // onChange(shown): the material was opened (true) or hidden (false) in this window.
    constructor(onChange) {
      this.view = viewOf();
      this.onChange = onChange;
      this.holdTimer = 0;
      this.idleTimer = 0;
      // The proctor's window opens because a proctor asked for it: it starts shown.
      this.shown = this.view === 'proctor';
      document.documentElement.dataset.view = this.view;
      document.addEventListener('keydown', (e) => this.onKeyDown(e), true);
      document.addEventListener('keyup', (e) => { if (e.key === 'g' || e.key === 'G') this.cancelHold(); }, true);
      window.addEventListener('blur', () => this.cancelHold());
      for (const type of ['pointerdown', 'keydown', 'wheel']) {
        document.addEventListener(type, () => { if (this.shown) this.armIdle(); }, { capture: true, passive: true });
      }
      // The program raises the proctor's window when it is asked for again.
      window.onProctorShown = () => this.show();
      if (this.shown) this.armIdle();
      this.paint();
    }

    get isProctorView() { return this.view === 'proctor'; }

    onKeyDown(e) {
      if (e.key !== 'g' && e.key !== 'G') return;
      if (e.ctrlKey || e.metaKey || e.altKey || isTextEntry(e.target)) return;
      // G is never a shortcut: a tap does nothing, a hold opens the proctor's material.
      e.preventDefault();
      e.stopPropagation();
      if (e.repeat || this.holdTimer) return;
      this.holdTimer = setTimeout(() => { this.holdTimer = 0; this.held(); }, timing().holdMs);
    }

    cancelHold() {
      clearTimeout(this.holdTimer);
      this.holdTimer = 0;
    }

    held() {
      const bridge = window.bridge;
      if (this.view === 'trainee' && bridge && typeof bridge.proctor === 'function') {
        // The program has a window for it: the crew's window stays clean.
        bridge.proctor().catch(() => this.show());
        return;
      }
      this.show();
    }

    // Every hold brings the material to the front, shown already or not.
    show() {
      this.armIdle();
      this.shown = true;
      this.paint();
      this.onChange(true);
    }

    hide() {
      clearTimeout(this.idleTimer);
      this.idleTimer = 0;
      if (!this.shown) return;
      this.shown = false;
      this.paint();
      this.onChange(false);
    }

    armIdle() {
      clearTimeout(this.idleTimer);
      this.idleTimer = setTimeout(() => this.hide(), timing().idleMs);
    }

    paint() {
      setHidden(byId('tab-proctor'), !this.shown);
      const veil = byId('proctor-veil');
      if (veil) setHidden(veil, !(this.isProctorView && !this.shown));
      document.documentElement.dataset.proctor = this.shown ? 'shown' : 'hidden';
    }
  }

export { ProctorAccess, proctorTiming };
