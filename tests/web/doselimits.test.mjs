// Unit tests of the page's dose checks (resources/web/js/doselimits.js): a program in any unit of
// the catalog is turned into the rate the engine would run and checked in the limit's own unit.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import * as L from '../../resources/web/js/doselimits.js';

// Catalog rows as get_drug_library gives them.
const NOREPI = { name: 'Norepinephrine', unit: 'mcg/mL', concentration: 16, bolus_minutes: null };
const VASO = { name: 'Vasopressin', unit: 'units/mL', concentration: 0.2, bolus_minutes: null };
const AMIO = { name: 'Amiodarone', unit: 'mg/mL', concentration: 1.8, bolus_minutes: null };
const APAP = { name: 'Acetaminophen IV', unit: 'mg/mL', concentration: 10, bolus_minutes: 15 };
const LR = { name: "Lactated Ringer's", unit: 'mL/mL', concentration: 1, bolus_minutes: null };

test('programs in every kind of unit give the engine\'s rate', () => {
  const cases = [
    [NOREPI, 0.1, 'mcg/kg/min', 80, 30],
    [NOREPI, 8, 'mcg/min', 80, 30],
    [NOREPI, 0.48, 'mg/hr', 80, 30],
    [NOREPI, 1, 'mg', 80, 250],            // a bolus runs in over 15 minutes
    [VASO, 0.04, 'units/min', 80, 12],
    [APAP, 1, 'g', 70, 400],
    [LR, 125, 'mL/hr', 70, 125],
  ];
  for (const [drug, value, unit, kg, mlHr] of cases) {
    assert.ok(Math.abs(L.mlPerHour(drug, value, unit, kg) - mlHr) < 1e-9, `${drug.name} ${value} ${unit}`);
  }
});

test('each program is checked in the limit\'s unit, a bolus against the bolus limit', () => {
  const cases = [
    [NOREPI, 0.5, 'mcg/kg/min', 'ok', '0.5 mcg/kg/min', ''],
    [NOREPI, 0.51, 'mcg/kg/min', 'soft', '0.51 mcg/kg/min', 'soft limit 0.5 mcg/kg/min'],
    [NOREPI, 30, 'mcg/kg/min', 'hard', '30 mcg/kg/min', 'hard limit 3 mcg/kg/min'],
    [NOREPI, 6525, 'mL/hr', 'hard', '21.75 mcg/kg/min', 'hard limit 3 mcg/kg/min'],
    [NOREPI, 60, 'mcg/min', 'soft', '0.75 mcg/kg/min', 'soft limit 0.5 mcg/kg/min'],
    [NOREPI, 1, 'g', 'hard', '833.3 mcg/kg/min', 'hard limit 3 mcg/kg/min'],
    [VASO, 0.2, 'units/min', 'hard', '0.2 units/min', 'hard limit 0.1 units/min'],
    [AMIO, 150, 'mg', 'ok', '150 mg', ''],
    [AMIO, 0.3, 'g', 'soft', '300 mg', 'soft limit 150 mg'],
    [AMIO, 0.4, 'g', 'hard', '400 mg', 'hard limit 300 mg'],
    [APAP, 1.5, 'g', 'hard', '1500 mg', 'hard limit 1000 mg'],
    [LR, 600, 'mL/hr', 'soft', '600 mL/hr', 'soft limit 500 mL/hr'],
  ];
  for (const [drug, value, unit, level, doseText, limitText] of cases) {
    const c = L.checkInfusion(drug, { value, unit }, 80);
    assert.deepEqual([c.level, c.doseText, c.limitText], [level, doseText, limitText], `${drug.name} ${value} ${unit}`);
  }
  assert.equal(L.checkInfusion({ name: 'Unknown', unit: 'mg/mL', concentration: 1 }, { value: 5, unit: 'mg/hr' }, 80).level, 'none');
});
