// New crew-log lines that the crew must not miss (timed events, pump alarms, therapy notes and
// whatever else the patient's clock produced) appear for a few seconds in a banner, wherever the
// crew log happens to be scrolled. The echo of the crew's own commands stays in the log only.
import { h } from './dom.js';
import { splitStamp, logKind } from './format.js';

  const SHOW_MS = 8000;
  const MAX_SHOWN = 3;

  // The places in next (a record's log entries) of the entries written after prevSeq, the newest
  // sequence number seen before; a notice (sequence 0) is never new. Returns null when next is
  // numbered below what was seen (another run).
  function newLines(prevSeq, next) {
    const seqs = next.map((e) => (e && e.seq > 0 ? e.seq : 0));
    if (Math.max(0, ...seqs) < prevSeq) return null;
    return seqs.flatMap((s, i) => (s > prevSeq ? [i] : []));
  }

  // What kind of banner a new line gets, or '' for none. fromTick: the line came with a record
  // whose clock moved on, so the engine wrote it, not a command of the crew.
  // entry: the line's log entry ({code}).
  function bannerKind(line, fromTick, therapyNote, entry) {
    const code = entry && entry.code;
    // The proctor's override shows on the monitor; a banner would only repeat the click.
    if (logKind(entry) === 'override') return '';
    if (code === 'pump_empty' || code === 'pump_dose_complete' || logKind(entry) === 'alarm') return 'alarm';
    if (therapyNote && line === therapyNote) return 'therapy';
    if (code === 'event_fired') return 'event';
    if (fromTick && logKind(entry) !== 'vitals') return 'event';
    return '';
  }

  class EventBanner {
    constructor(parent) {
      this.list = h('ol', { class: 'event-banner', id: 'event-banner', 'aria-live': 'polite', 'aria-label': 'New in the crew log' });
      parent.append(this.list);
      this.lines = null;   // the newest entry's sequence number seen, null before a baseline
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
      const entries = Array.isArray(rec.log_entries) && rec.log_entries.length === lines.length ? rec.log_entries : [];
      const minute = typeof rec.sim_minute === 'number' ? rec.sim_minute : 0;
      const prev = this.lines;
      const fromTick = this.minute !== null && minute > this.minute;
      const restarted = this.minute !== null && minute < this.minute;
      this.lines = Math.max(restarted || prev === null ? 0 : prev, ...entries.map((e) => (e && e.seq > 0 ? e.seq : 0)));
      this.minute = minute;
      if (prev === null || restarted) return;
      const fresh = newLines(prev, entries);
      if (fresh === null) return;
      const note = rec.therapy && typeof rec.therapy.note === 'string' ? rec.therapy.note : '';
      for (const i of fresh) {
        const kind = bannerKind(lines[i], fromTick, note, entries[i]);
        if (kind) this.show(lines[i], kind, entries[i]);
      }
    }

    // A new run: the last run's lines go, and the next record is the baseline.
    reset() {
      this.lines = null;
      this.minute = null;
      this.list.replaceChildren();
    }

    show(line, kind, entry) {
      const [stamp, text] = splitStamp(line, entry);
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
