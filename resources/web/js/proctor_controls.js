// The proctor's hands on the run, in the proctor's view: the timeline's next event fired now or
// skipped, a manual patient's vitals and rhythm set by hand, and the assist level (what the crew's
// page offers of help: prefilled weight-based doses, device hints, the briefing's treatment
// paragraph). Pausing is the clock's own control, which the proctor's window keeps.
import { byId, h, setText, setHidden, setDisabled } from './dom.js';
import { minute } from './format.js';

  // The vitals a manual patient is set by, as the engine names them.
  const VITALS = [
    ['hr', 'HR', '/min'], ['sbp', 'SBP', 'mmHg'], ['dbp', 'DBP', 'mmHg'], ['spo2', 'SpO\u2082', '%'],
    ['rr', 'RR', '/min'], ['etco2', 'EtCO\u2082', 'mmHg'], ['temp_c', 'Temp', '\u00B0C'], ['gcs', 'GCS', ''],
  ];

  class ProctorControls {
    // app: {command(name, ...args) → {result, notice} | null (the bridge's with_notice),
    // confirm(title, text, ok) → Promise<bool>, onAssist(on)}.
    constructor(app) {
      this.app = app;
      this.rec = { loaded: false };
      this.next = null;
      this.canAct = false;
      this.assist = true;
      this.buildTimeline();
      this.buildManual();
      this.buildAssist();
    }

    buildTimeline() {
      this.fireBtn = h('button', { type: 'button', class: 'btn btn-small', id: 'p-fire-next', text: 'Fire next now' });
      this.skipBtn = h('button', { type: 'button', class: 'btn btn-small', id: 'p-skip-next', text: 'Skip next' });
      this.runNote = h('p', { class: 'hint', id: 'p-run-note', role: 'status' });
      byId('p-now').before(h('div', { class: 'p-run-controls' }, this.fireBtn, this.skipBtn), this.runNote);
      this.fireBtn.addEventListener('click', () => this.onTimeline('fire'));
      this.skipBtn.addEventListener('click', () => this.onTimeline('skip'));
    }

    async onTimeline(what) {
      const e = this.next;
      if (!e || !this.canAct) return;
      const title = String(e.title || 'Event');
      const ok = await this.app.confirm(what === 'fire' ? 'Fire \u201C' + title + '\u201D now?' : 'Skip \u201C' + title + '\u201D?',
        what === 'fire' ? 'It arrives now instead of at t+' + minute(e.at_minute) + ', as it would at its minute: the crew sees its line, and its skip tests still apply.'
          : 'It will not happen in this run. The crew sees nothing of it.',
        what === 'fire' ? 'Fire now' : 'Skip it');
      if (!ok) return;
      const answer = await this.app.command(what === 'fire' ? 'fire_next_event' : 'skip_next_event');
      setText(this.runNote, !answer ? '' : answer.notice || (what === 'fire' ? title + ' brought forward.' : title + ' skipped.'));
    }

    buildManual() {
      this.vitalSelect = h('select', { id: 'p-set-vital', 'aria-label': 'Vital to set' },
        VITALS.map(([key, name]) => h('option', { value: key, text: name })));
      this.vitalValue = h('input', { type: 'number', class: 'num-input', id: 'p-set-value', step: 'any', inputmode: 'decimal',
        autocomplete: 'off', 'aria-label': 'New value' });
      this.vitalUnit = h('span', { class: 'field-unit', id: 'p-set-unit' });
      this.vitalBtn = h('button', { type: 'button', class: 'btn btn-small', id: 'p-set-vital-btn', text: 'Set' });
      this.rhythmSelect = h('select', { id: 'p-set-rhythm', 'aria-label': 'Rhythm to put on the monitor' });
      this.rhythmBtn = h('button', { type: 'button', class: 'btn btn-small', id: 'p-set-rhythm-btn', text: 'Set rhythm' });
      this.manualNote = h('p', { class: 'hint', id: 'p-manual-note', role: 'status' });
      this.manual = h('section', { class: 'proctor-block', id: 'p-manual-section', hidden: true, 'aria-labelledby': 'p-manual-title' },
        h('div', { class: 'block-head' }, h('h3', { id: 'p-manual-title', text: 'Manual patient' }),
          h('span', { class: 'hint', text: 'Set by hand; told in the proctor log only' })),
        h('div', { class: 'p-manual-row' }, this.vitalSelect, this.vitalValue, this.vitalUnit, this.vitalBtn),
        h('div', { class: 'p-manual-row' }, this.rhythmSelect, this.rhythmBtn),
        this.manualNote);
      byId('p-monitor').before(this.manual);
      this.vitalSelect.addEventListener('change', () => this.showUnit());
      this.showUnit();
      const setVital = () => this.set(this.vitalSelect.value, this.vitalValue.value.trim());
      this.vitalBtn.addEventListener('click', setVital);
      this.vitalValue.addEventListener('keydown', (e) => { if (e.key === 'Enter') { e.preventDefault(); setVital(); } });
      this.rhythmBtn.addEventListener('click', () => this.set('rhythm', this.rhythmSelect.value));
    }

    showUnit() {
      setText(this.vitalUnit, (VITALS.find(([k]) => k === this.vitalSelect.value) || [])[2] || '');
    }

    // The rhythms the engine lets the proctor put on the monitor (device catalog).
    setRhythms(rhythms) {
      const list = Array.isArray(rhythms) ? rhythms.map(String) : [];
      this.rhythmSelect.replaceChildren(...list.map((r) => h('option', { value: r, text: r })));
    }

    async set(kind, value) {
      if (!this.canAct) return;
      const name = kind === 'rhythm' ? 'Rhythm' : (VITALS.find(([k]) => k === kind) || [kind, kind])[1];
      if (kind !== 'rhythm' && (value === '' || !Number.isFinite(Number(value)))) {
        this.vitalValue.setAttribute('aria-invalid', 'true');
        setText(this.manualNote, name + ' needs a number.');
        return;
      }
      this.vitalValue.removeAttribute('aria-invalid');
      this.showUnit();
      const answer = await this.app.command('instructor_set', kind, kind === 'rhythm' ? value : Number(value));
      if (!answer) return;
      setText(this.manualNote, answer.notice || name + ' set to ' + value + '.');
    }

    buildAssist() {
      this.assistBox = h('input', { type: 'checkbox', id: 'p-assist' });
      this.assistBox.checked = this.assist;
      this.assistNote = h('p', { class: 'hint', id: 'p-assist-note' });
      const block = h('section', { class: 'proctor-block', id: 'p-assist-section', 'aria-labelledby': 'p-assist-title' },
        h('div', { class: 'block-head' }, h('h3', { id: 'p-assist-title', text: 'Assist' }),
          h('span', { class: 'hint', text: 'Off for a graded run' })),
        h('label', { class: 'mon-choice', for: 'p-assist' }, this.assistBox,
          h('span', { text: 'Prefilled weight-based doses, device hints and the briefing\u2019s treatment paragraph' })),
        this.assistNote);
      byId('p-monitor').before(block);
      this.assistBox.addEventListener('change', () => this.app.onAssist(this.assistBox.checked));
    }

    // The assist level now in force.
    showAssist(on) {
      this.assist = on;
      this.assistBox.checked = on;
      setText(this.assistNote, on ? 'On: the crew\u2019s page offers its help.' : 'Off: the crew works without it.');
    }

    // checking: a clearance check runs (its guide is withheld, and so are these controls).
    update(rec, checking) {
      this.rec = rec;
      const guide = rec.loaded && rec.instructor && typeof rec.instructor === 'object' ? rec.instructor : null;
      this.canAct = !!(guide && rec.care_assumed && !rec.transferred && !checking);
      const events = guide && Array.isArray(guide.events) ? guide.events : [];
      this.next = events.find((e) => e && !e.triggered) || null;
      setDisabled(this.fireBtn, !this.canAct || !this.next);
      setDisabled(this.skipBtn, !this.canAct || !this.next);
      this.fireBtn.title = this.next ? 'Next: ' + String(this.next.title || 'Event') : 'No event left';
      setHidden(this.manual, !(guide && guide.manual_mode && !checking));
      for (const el of [this.vitalSelect, this.vitalValue, this.vitalBtn, this.rhythmSelect, this.rhythmBtn]) setDisabled(el, !this.canAct);
    }

    // A new run: nothing said of the last one.
    reset() {
      setText(this.runNote, '');
      setText(this.manualNote, '');
      this.vitalValue.value = '';
      this.vitalValue.removeAttribute('aria-invalid');
    }
  }

export { ProctorControls };
