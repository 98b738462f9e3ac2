// The push-dose box: the drugs of get_push_library by group, the chosen drug's presets and, for
// the intubation drugs, doses by weight; Give sends push_dose(name, amount). Below it the pushes
// the record lists, newest first.
import { h, setText, setHidden, setDisabled, toggleClass, setPressed } from './dom.js';
import { num, inputNum, minute } from './format.js';

  const RSI_TEXT = { induction: 'Induction', paralytic: 'Paralytic' };

  // A weight-based amount as it would be drawn up: whole milligrams from 10 up, tenths below.
  function weightDose(mgPerKg, weightKg) {
    const raw = mgPerKg * weightKg;
    return raw >= 10 ? Math.round(raw) : Math.round(raw * 10) / 10;
  }

  const inRange = (d, v) => Number.isFinite(v) && (typeof d.min !== 'number' || v >= d.min) && (typeof d.max !== 'number' || v <= d.max);
  // The most the box gives: the drug's hard limit where it has one below the library's top.
  const topOf = (d) => {
    const e = d.limits;
    return e && typeof e.hard === 'number' && typeof d.max === 'number' ? Math.min(d.max, e.hard) : d.max;
  };
  const rangeText = (d) => num(d.min) + '\u2013' + num(topOf(d)) + ' ' + d.unit;
  // What the Cancel of a push's dose question does.
  const PUSH_CONFIRM_HINT = 'Cancel gives nothing. To push it anyway, move to the override button and press it.';

  class PushBox {
    // app.pushDose(name, amount) resolves to the returned record (or null).
    constructor(host, app) {
      this.host = host;
      this.app = app;
      this.drugs = [];
      this.selected = null;     // the chosen drug's catalog row
      this.choice = null;       // {kind: 'mgkg' | 'preset', value} that set the amount, if any
      this.refused = null;      // {drug, value}: the amount the last refusal was for
      this.weight = null;
      this.canAct = false;
      this.historyKey = null;
      this.build();
    }

    build() {
      this.groupsEl = h('div', { class: 'push-groups', role: 'group', 'aria-label': 'Push-dose drugs' });
      this.nameEl = h('h3', { class: 'push-name', id: 'push-name' });
      this.metaEl = h('span', { class: 'push-meta' });
      this.rsiEl = h('span', { class: 'badge badge-rsi' });
      this.hintEl = h('p', { class: 'push-hint' });
      this.weightTitle = h('span', { class: 'push-row-title' });
      this.weightEl = h('div', { class: 'push-choices push-weight', role: 'group', 'aria-label': 'Dose by weight' });
      this.weightRow = h('div', { class: 'push-row' }, this.weightTitle, this.weightEl);
      this.presetEl = h('div', { class: 'push-choices', role: 'group', 'aria-label': 'Preset amounts' });
      this.presetRow = h('div', { class: 'push-row' }, h('span', { class: 'push-row-title', text: 'Presets' }), this.presetEl);
      this.amount = h('input', { type: 'number', class: 'num-input push-amount', id: 'push-amount', inputmode: 'decimal', autocomplete: 'off' });
      this.amountUnit = h('span', { class: 'field-unit' });
      this.rangeEl = h('span', { class: 'push-range' });
      this.limitsEl = h('p', { class: 'push-limits' });
      this.give = h('button', { type: 'button', class: 'btn btn-primary push-give', id: 'push-give' });
      this.feedback = h('p', { class: 'push-feedback', role: 'status' });
      this.detail = h('section', { class: 'push-detail', 'aria-labelledby': 'push-name', hidden: true },
        h('div', { class: 'push-title' }, this.nameEl, this.rsiEl, this.metaEl),
        this.hintEl,
        this.weightRow,
        this.presetRow,
        h('div', { class: 'push-give-row' },
          h('div', { class: 'field' }, h('label', { class: 'field-label', for: 'push-amount', text: 'Amount' }),
            h('div', { class: 'field-row' }, this.amount, this.amountUnit)),
          this.rangeEl,
          this.give),
        this.feedback,
        this.limitsEl);
      this.prompt = h('p', { class: 'push-prompt', text: 'Choose a drug to draw up.' });
      this.historyEl = h('ol', { class: 'push-history', id: 'push-history', 'aria-label': 'Pushes given, newest first' });
      this.historyEmpty = h('p', { class: 'push-history-empty', text: 'No pushes given yet.' });

      this.host.replaceChildren(this.groupsEl, this.prompt, this.detail,
        h('section', { class: 'push-given', 'aria-labelledby': 'push-given-title' },
          h('h3', { class: 'section-title', id: 'push-given-title', text: 'Given' }), this.historyEmpty, this.historyEl));

      this.amount.addEventListener('input', () => {
        this.choice = null;
        this.amount.removeAttribute('aria-invalid');
        this.refreshChoices();
        this.refreshGive();
        // A refusal goes as soon as the amount is one the box would give.
        if (this.selected && this.givable(this.amountValue())) this.say('');
      });
      this.amount.addEventListener('keydown', (e) => {
        if (e.key === 'Enter') {
          e.preventDefault();
          this.giveNow();
        }
      });
      this.give.addEventListener('click', () => this.giveNow());
    }

    // list: the answer of get_push_library.
    setLibrary(list) {
      this.drugs = (Array.isArray(list) ? list : []).filter((d) => d && typeof d.name === 'string');
      const groups = [];
      const byGroup = new Map();
      for (const d of this.drugs) {
        const name = String(d.group || 'Other');
        if (!byGroup.has(name)) {
          byGroup.set(name, []);
          groups.push(name);
        }
        byGroup.get(name).push(d);
      }
      this.groupsEl.replaceChildren(...groups.map((g) => h('div', { class: 'push-group' },
        h('h4', { class: 'push-group-title', text: g }),
        h('div', { class: 'push-chips' }, byGroup.get(g).map((d) => {
          const b = h('button', { type: 'button', class: 'chip-btn push-drug', 'aria-pressed': 'false', dataset: { drug: d.name } },
            d.name, d.rsi ? h('span', { class: 'push-drug-rsi', text: 'RSI' }) : null);
          b.addEventListener('click', () => this.select(d.name));
          return b;
        })))));
    }

    // The proctor's assist level. Off: no weight-based amounts, no prefilled dose and no hint; what
    // the crew has typed stays.
    setAssist(on) {
      if (this.assist === !!on) return;
      this.assist = !!on;
      if (!this.selected) return;
      this.showHint();
      this.renderWeight();
    }

    showHint() {
      const d = this.selected;
      const hint = d && this.assist !== false ? d.hint || '' : '';
      setText(this.hintEl, hint);
      setHidden(this.hintEl, !hint);
    }

    update(rec) {
      const p = rec.loaded ? rec.patient : null;
      const weight = p && typeof p.weight_kg === 'number' && p.weight_kg > 0 ? p.weight_kg : null;
      const canAct = !!(rec.loaded && rec.care_assumed && !rec.transferred);
      this.minute = rec.loaded && typeof rec.sim_minute === 'number' ? rec.sim_minute : 0;
      if (weight !== this.weight) {
        this.weight = weight;
        if (this.selected) {
          this.renderWeight();
          if (this.choice && this.choice.kind === 'mgkg' && weight) this.setAmount(weightDose(this.choice.value, weight), this.choice);
        }
      }
      if (canAct !== this.canAct) {
        this.canAct = canAct;
        this.refreshGive();
      }
      this.renderHistory(rec.loaded && Array.isArray(rec.pushes) ? rec.pushes : []);
    }

    // A new run: no drug chosen, nothing typed, no message of the last run.
    reset() {
      this.selected = null;
      this.choice = null;
      this.refused = null;
      this.amount.value = '';
      this.amount.removeAttribute('aria-invalid');
      this.say('');
      for (const b of this.groupsEl.querySelectorAll('.push-drug')) setPressed(b, false);
      setHidden(this.detail, true);
      setHidden(this.prompt, false);
    }

    select(name) {
      const d = this.drugs.find((x) => x.name === name);
      if (!d) return;
      this.selected = d;
      for (const b of this.groupsEl.querySelectorAll('.push-drug')) setPressed(b, b.dataset.drug === name);
      setHidden(this.detail, false);
      setHidden(this.prompt, true);
      setText(this.nameEl, d.name);
      setText(this.rsiEl, RSI_TEXT[d.rsi] || '');
      setHidden(this.rsiEl, !d.rsi);
      setText(this.metaEl, 'IV push in ' + d.unit);
      this.showHint();
      setText(this.amountUnit, d.unit);
      setText(this.rangeEl, 'Range ' + rangeText(d));
      setText(this.limitsEl, typeof d.limits_text === 'string' ? d.limits_text : '');
      this.amount.min = typeof d.min === 'number' ? String(d.min) : '';
      this.amount.max = typeof d.max === 'number' ? String(d.max) : '';
      this.amount.step = typeof d.step === 'number' && d.step > 0 ? String(d.step) : 'any';
      this.say('');

      this.presetEl.replaceChildren(...(Array.isArray(d.presets) ? d.presets : []).map((v) => {
        const b = h('button', { type: 'button', class: 'chip-btn push-preset', 'aria-pressed': 'false', dataset: { value: String(v) },
          text: num(v) + ' ' + d.unit });
        b.addEventListener('click', () => this.setAmount(v, { kind: 'preset', value: v }));
        return b;
      }));
      setHidden(this.presetRow, this.presetEl.children.length === 0);
      this.renderWeight();

      const assist = this.assist !== false;
      const byWeight = assist && d.rsi && typeof d.default_mg_kg === 'number' && this.weight;
      if (byWeight) this.setAmount(weightDose(d.default_mg_kg, this.weight), { kind: 'mgkg', value: d.default_mg_kg });
      else this.setAmount(assist && typeof d.default === 'number' ? d.default : '', null);
    }

    // The mg/kg choices of an intubation drug, each with its amount for this patient.
    renderWeight() {
      const d = this.selected;
      const choices = d && d.rsi && Array.isArray(d.mg_per_kg) && this.assist !== false ? d.mg_per_kg : [];
      setHidden(this.weightRow, choices.length === 0);
      if (choices.length === 0) return;
      setText(this.weightTitle, this.weight ? 'By weight \u00B7 ' + num(this.weight, 1) + ' kg' : 'By weight');
      this.weightEl.replaceChildren(...choices.map((k) => {
        const amount = this.weight ? weightDose(k, this.weight) : null;
        const ok = amount !== null && inRange(d, amount);
        const b = h('button', { type: 'button', class: 'chip-btn push-mgkg', 'aria-pressed': 'false', dataset: { mgkg: String(k) },
          text: num(k) + ' mg/kg' + (amount !== null ? ' = ' + num(amount, 1) + ' ' + d.unit : ''),
          title: amount !== null && !ok ? 'Outside the push range of ' + rangeText(d) : null });
        setDisabled(b, !ok);
        b.addEventListener('click', () => this.setAmount(amount, { kind: 'mgkg', value: k }));
        return b;
      }));
      this.refreshChoices();
    }

    setAmount(v, choice) {
      this.amount.value = typeof v === 'number' ? inputNum(v, 2) : '';
      this.amount.removeAttribute('aria-invalid');
      this.choice = choice;
      this.refreshChoices();
      this.refreshGive();
    }

    refreshChoices() {
      const c = this.choice;
      for (const b of this.weightEl.querySelectorAll('.push-mgkg')) setPressed(b, !!c && c.kind === 'mgkg' && Number(b.dataset.mgkg) === c.value);
      for (const b of this.presetEl.querySelectorAll('.push-preset')) setPressed(b, !!c && c.kind === 'preset' && Number(b.dataset.value) === c.value);
    }

    givable(v) {
      const d = this.selected;
      return !!d && inRange(d, v) && v <= topOf(d);
    }

    // A refusal (error) or the engine's answer, beside the amount. A refusal's reason is brought
    // into view, however far the pane is scrolled.
    say(text, error = false) {
      setText(this.feedback, text);
      toggleClass(this.feedback, 'push-feedback-error', error && !!text);
      if (error && text && typeof this.feedback.scrollIntoView === 'function') this.feedback.scrollIntoView({ block: 'nearest' });
    }

    // An amount refused for this drug: Give stays off until the amount changes.
    refuse(d, v) {
      this.refused = { drug: d.name, value: v };
      this.refreshGive();
    }

    amountValue() {
      const t = this.amount.value.trim();
      return t === '' ? NaN : Number(t);
    }

    refreshGive() {
      const d = this.selected;
      if (!d) return;
      const v = this.amountValue();
      const refused = !!this.refused && this.refused.drug === d.name && this.refused.value === v;
      const ok = inRange(d, v) && !refused;
      setText(this.give, ok ? 'Give ' + num(v, 2) + ' ' + d.unit : 'Give');
      setDisabled(this.give, !this.canAct || !ok);
      toggleClass(this.rangeEl, 'push-range-out', Number.isFinite(v) && !this.givable(v));
    }

    async giveNow() {
      const d = this.selected;
      if (!d || !this.canAct) return;
      const v = this.amountValue();
      if (!inRange(d, v)) {
        this.amount.setAttribute('aria-invalid', 'true');
        this.say(Number.isFinite(v) ? d.name + ' push must be ' + rangeText(d) + '.' : 'Enter the amount as a number.', true);
        if (Number.isFinite(v)) this.app.doseGuard.refuse({ drug: d.name, dose: v + ' ' + d.unit, limit: 'refused: outside ' + rangeText(d), minute: this.minute });
        return;
      }
      // The drug library's limits: a hard limit refuses, a soft one asks.
      const answer = await this.app.checkDose('push', d.name, { value: v });
      const check = answer && typeof answer.level === 'string' ? answer : { level: 'none' };
      if (check.level === 'hard') {
        this.amount.setAttribute('aria-invalid', 'true');
        this.say('Refused: ' + d.name + ' ' + check.dose_text + ' is above the ' + check.limit_text + '.', true);
        this.app.doseGuard.refuse({ drug: d.name, dose: check.dose_text, limit: 'refused: above the ' + check.limit_text, minute: this.minute });
        this.refuse(d, v);
        return;
      }
      if (check.level === 'soft') {
        const guard = this.app.doseGuard;
        const ok = await guard.ask(d.name + ' above its soft limit',
          d.name + ' ' + check.dose_text + ' is above the ' + check.limit_text + '. Check the dose before you push it.',
          'Override and push ' + check.dose_text, PUSH_CONFIRM_HINT);
        if (!ok) return;
        guard.note({ drug: d.name, dose: check.dose_text, limit: 'over the ' + check.limit_text, minute: this.minute });
      }
      const rec = await this.app.pushDose(d.name, v);
      // The engine's line about this push (given or refused) is the log's last; its entry says which.
      const log = rec && Array.isArray(rec.log) ? rec.log : [];
      const entries = rec && Array.isArray(rec.log_entries) ? rec.log_entries : [];
      const last = log.length ? String(log[log.length - 1]) : '';
      const code = entries.length === log.length && entries.length ? entries[entries.length - 1].code : '';
      const said = code === 'push_given' || code === 'push_refused';
      this.say(said ? last : '', code === 'push_refused');
    }

    renderHistory(pushes) {
      const key = JSON.stringify(pushes);
      if (key === this.historyKey) return;
      this.historyKey = key;
      setHidden(this.historyEmpty, pushes.length > 0);
      this.historyEl.replaceChildren(...pushes.slice().reverse().map((p) => h('li', { class: 'push-given-item' },
        h('span', { class: 'push-given-at', text: 't+' + minute(p.at_minute) }),
        h('span', { class: 'push-given-drug', text: String(p.drug) }),
        h('span', { class: 'push-given-dose', text: num(p.dose, 2) + ' ' + String(p.unit || '') }))));
    }
  }

export { weightDose, PushBox };
