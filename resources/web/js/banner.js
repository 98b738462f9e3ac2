// New crew-log lines that the crew must not miss (timed events, pump alarms, therapy notes and
// whatever else the patient's clock produced) appear for a few seconds in a banner, wherever the
// crew log happens to be scrolled. The echo of the crew's own commands stays in the log only.
import { h } from './dom.js';
import { splitStamp, logKind } from './format.js';

  const SHOW_MS = 8000;
  const MAX_SHOWN = 3;

  // The lines of next that follow what prev already held. The record carries a sliding window of
  // the log, so next is prev with some lines dropped from the top and some added at the bottom.
  // Returns null when the two do not overlap (a new case, a restart).
  function newLines(prev, next) {
    for (let k = 0; k <= prev.length; k++) {
      const rest = prev.length - k;
      if (rest > next.length) continue;
      let same = true;
      for (let i = 0; i < rest && same; i++) same = prev[k + i] === next[i];
      if (same) return rest === 0 && prev.length > 0 ? null : next.slice(rest);
    }
    return null;
  }

  // What kind of banner a new line gets, or '' for none. fromTick: the line came with a record
  // whose clock moved on, so the engine wrote it, not a command of the crew.
  function bannerKind(line, fromTick, therapyNote) {
    const [stamp, text] = splitStamp(line);
    // The proctor's override shows on the monitor; a banner would only repeat the click.
    if (logKind(text) === 'override') return '';
    if (/^Pump \d+ (empty|dose complete)\b/.test(text) || logKind(text) === 'alarm') return 'alarm';
    if (therapyNote && line === therapyNote) return 'therapy';
    if (stamp) return 'event';
    if (fromTick && logKind(text) !== 'vitals') return 'event';
    return '';
  }

  class EventBanner {
    constructor(parent) {
      this.list = h('ol', { class: 'event-banner', id: 'event-banner', 'aria-live': 'polite', 'aria-label': 'New in the crew log' });
      parent.append(this.list);
      this.lines = null;
      this.minute = null;
      this.list.addEventListener('click', (e) => {
        const item = e.target instanceof Element ? e.target.closest('.event-banner-item') : null;
        if (item) item.remove();
      });
    }

    update(rec) {
      if (!rec.loaded || !Array.isArray(rec.log)) {
        this.lines = null;
        this.list.replaceChildren();
        return;
      }
      const lines = rec.log.map(String);
      const minute = typeof rec.sim_minute === 'number' ? rec.sim_minute : 0;
      const prev = this.lines;
      const fromTick = this.minute !== null && minute > this.minute;
      const restarted = this.minute !== null && minute < this.minute;
      this.lines = lines;
      this.minute = minute;
      if (prev === null || restarted) return;
      const fresh = newLines(prev, lines);
      if (fresh === null) return;
      const note = rec.therapy && typeof rec.therapy.note === 'string' ? rec.therapy.note : '';
      for (const line of fresh) {
        const kind = bannerKind(line, fromTick, note);
        if (kind) this.show(line, kind);
      }
    }

    // A new run: the last run's lines go, and the next record is the baseline.
    reset() {
      this.lines = null;
      this.minute = null;
      this.list.replaceChildren();
    }

    show(line, kind) {
      const [stamp, text] = splitStamp(line);
      const item = h('li', { class: 'event-banner-item event-banner-' + kind, title: 'Click to dismiss' },
        h('span', { class: 'event-banner-kind', text: kind === 'alarm' ? 'Alarm' : kind === 'therapy' ? 'Therapy' : 'Event' }),
        stamp ? h('span', { class: 'event-banner-stamp', text: stamp }) : null,
        h('span', { class: 'event-banner-text', text }));
      this.list.append(item);
      while (this.list.children.length > MAX_SHOWN) this.list.firstElementChild.remove();
      setTimeout(() => item.remove(), SHOW_MS);
    }
  }

export { newLines, bannerKind, EventBanner };
