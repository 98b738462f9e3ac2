// The proctor's "why" panel: where the patient's pressure, heart rate, SpO2 and EtCO2 are heading,
// and every share that makes up each target. It reads the engine's own breakdown (the bridge
// command get_physiology_why) after every record, so it shows exactly the sums the model uses.
import { h, setText, setHidden } from './dom.js';
import { num } from './format.js';
  const MINUS = '\u2212';

  // Blocks in the order shown; any further block the engine adds is shown after them.
  const ORDER = ['map', 'hr'];

  function signedShare(v) {
    if (typeof v !== 'number' || !Number.isFinite(v)) return '\u2014';
    const text = num(Math.abs(v), 1);
    return (v < 0 ? MINUS : '+') + text;
  }

  function isBlock(b) {
    return b !== null && typeof b === 'object' && Array.isArray(b.terms);
  }

  // One target: a heading line and a table of its shares.
  function renderBlock(key, b) {
    const unit = b.unit ? ' ' + b.unit : '';
    const head = [String(b.label || key), 'now', num(b.current, 0), '\u2192 target', num(b.target, 1) + unit].join(' ');
    // The first share is the base the others add to; a limit has no share of its own.
    const shareText = (t, i) => (t.value === null ? '' : i === 0 ? num(t.value, 1) : signedShare(t.value));
    const rows = b.terms.map((t, i) => h('tr', { class: 'why-term why-' + String(t.source || 'other') },
      h('th', { scope: 'row', text: t.label }),
      h('td', { class: 'why-value', text: shareText(t, i) }),
      h('td', { class: 'why-note', text: t.note || '' })));
    if (typeof b.unclamped === 'number' && typeof b.target === 'number' && b.unclamped !== b.target) {
      const within = typeof b.low === 'number' && typeof b.high === 'number'
        ? 'Held within ' + num(b.low, 0) + '\u2013' + num(b.high, 0)
        : typeof b.low === 'number' ? 'Held at ' + num(b.low, 0) + ' or more' : 'Held at ' + num(b.high, 0) + ' or less';
      rows.push(h('tr', { class: 'why-term why-clamp' },
        h('th', { scope: 'row', text: within }),
        h('td', { class: 'why-value', text: signedShare(b.target - b.unclamped) }),
        h('td', { class: 'why-note', text: 'sum ' + num(b.unclamped, 1) })));
    }
    let rate = typeof b.rate_per_min === 'number'
      ? 'Closes ' + num(Math.min(1, Math.max(0, b.rate_per_min)) * 100, 0) + '% of the gap a minute.'
      : typeof b.change_per_min === 'number'
        ? 'No target: moves ' + signedShare(b.change_per_min) + unit + ' a minute.' : '';
    if (rate && typeof b.drug_rate_per_min === 'number')
      rate += ' The drugs\u2019 share: ' + num(Math.min(1, Math.max(0, b.drug_rate_per_min)) * 100, 0) + '% a minute.';
    return h('div', { class: 'why-block', dataset: { key } },
      h('p', { class: 'why-head', text: head }),
      h('table', { class: 'why-table', 'aria-label': 'What makes up the ' + String(b.label || key) + ' target' },
        h('tbody', null, rows)),
      rate ? h('p', { class: 'why-rate hint', text: rate }) : null);
  }

  // The clinical layer's lines of blood, clotting, bleeding and the brain (its blood supply, low
  // glucose, a lasting insult, an embolic stroke or the risk of one) and the pain ischaemia has
  // built: each a value and what it is made of. A share (0-1) or a risk reads as it comes.
  function renderClinical(lines) {
    const rows = lines.map((t) => h('tr', { class: 'why-term why-' + String(t.source || 'other') },
      h('th', { scope: 'row', text: t.label }),
      h('td', { class: 'why-value', text: typeof t.value === 'number' ? num(t.value, 2) : '\u2014' }),
      h('td', { class: 'why-note', text: t.note || '' })));
    return h('div', { class: 'why-block', dataset: { key: 'circulation_clinical' } },
      h('p', { class: 'why-head', text: 'Blood, bleeding and the brain' }),
      h('table', { class: 'why-table', 'aria-label': 'Blood, bleeding and the brain' }, h('tbody', null, rows)));
  }

  const AIRWAY = { breathing: 'Breathing on their own', tube_vent_off: 'Tube in, ventilator off', ventilator: 'On the ventilator' };

  // One line of what drives SpO2 and EtCO2: airway and device, FiO2, PEEP, minute ventilation,
  // and the burdens and drugs that weigh on them.
  function driversText(d) {
    const parts = [AIRWAY[d.airway] || String(d.airway || '')];
    if (d.airway === 'breathing' && d.device && d.device !== 'none') parts.push(String(d.device).toUpperCase() + ' ' + num(d.lpm, 0) + ' L/min');
    if (typeof d.fio2 === 'number') parts.push('FiO\u2082 ' + num(d.fio2, 0) + '%');
    if (typeof d.peep === 'number') parts.push('PEEP ' + num(d.peep, 0));
    if (typeof d.minute_ventilation === 'number') parts.push('MV ' + num(d.minute_ventilation, 1) + ' L/min');
    if (d.bronchospasm > 0) parts.push('bronchospasm ' + num(d.bronchospasm, 1));
    if (d.edema_burden > 0) parts.push('edema ' + num(d.edema_burden, 1));
    if (d.paralysis > 0) parts.push('paralysis ' + num(d.paralysis * 100, 0) + '%');
    if (d.sedation_rr_offset < 0) parts.push('sedation RR ' + signedShare(d.sedation_rr_offset));
    const cl = d.clinical_layer;
    if (cl && typeof cl === 'object') {
      if (cl.apnea) parts.push(d.bagging ? 'apnea, bagged' : 'apnea: lungs hold CO\u2082 ' + num(cl.lung_co2, 0));
      else if (d.airway === 'breathing' && cl.rate_share * cl.depth_share < 1)
        parts.push('own ventilation ' + num(cl.rate_share * cl.depth_share * 100, 0) + '%');
      if (cl.co2_retainer) parts.push('CO\u2082 retainer');
      if (cl.hypoxia_minutes > 0) parts.push('severe hypoxia ' + num(cl.hypoxia_minutes, 1) + ' min');
      if (typeof cl.plateau === 'number') parts.push('Pplat ' + num(cl.plateau, 0) + ' \u00b7 \u0394P ' + num(cl.driving, 0) + (cl.auto_peep >= 0.5 ? ' \u00b7 auto-PEEP ' + num(cl.auto_peep, 1) : ''));
      if (cl.lung_injury > 0) parts.push('lung injury ' + num(cl.lung_injury, 1));
      if (cl.fluid_edema > 0) parts.push('edema from fluids ' + num(cl.fluid_edema, 1));
    }
    return parts.join(' \u00b7 ');
  }

  // One line of the arrest: whether there is a pulse, what compressions give the EtCO2, how far
  // VF's minutes have worn down the next shock. Null when there is nothing to say.
  function arrestText(a) {
    if (!a || typeof a !== 'object') return null;
    if (a.pulseless) {
      const parts = ['No pulse', a.cpr ? 'compressions under way' : 'no compressions'];
      if (typeof a.etco2_target === 'number') parts.push('EtCO\u2082 heads for ' + num(a.etco2_target, 0) + ' mmHg');
      if (typeof a.shock_chance === 'number') {
        parts.push('VF ' + num(a.vf_minutes, 1) + ' min as a shock feels it' + (a.cpr ? ' (compressions count ' + num(a.vf_minute_share, 1) + ')' : ''));
        parts.push('next 200 J shock ' + num(a.shock_chance * 100, 0) + '%');
      }
      return 'Arrest: ' + parts.join(' \u00b7 ');
    }
    if (a.circulation_returned) return 'Pulse back after an arrest: the model moves him again' + (a.cpr ? ' \u00b7 compressions still under way on a patient with a pulse' : '');
    if (a.cpr) return 'Compressions under way on a patient with a pulse';
    return null;
  }

  // The clinical layer's tube, as its own line: what is in, whether gas moves through it, and the
  // first-pass chance an intubation would have at this saturation.
  const TUBE = {
    none: 'No tube',
    placed: 'Tube in the trachea',
    displaced: 'Tube displaced: no gas reaches the lungs, a bag through it fails',
    obstructed: 'Tube blocked: no gas reaches the lungs until it is suctioned',
    disconnected: 'Tube off the ventilator circuit: only a bag through it ventilates',
  };
  function tubeText(d) {
    const cl = d && d.clinical_layer;
    if (!cl || typeof cl !== 'object' || typeof cl.tube !== 'string') return '';
    const parts = [cl.tube_oesophageal === true ? 'Tube in the oesophagus since it was passed: no gas reaches the lungs, a bag through it fails'
      : TUBE[cl.tube] || cl.tube];
    if (cl.tube !== 'none') parts.push(cl.tube_confirmed ? 'confirmed by capnography' : 'not yet confirmed by capnography');
    if (cl.vent_idle && cl.tube === 'none') parts.push('the ventilator is on and moves no gas');
    if (cl.tube === 'none' || cl.tube === 'displaced') parts.push('first-pass chance ' + num(cl.first_pass_chance * 100, 0) + '% at this SpO\u2082');
    return parts.join(' \u00b7 ');
  }

  function blocksOf(why) {
    const out = [];
    for (const key of ORDER) if (isBlock(why[key])) out.push([key, why[key]]);
    // Further targets (the oxygenation drivers) come as an object of blocks.
    const more = why.oxygenation;
    if (more && typeof more === 'object') {
      for (const [key, b] of Object.entries(more)) if (isBlock(b)) out.push([key, b]);
    }
    return out;
  }

  class WhyPanel {
    // section: the proctor block to show or hide; body: where the blocks go; call(name): a bridge
    // call that resolves to its result (or null when the bridge is not there yet).
    constructor(section, body, note, call) {
      this.section = section;
      this.body = body;
      this.note = note;
      this.call = call;
      this.inFlight = false;
      this.again = false;
      this.shown = '';
      this.wanted = false;
    }

    // Called with every record drawn. Hidden with no case and during a clearance check.
    update(rec, checking) {
      this.wanted = !!(rec && rec.loaded) && !checking;
      if (!this.wanted) {
        setHidden(this.section, true);
        this.shown = '';
        return;
      }
      this.refresh();
    }

    // One request at a time; records that arrive meanwhile ask for one more when it is done.
    async refresh() {
      if (this.inFlight) { this.again = true; return; }
      this.inFlight = true;
      try {
        do {
          this.again = false;
          let why = null;
          try {
            why = await this.call('get_physiology_why');
          } catch (err) {
            why = null;
          }
          this.render(why);
        } while (this.again);
      } finally {
        this.inFlight = false;
      }
    }

    render(why) {
      if (!this.wanted || !why || typeof why !== 'object') {
        setHidden(this.section, true);
        this.shown = '';
        return;
      }
      setHidden(this.section, false);
      const key = JSON.stringify(why);
      if (key === this.shown) return;
      this.shown = key;
      const blocks = blocksOf(why).map(([k, b]) => renderBlock(k, b));
      if (Array.isArray(why.circulation_clinical)) blocks.push(renderClinical(why.circulation_clinical));
      const drivers = why.oxygenation && why.oxygenation.drivers;
      if (drivers && typeof drivers === 'object') blocks.push(h('p', { class: 'why-drivers hint', text: driversText(drivers) }));
      const tube = tubeText(drivers);
      if (tube) blocks.push(h('p', { class: 'why-tube hint', text: tube }));
      const arrest = arrestText(why.arrest);
      if (arrest) blocks.push(h('p', { class: 'why-arrest hint', id: 'why-arrest', text: arrest }));
      this.body.replaceChildren(...blocks);
      const notes = [];
      if (why.manual_mode) notes.push('Manual patient: the model does not move the vitals; these are the targets it would use.');
      if (why.clinical_layer === true) notes.push('Clinical layer on: the heart, breathing and circulation respond as in the clinic.');
      setText(this.note, notes.join(' '));
      setHidden(this.note, notes.length === 0);
    }
  }

export { WhyPanel };
