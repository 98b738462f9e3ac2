// The page's drug library for dose safety, as a smart pump keeps one: adult soft and hard limits
// per infusion drug (in the drug's usual unit) and per push drug (a total in the push unit), and
// the dose units usual for each infusion. A dose above a soft limit asks for confirmation; a dose
// above a hard limit is refused. The engine's catalog and arithmetic are not changed by any of it:
// these checks run on the page before a command is sent. Pure functions: no DOM, no state.
  // Infusions. rate: the limit of a running dose, in `unit`; bolus: the limit of one bolus
  // program (an amount in `unit`), for drugs that are commonly loaded through the pump; usual: the
  // program units a crew expects for the drug (mL/hr is always usual). A limit may lack a soft
  // value; a drug may lack a rate or bolus limit, and the page then says so.
  const INFUSION = {
    Norepinephrine: { rate: { unit: 'mcg/kg/min', soft: 0.5, hard: 3 }, usual: ['mcg/kg/min', 'mcg/min'] },
    Epinephrine: { rate: { unit: 'mcg/kg/min', soft: 0.5, hard: 2 }, usual: ['mcg/kg/min', 'mcg/min'] },
    Vasopressin: { rate: { unit: 'units/min', soft: 0.04, hard: 0.1 }, usual: ['units/min', 'units/hr'] },
    Phenylephrine: { rate: { unit: 'mcg/min', soft: 200, hard: 400 }, usual: ['mcg/min', 'mcg/kg/min'] },
    Dopamine: { rate: { unit: 'mcg/kg/min', soft: 20, hard: 50 }, usual: ['mcg/kg/min'] },
    Dobutamine: { rate: { unit: 'mcg/kg/min', soft: 20, hard: 40 }, usual: ['mcg/kg/min'] },
    Milrinone: { rate: { unit: 'mcg/kg/min', soft: 0.75, hard: 1 }, usual: ['mcg/kg/min'] },

    Nicardipine: { rate: { unit: 'mg/hr', soft: 15, hard: 20 }, usual: ['mg/hr'] },
    Nitroglycerin: { rate: { unit: 'mcg/min', soft: 200, hard: 400 }, usual: ['mcg/min', 'mcg/kg/min'] },
    Nitroprusside: { rate: { unit: 'mcg/kg/min', soft: 3, hard: 10 }, usual: ['mcg/kg/min'] },
    Clevidipine: { rate: { unit: 'mg/hr', soft: 21, hard: 32 }, usual: ['mg/hr'] },

    Fentanyl: { rate: { unit: 'mcg/kg/hr', soft: 3, hard: 10 }, usual: ['mcg/kg/hr', 'mcg/hr'] },
    Propofol: { rate: { unit: 'mcg/kg/min', soft: 50, hard: 80 }, usual: ['mcg/kg/min', 'mg/kg/hr'] },
    Midazolam: { rate: { unit: 'mcg/kg/hr', soft: 100, hard: 200 }, usual: ['mcg/kg/hr', 'mg/hr'] },
    Ketamine: { rate: { unit: 'mg/kg/hr', soft: 2, hard: 5 }, usual: ['mg/kg/hr'] },
    Dexmedetomidine: { rate: { unit: 'mcg/kg/hr', soft: 1.5, hard: 2 }, usual: ['mcg/kg/hr'] },
    Morphine: { rate: { unit: 'mg/hr', soft: 10, hard: 20 }, usual: ['mg/hr'] },
    Hydromorphone: { rate: { unit: 'mg/hr', soft: 3, hard: 5 }, usual: ['mg/hr'] },
    Lorazepam: { rate: { unit: 'mg/hr', soft: 4, hard: 10 }, usual: ['mg/hr'] },
    Rocuronium: { rate: { unit: 'mcg/kg/min', soft: 12, hard: 16 }, usual: ['mcg/kg/min'] },
    Cisatracurium: { rate: { unit: 'mcg/kg/min', soft: 3, hard: 10 }, usual: ['mcg/kg/min'] },
    Vecuronium: { rate: { unit: 'mcg/kg/min', soft: 1.2, hard: 2 }, usual: ['mcg/kg/min'] },

    Amiodarone: { rate: { unit: 'mg/hr', soft: 60, hard: 150 }, bolus: { unit: 'mg', soft: 150, hard: 300 }, usual: ['mg/hr', 'mg/min', 'mg'] },
    Lidocaine: { rate: { unit: 'mg/min', soft: 3, hard: 4 }, usual: ['mg/min'] },
    Diltiazem: { rate: { unit: 'mg/hr', soft: 15, hard: 20 }, usual: ['mg/hr'] },
    Esmolol: { rate: { unit: 'mcg/kg/min', soft: 200, hard: 300 }, usual: ['mcg/kg/min'] },
    Labetalol: { rate: { unit: 'mg/min', soft: 2, hard: 3 }, usual: ['mg/min', 'mg/hr'] },

    'Normal Saline (0.9%)': { rate: { unit: 'mL/hr', soft: 500, hard: 999 }, usual: [] },
    "Lactated Ringer's": { rate: { unit: 'mL/hr', soft: 500, hard: 999 }, usual: [] },
    'Plasma-Lyte': { rate: { unit: 'mL/hr', soft: 500, hard: 999 }, usual: [] },
    '3% Saline': { rate: { unit: 'mL/hr', soft: 150, hard: 500 }, usual: [] },
    D5W: { rate: { unit: 'mL/hr', soft: 250, hard: 500 }, usual: [] },
    D10W: { rate: { unit: 'mL/hr', soft: 250, hard: 500 }, usual: [] },
    D50W: { rate: { unit: 'g/hr', soft: 25, hard: 50 }, bolus: { unit: 'g', soft: 25, hard: 50 }, usual: ['g/hr', 'g'] },
    'Albumin 5%': { rate: { unit: 'mL/hr', soft: 500, hard: 999 }, usual: [] },
    'Magnesium Sulfate': { rate: { unit: 'g/hr', soft: 2, hard: 3 }, bolus: { unit: 'g', soft: 4, hard: 6 }, usual: ['g/hr', 'g'] },
    'Calcium Chloride': { rate: { unit: 'g/hr', soft: 1, hard: 2 }, bolus: { unit: 'g', soft: 1, hard: 2 }, usual: ['g/hr', 'g'] },
    'Calcium Gluconate': { rate: { unit: 'g/hr', soft: 2, hard: 4 }, bolus: { unit: 'g', soft: 3, hard: 6 }, usual: ['g/hr', 'g'] },
    'Potassium Chloride': { rate: { unit: 'mEq/hr', soft: 10, hard: 20 }, usual: ['mEq/hr'] },
    'Sodium Bicarbonate': { rate: { unit: 'mEq/hr', soft: 50, hard: 150 }, bolus: { unit: 'mEq', soft: 100, hard: 150 }, usual: ['mEq/hr', 'mEq'] },
    'Albuterol (continuous neb)': { rate: { unit: 'mg/hr', soft: 15, hard: 20 }, usual: ['mg/hr'] },

    Heparin: { rate: { unit: 'units/kg/hr', soft: 25, hard: 40 }, usual: ['units/kg/hr', 'units/hr'] },
    Insulin: { rate: { unit: 'units/hr', soft: 15, hard: 25 }, usual: ['units/hr', 'units/kg/hr'] },
    Furosemide: { rate: { unit: 'mg/hr', soft: 20, hard: 40 }, bolus: { unit: 'mg', soft: 80, hard: 200 }, usual: ['mg/hr', 'mg'] },
    Octreotide: { rate: { unit: 'mcg/hr', soft: 50, hard: 100 }, usual: ['mcg/hr'] },
    Pantoprazole: { rate: { unit: 'mg/hr', soft: 8, hard: 12 }, bolus: { unit: 'mg', soft: 80, hard: 160 }, usual: ['mg/hr', 'mg'] },
    'Mannitol 20%': { rate: { unit: 'mL/hr', soft: 500, hard: 999 }, usual: [] },
    TXA: { rate: { unit: 'mg/hr', soft: 125, hard: 250 }, bolus: { unit: 'mg', soft: 1000, hard: 2000 }, usual: ['mg/hr', 'mg'] },
    // A bolus drug: one dose of up to 1 g, which is also the routine adult dose.
    'Acetaminophen IV': { bolus: { unit: 'mg', soft: null, hard: 1000 }, usual: ['mg', 'g'] },

    // Blood products (cases with the clinical layer): a pump runs them as fluids.
    'Packed Red Cells': { rate: { unit: 'mL/hr', soft: 500, hard: 999 }, usual: [] },
    Plasma: { rate: { unit: 'mL/hr', soft: 500, hard: 999 }, usual: [] },
    'Whole Blood': { rate: { unit: 'mL/hr', soft: 500, hard: 999 }, usual: [] },
  };

  // Pushes: totals in the push box's unit for the drug.
  const PUSH = {
    Epinephrine: { soft: 20, hard: 50 },
    Phenylephrine: { soft: 200, hard: 400 },
    Fentanyl: { soft: 100, hard: 200 },
    Midazolam: { soft: 5, hard: 10 },
    Ketamine: { soft: 200, hard: 300 },
    Etomidate: { soft: 40, hard: 60 },
    Propofol: { soft: 200, hard: 300 },
    Rocuronium: { soft: 150, hard: 200 },
    Succinylcholine: { soft: 200, hard: 300 },
    Vecuronium: { soft: 15, hard: 20 },
    Morphine: { soft: 10, hard: 15 },
    Hydromorphone: { soft: 2, hard: 4 },
    Lorazepam: { soft: 4, hard: 8 },
    Amiodarone: { soft: 150, hard: 300 },
    Lidocaine: { soft: 100, hard: 150 },
    Diltiazem: { soft: 20, hard: 25 },
    Labetalol: { soft: 20, hard: 40 },
    'Calcium Chloride': { soft: 1, hard: 2 },
    'Calcium Gluconate': { soft: 2, hard: 3 },
    'Sodium Bicarbonate': { soft: 50, hard: 100 },
    D50W: { soft: 25, hard: 50 },
    Insulin: { soft: 10, hard: 20 },
    'Magnesium Sulfate': { soft: 2, hard: 4 },
    // 6 mg, then 12 mg; a push past 12 mg is asked about.
    Adenosine: { soft: 12, hard: 18 },
    // The rescue pushes (cases with the clinical layer), in mg. Atropine 0.5-1 mg a dose, to a
    // total of 3 mg; naloxone titrated 0.04-0.4 mg, to 2 mg; glucagon 3-5 mg, to 10 mg.
    Atropine: { soft: 1, hard: 3 },
    Naloxone: { soft: 0.4, hard: 2 },
    Glucagon: { soft: 5, hard: 10 },
    // Blood products as a rapid bolus, in mL: two units before a pause to reassess.
    'Packed Red Cells': { soft: 600, hard: 1200 },
    Plasma: { soft: 500, hard: 1000 },
    'Whole Blood': { soft: 1000, hard: 1500 },
  };

  // ---- Unit arithmetic, as the engine does it -------------------------------------------------

  const MASS_MCG = { mcg: 1, mg: 1000, g: 1000000 };
  const kindOf = (unit) => String(unit || '').split('/')[0];

  function parseUnit(unit) {
    const pieces = String(unit || '').trim().split('/').filter(Boolean);
    const u = String(unit || '');
    return {
      kind: pieces[0] || '',
      perKg: pieces.slice(1).includes('kg'),
      time: u.endsWith('/min') ? 'min' : u.endsWith('/hr') ? 'hr' : '',
    };
  }

  const isBolusUnit = (unit) => !!unit && unit !== 'mL/hr' && parseUnit(unit).time === '';
  const flooredWeight = (w) => (typeof w === 'number' && w >= 1 ? w : 1);

  // amount of kind `from` in kind `to`; kinds that do not convert (units, mEq) pass unchanged.
  function convertKind(amount, from, to) {
    if (from === to || !(from in MASS_MCG) || !(to in MASS_MCG)) return amount;
    return amount * MASS_MCG[from] / MASS_MCG[to];
  }

  // The pump rate in mL/hr a program gives: value in `unit` ("mL/hr" for a rate).
  // drug: the catalog row ({unit, concentration, bolus_minutes}).
  function mlPerHour(drug, value, unit, weightKg) {
    if (unit === 'mL/hr' || !drug || !(drug.concentration > 0)) return value;
    const p = parseUnit(unit);
    let amount = value;
    if (p.perKg) amount *= flooredWeight(weightKg);
    amount = convertKind(amount, p.kind, kindOf(drug.unit));
    if (p.time === '') {
      const minutes = typeof drug.bolus_minutes === 'number' && drug.bolus_minutes > 0 ? drug.bolus_minutes : 15;
      return (amount / drug.concentration) / (Math.max(minutes, 1) / 60);
    }
    return (p.time === 'min' ? amount * 60 : amount) / drug.concentration;
  }

  // What a rate in mL/hr delivers, in `unit` (a rate unit).
  function doseAt(drug, mlHr, unit, weightKg) {
    if (unit === 'mL/hr' || !drug) return mlHr;
    const p = parseUnit(unit);
    let dose = convertKind(mlHr * drug.concentration, kindOf(drug.unit), p.kind);
    if (p.time === 'min') dose /= 60;
    if (p.perKg) dose /= flooredWeight(weightKg);
    return dose;
  }

  // ---- Checks ---------------------------------------------------------------------------------

  const plain = (v) => String(Number(Number(v).toPrecision(4)));
  const limitText = (kind, value, unit) => kind + ' limit ' + plain(value) + ' ' + unit;

  // A one-line summary of a drug's limits, shown on its card before it is started.
  function infusionSummary(name) {
    const e = INFUSION[name];
    if (!e) return 'No dose limits for this drug.';
    const part = (l, what) => (l ? what + ' soft ' + (l.soft === null || l.soft === undefined ? '\u2014' : plain(l.soft)) +
      ' \u00B7 hard ' + plain(l.hard) + ' ' + l.unit : null);
    return ['Limits:', [part(e.rate, 'rate'), part(e.bolus, 'bolus')].filter(Boolean).join('; ')].join(' ');
  }

  function pushSummary(name, unit) {
    const e = PUSH[name];
    if (!e) return 'No dose limits for this push.';
    return 'Limits: soft ' + plain(e.soft) + ' \u00B7 hard ' + plain(e.hard) + ' ' + unit;
  }

  // The dose of a program checked against the drug's limits. program: {value, unit} where unit is
  // a program unit or "mL/hr". Returns {level: 'ok' | 'soft' | 'hard' | 'none', dose, unit,
  // limit, text} where text names the dose and the limit it crosses.
  function checkInfusion(drug, program, weightKg) {
    const e = drug && INFUSION[drug.name];
    const value = Number(program.value);
    if (!e || !Number.isFinite(value)) return { level: 'none' };
    let limit;
    let dose;
    if (e.bolus && isBolusUnit(program.unit)) {
      limit = e.bolus;
      dose = convertKind(value, kindOf(program.unit), kindOf(limit.unit));
    } else if (e.rate) {
      limit = e.rate;
      dose = doseAt(drug, mlPerHour(drug, value, program.unit, weightKg), limit.unit, weightKg);
    } else {
      return { level: 'none' };
    }
    const over = (x) => typeof x === 'number' && dose > x + 1e-9;
    const level = over(limit.hard) ? 'hard' : over(limit.soft) ? 'soft' : 'ok';
    const bound = level === 'hard' ? limit.hard : limit.soft;
    return {
      level, dose, unit: limit.unit,
      doseText: plain(dose) + ' ' + limit.unit,
      limitText: level === 'ok' ? '' : limitText(level === 'hard' ? 'hard' : 'soft', bound, limit.unit),
    };
  }

  function checkPush(name, amount, unit) {
    const e = PUSH[name];
    if (!e || !Number.isFinite(amount)) return { level: 'none' };
    const level = amount > e.hard ? 'hard' : amount > e.soft ? 'soft' : 'ok';
    return {
      level, dose: amount, unit,
      doseText: plain(amount) + ' ' + unit,
      limitText: level === 'ok' ? '' : limitText(level, level === 'hard' ? e.hard : e.soft, unit),
    };
  }

  // Whether a program unit is one the crew would expect for the drug.
  function usualUnit(drugName, unit) {
    if (unit === 'mL/hr') return true;
    const e = INFUSION[drugName];
    if (!e) return true;
    return e.usual.includes(unit);
  }

export { INFUSION, PUSH, mlPerHour, doseAt, isBolusUnit, checkInfusion, checkPush, usualUnit, infusionSummary, pushSummary };
