// The six infusion pumps, one card each, programmed through set_pump. Cards are built once and
// updated in place from every record, so a push that arrives while someone types changes nothing
// they are editing and never moves the focus.
import { h, setText, setHidden, setDisabled, setData, bindEntry, showEntry, fillSelect, setSelect, bindChoice, setPressed } from './dom.js';
import { num, dose, inputNum, label } from './format.js';

  // Alarm texts a pump can show. Timed events may raise others; those are shown as labels.
  const ALARMS = {
    occlusion: 'Occlusion', air_in_line: 'Air in line', low_battery: 'Low battery',
    door_open: 'Door open', empty_bag: 'Bag empty',
  };
  const alarmName = (error) => ALARMS[error] || label(error);

  const STATE_TEXT = {
    alarm: 'Alarm', infusing: 'Infusing', zero: 'Running \u00B7 no flow', stopped: 'Stopped', done: 'Dose complete', empty: 'No drug',
  };

  const hasDrug = (p) => !!p.drug && p.drug !== 'None';
  const isAlarm = (p) => !!p.error && p.error !== 'none';

  // What a pump is doing, for its mark and for the summary on the left. A pump that runs at
  // 0 mL/hr delivers nothing and must not pass for one that infuses.
  function pumpState(p) {
    if (!hasDrug(p)) return 'empty';
    if (isAlarm(p)) return 'alarm';
    if (p.infusing) return p.rate_ml_hr > 0 ? 'infusing' : 'zero';
    if (p.vtbi_ml > 0 && p.remaining_ml <= 0) return 'done';
    return 'stopped';
  }

  // The dose a pump delivers, as the crew reads it: in the programmed unit when it runs by dose,
  // in the drug's own unit when it runs by rate. Empty for plain fluids, whose dose is the rate.
  function doseText(p) {
    if (!hasDrug(p)) return '';
    if (p.program_mode === 'dose' && p.program_unit && p.program_unit !== 'mL/hr') {
      return dose(p.display_dose) + ' ' + p.program_unit + (p.bolus ? ' bolus' : '');
    }
    if (p.dose_unit === 'mL/hr') return '';
    return dose(p.dose_per_min) + ' ' + p.dose_unit;
  }

  class PumpRack {
    // app.setPump(id, changes) sends set_pump and resolves once the answer is drawn.
    constructor(host, app) {
      this.host = host;
      this.app = app;
      this.cards = new Map();
      this.drugOptions = [{ value: 'None', text: 'No drug' }];
      this.drugNames = new Set(['None']);
      this.catalog = new Map();   // drug name → its catalog row, for the dose checks
      this.weight = null;
      this.minute = 0;
      this.assist = true;
    }

    // The proctor's assist level. Off: a drug the crew has just chosen shows none of the library's
    // weight-based default until the crew enters its own rate or dose.
    setAssist(on) {
      if (this.assist === !!on) return;
      this.assist = !!on;
      for (const c of this.cards.values()) if (c.pump) this.fill(c, c.pump, c.canAct);
    }

    // drugs: the answer of get_drug_library, grouped in library order.
    setLibrary(drugs) {
      // A new case may bring another list (the blood products come and go with the clinical layer).
      this.drugNames = new Set(['None']);
      this.catalog = new Map();
      const groups = [];
      const byGroup = new Map();
      for (const d of Array.isArray(drugs) ? drugs : []) {
        if (!d || typeof d.name !== 'string' || d.name === 'None') continue;
        const name = String(d.group || 'Other infusions');
        let g = byGroup.get(name);
        if (!g) {
          g = { group: name, items: [] };
          byGroup.set(name, g);
          groups.push(g);
        }
        g.items.push({ value: d.name, text: d.name });
        this.drugNames.add(d.name);
        this.catalog.set(d.name, d);
      }
      this.drugOptions = [{ value: 'None', text: 'No drug' }, ...groups];
      for (const c of this.cards.values()) if (c.pump) this.fill(c, c.pump, c.canAct);
    }

    update(rec) {
      const pumps = rec.loaded && Array.isArray(rec.pumps) ? rec.pumps.filter((p) => p && p.id) : [];
      const canAct = !!(rec.loaded && rec.care_assumed && !rec.transferred);
      const w = rec.loaded && rec.patient ? rec.patient.weight_kg : null;
      this.weight = typeof w === 'number' ? w : null;
      this.minute = rec.loaded && typeof rec.sim_minute === 'number' ? rec.sim_minute : 0;
      const ids = pumps.map((p) => String(p.id));
      for (const [id, c] of this.cards) {
        if (!ids.includes(id)) {
          c.el.remove();
          this.cards.delete(id);
        }
      }
      pumps.forEach((p, i) => {
        const id = String(p.id);
        let c = this.cards.get(id);
        if (!c) {
          c = this.build(id);
          this.cards.set(id, c);
        }
        if (this.host.children[i] !== c.el) this.host.insertBefore(c.el, this.host.children[i] || null);
        this.fill(c, p, canAct);
      });
    }

    // A new run: the cards are built afresh from its first record, with nothing typed left over.
    reset() {
      for (const c of this.cards.values()) c.el.remove();
      this.cards.clear();
    }

    focus(id) {
      const c = this.cards.get(id);
      if (!c) return;
      c.el.scrollIntoView({ block: 'nearest' });
      (c.drug.disabled ? c.el : c.drug).focus();
    }

    send(c, changes) {
      return this.app.setPump(c.id, changes);
    }

    // ---- Dose safety: checked before a program is sent or a pump is started ----

    // The engine's check of a program ({value, unit}) of the card's drug against the drug
    // library's limits: {level: 'ok' | 'soft' | 'hard' | 'none', dose_text, limit_text}.
    async checked(c, program) {
      const check = await this.app.checkDose('pump', c.pump.drug, { value: program.value, unit: program.unit, weight_kg: this.weight });
      return check && typeof check.level === 'string' ? check : { level: 'none' };
    }

    // A program ({value, unit}) of the card's drug against its limits. Resolves true when it may
    // be sent: within the limits, or past a soft limit that the crew chose to override. `known`:
    // the check already made of this program.
    async cleared(c, program, atStart = false, known = null) {
      const p = c.pump;
      const check = known || (await this.checked(c, program));
      setText(c.msg, '');
      setHidden(c.msg, true);
      if (check.level === 'hard') {
        setText(c.msg, 'Refused: ' + p.drug + ' ' + check.dose_text + ' is above the ' + check.limit_text + '.');
        setHidden(c.msg, false);
        c.msgDrug = p.drug;
        this.app.doseGuard.refuse({ drug: p.drug, dose: check.dose_text, limit: 'refused: above the ' + check.limit_text, minute: this.minute });
        return false;
      }
      if (check.level !== 'soft') return true;
      // Once overridden, the same alert of the same drug does not ask again at Start.
      const ack = p.drug + '|' + check.limit_text;
      if (atStart && c.acked === ack) return true;
      const ok = await this.app.doseGuard.ask(p.drug + ' above its soft limit',
        p.drug + ' at ' + check.dose_text + ' is above the ' + check.limit_text + '. Check the dose and the unit before you go on.',
        'Override and give ' + check.dose_text);
      if (ok) {
        c.acked = ack;
        this.app.doseGuard.note({ drug: p.drug, dose: check.dose_text, limit: 'over the ' + check.limit_text, minute: this.minute });
      }
      return ok;
    }

    // A unit the crew would not expect for the drug (mg of norepinephrine) asks first.
    async unitCleared(c, unit) {
      const p = c.pump;
      const row = this.catalog.get(p.drug);
      const limits = row && row.limits;
      if (unit === 'mL/hr' || !limits || (Array.isArray(limits.usual_units) && limits.usual_units.includes(unit))) return true;
      const ok = await this.app.doseGuard.ask('Unusual unit for ' + p.drug,
        p.drug + ' is not usually dosed in ' + unit + '. Program it in ' + unit + ' anyway?', 'Use ' + unit);
      if (ok) this.app.doseGuard.note({ drug: p.drug, dose: 'in ' + unit, limit: 'unusual unit', minute: this.minute });
      return ok;
    }

    // The program a stopped pump would start with.
    currentProgram(p) {
      const bolus = p.program_mode === 'dose' && p.bolus === true;
      return bolus ? { value: p.display_dose, unit: p.program_unit } : { value: p.rate_ml_hr, unit: 'mL/hr' };
    }

    build(id) {
      const c = { id, pump: null, canAct: false };
      const ids = (part) => id + '-' + part;
      c.chan = h('span', { class: 'pc-chan', 'aria-hidden': 'true' });
      c.drug = h('select', { class: 'pc-drug', id: ids('drug') });
      c.pill = h('span', { class: 'pc-pill' });
      c.run = h('button', { type: 'button', class: 'btn pc-run' });

      c.rate = h('span', { class: 'pc-rate' });
      c.dose = h('span', { class: 'pc-dose' });
      c.volume = h('span', { class: 'pc-volume' });
      c.conc = h('span', { class: 'pc-conc' });

      c.alarmText = h('span', { class: 'pc-alarm-text' });
      c.clear = h('button', { type: 'button', class: 'btn btn-small btn-alarm pc-clear' });
      c.alarm = h('div', { class: 'pc-alarm', role: 'alert' },
        h('span', { class: 'pc-alarm-icon', 'aria-hidden': 'true', text: '!' }), c.alarmText, c.clear);

      c.modeRate = h('button', { type: 'button', class: 'seg', 'aria-pressed': 'false', text: 'Rate', dataset: { mode: 'volume' } });
      c.modeDose = h('button', { type: 'button', class: 'seg', 'aria-pressed': 'false', text: 'Dose', dataset: { mode: 'dose' } });
      c.unit = h('select', { class: 'pc-unit', id: ids('unit'), 'aria-label': 'Dose unit' });
      c.unitFixed = h('span', { class: 'pc-unit-fixed', text: 'mL/hr' });

      c.entryLabel = h('label', { class: 'field-label', for: ids('entry') });
      c.entry = h('input', { type: 'number', class: 'num-input pc-entry', id: ids('entry'), min: '0', step: 'any', inputmode: 'decimal', autocomplete: 'off' });
      c.entryUnit = h('span', { class: 'field-unit' });
      c.other = h('span', { class: 'pc-other' });
      c.limits = h('p', { class: 'pc-limits' });
      c.msg = h('p', { class: 'pc-limit-msg', role: 'alert', hidden: true });
      c.vtbi = h('input', { type: 'number', class: 'num-input pc-vtbi', id: ids('vtbi'), min: '0', step: 'any', inputmode: 'decimal', autocomplete: 'off', placeholder: '\u2014', title: 'Volume to be infused; empty for none' });

      c.el = h('article', { class: 'pump-card', dataset: { pump: id } },
        h('header', { class: 'pc-head' }, c.chan, c.drug, c.pill, c.run),
        c.alarm,
        h('div', { class: 'pc-body' },
          h('div', { class: 'pc-screen' },
            h('div', { class: 'pc-rate-row' }, c.rate, h('span', { class: 'pc-rate-unit', text: 'mL/hr' })),
            c.dose, c.volume, c.conc),
          h('div', { class: 'pc-program' },
            h('div', { class: 'pc-mode' },
              h('div', { class: 'segmented', role: 'group', 'aria-label': 'Program by' }, c.modeRate, c.modeDose),
              c.unit, c.unitFixed),
            h('div', { class: 'pc-fields' },
              h('div', { class: 'field' }, c.entryLabel, h('div', { class: 'field-row' }, c.entry, c.entryUnit)),
              h('div', { class: 'field' }, h('label', { class: 'field-label', for: ids('vtbi'), text: 'VTBI' }),
                h('div', { class: 'field-row' }, c.vtbi, h('span', { class: 'field-unit', text: 'mL' })))),
            c.other)),
        c.limits, c.msg);

      bindChoice(c.drug, () => (c.pump ? c.pump.drug : 'None'), (drug) => this.send(c, { drug }));
      for (const b of [c.modeRate, c.modeDose]) {
        b.addEventListener('click', () => {
          if (c.pump && c.pump.program_mode !== b.dataset.mode) this.send(c, { program_mode: b.dataset.mode });
        });
      }
      bindChoice(c.unit, () => (c.pump ? c.pump.program_unit : ''), async (unit) => {
        if (!c.pump) return;
        if (await this.unitCleared(c, unit)) this.send(c, { program_unit: unit });
        else c.unit.value = String(c.pump.program_unit);
      });
      bindEntry(c.entry, async (text) => {
        const v = Number(text);
        if (text.trim() === '' || !Number.isFinite(v) || v < 0 || !c.pump) return false;
        setHidden(c.msg, true);
        const byDose = c.pump.program_mode === 'dose';
        const program = { value: v, unit: byDose ? String(c.pump.program_unit) : 'mL/hr' };
        const check = await this.checked(c, program);
        if (check.level === 'soft' || check.level === 'hard') {
          if (!(await this.cleared(c, program, false, check))) {
            // Refused: the field keeps the typed dose, marked. Cancelled: the running value returns.
            if (check.level === 'hard') return false;
            c.entry.value = c.entry.dataset.shown || '';
            return true;
          }
        }
        c.entered = true;
        return this.send(c, byDose ? { dose: v } : { rate_ml_hr: v });
      });
      bindEntry(c.vtbi, (text) => {
        const v = text.trim() === '' ? 0 : Number(text);
        if (!Number.isFinite(v) || v < 0) return false;
        return this.send(c, { vtbi_ml: v });
      });
      c.run.addEventListener('click', async () => {
        const p = c.pump;
        if (!p) return;
        if (!p.running && !(await this.cleared(c, this.currentProgram(p), true))) return;
        this.send(c, { running: !p.running });
      });
      c.clear.addEventListener('click', () => {
        const p = c.pump;
        if (!p) return;
        // An empty bag stays empty until the drug is chosen again, which hangs a fresh one.
        this.send(c, p.error === 'empty_bag' ? { drug: p.drug, error: 'none' } : { error: 'none' });
      });
      return c;
    }

    fill(c, p, canAct) {
      c.pump = p;
      c.canAct = canAct;
      const drug = hasDrug(p);
      const alarm = isAlarm(p);
      const state = pumpState(p);
      const byDose = p.program_mode === 'dose';
      setData(c.el, 'state', state);
      // Whose program the pump holds: the case's (first seen in the run), the crew's (entered or
      // started), or the library's default for a drug just chosen, which assist off holds back.
      if (c.seenDrug === undefined) c.entered = drug;
      else if (c.seenDrug !== p.drug) c.entered = false;
      c.seenDrug = p.drug;
      if (p.running) c.entered = true;
      const heldBack = !this.assist && drug && !c.entered;
      setData(c.el, 'program', heldBack ? 'held' : 'shown');

      const labelText = String(p.label || p.id);
      setText(c.chan, labelText.replace(/^\D+/, '') || labelText);
      if (c.el.getAttribute('aria-label') !== labelText) {
        c.el.setAttribute('aria-label', labelText);
        c.drug.setAttribute('aria-label', labelText + ' drug');
        c.run.setAttribute('aria-describedby', c.drug.id);
      }
      setText(c.pill, STATE_TEXT[state]);
      setText(c.conc, drug && p.unit !== 'mL/mL' ? num(p.concentration, 3) + ' ' + String(p.unit || '') : '');

      setText(c.rate, drug && !heldBack ? num(p.rate_ml_hr, 1) : '\u2014');
      setText(c.dose, heldBack ? '' : doseText(p));
      setText(c.volume, !drug ? '' : p.vtbi_ml > 0
        ? num(p.remaining_ml, 1) + ' / ' + num(p.vtbi_ml, 1) + ' mL VTBI left'
        : num(p.remaining_ml, 1) + ' / ' + num(p.bag_volume_ml, 0) + ' mL left');

      setHidden(c.alarm, !alarm);
      if (alarm) {
        setText(c.alarmText, alarmName(p.error) + (p.error === 'empty_bag' ? '' : ' \u2014 not infusing'));
        setText(c.clear, p.error === 'empty_bag' ? 'Hang new bag' : 'Clear alarm');
        setDisabled(c.clear, !canAct);
      }

      const drugs = !p.drug || this.drugNames.has(p.drug) ? this.drugOptions
        : [...this.drugOptions, { value: String(p.drug), text: String(p.drug) }];
      fillSelect(c.drug, drugs);
      setSelect(c.drug, p.drug || 'None');
      setDisabled(c.drug, !canAct);

      const doseUnits = (Array.isArray(p.dose_units) ? p.dose_units : []).filter((u) => u !== 'mL/hr');
      setPressed(c.modeRate, !byDose);
      setPressed(c.modeDose, byDose);
      setDisabled(c.modeRate, !canAct || !drug);
      setDisabled(c.modeDose, !canAct || !drug || doseUnits.length === 0);
      const unitShown = byDose && p.program_unit !== 'mL/hr';
      fillSelect(c.unit, doseUnits.map((u) => ({ value: u, text: u })));
      if (unitShown) setSelect(c.unit, p.program_unit);
      setHidden(c.unit, !unitShown);
      setHidden(c.unitFixed, unitShown);
      setDisabled(c.unit, !canAct || !drug);

      setText(c.entryLabel, byDose ? 'Dose' : 'Rate');
      setText(c.entryUnit, byDose ? String(p.program_unit || '') : 'mL/hr');
      showEntry(c.entry, !drug || heldBack ? '' : byDose ? inputNum(p.display_dose, 3) : inputNum(p.rate_ml_hr, 2));
      c.entry.placeholder = heldBack ? 'Enter' : '';
      setDisabled(c.entry, !canAct || !drug);
      showEntry(c.vtbi, p.vtbi_ml > 0 ? inputNum(p.vtbi_ml, 1) : '');
      setDisabled(c.vtbi, !canAct || !drug);

      let other = '';
      if (drug && byDose) {
        other = '= ' + num(p.rate_ml_hr, 1) + ' mL/hr' + (p.bolus && p.vtbi_ml > 0 ? ' \u00B7 VTBI ' + num(p.vtbi_ml, 1) + ' mL' : '');
      } else if (drug && p.dose_unit !== 'mL/hr') {
        other = '= ' + dose(p.dose_per_min) + ' ' + p.dose_unit;
      }
      setText(c.other, heldBack ? '' : other);

      const row = this.catalog.get(p.drug);
      setText(c.limits, drug && row && typeof row.limits_text === 'string' ? row.limits_text : '');
      setHidden(c.limits, !drug);
      // A refusal belongs to the drug it was for.
      if (c.msgDrug !== p.drug) setHidden(c.msg, true);

      setText(c.run, p.running ? 'Stop' : 'Start');
      setData(c.run, 'action', p.running ? 'stop' : 'start');
      setDisabled(c.run, !canAct || !drug || heldBack);
      c.run.title = heldBack ? 'Enter a rate or dose first' : '';
    }
  }

export { pumpState, doseText, alarmName, hasDrug, isAlarm, PumpRack };
