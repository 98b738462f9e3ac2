// End-to-end tests of the treatments: the pumps, the push-dose box and the ventilator, and the
// proctor's timeline as timed events fire or are skipped. One crew's session on an 80 kg patient.

import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { openSessionWith, chooseCase, expectText, screenshot, words, lastLogLine, shortcut, isOpen, expectValue } from './harness.mjs';

// A whole suite's ceiling; each wait inside has its own (WAIT_MS).
const TIMEOUT = { timeout: 900_000 };

// 80 kg, so that norepinephrine 0.1 mcg/kg/min at 16 mcg/mL runs at 30 mL/hr. At minute 3 the
// norepinephrine line occludes; at minute 4 an event is skipped because the heart rate is at or
// below its threshold.
const DRILL = {
  id: 'pressor_drill',
  title: 'Pressor and airway drill',
  level: 'CCT',
  briefing: 'An 80 kg adult in shock who needs a pressor and an airway.',
  starting_patient: {
    name: 'Sam Tester', age: 50, weight_kg: 80, hr: 100, sbp: 90, dbp: 55, spo2: 95, rr: 18, etco2: 35, temp_c: 37, gcs: 15,
  },
  events: [
    {
      at_minute: 3, title: 'Line occluded', description: 'The pressor pump is alarming.',
      expected_action: 'Clear the line and restart.',
      pump_error: { error: 'occlusion', match_drug: 'Norepinephrine' },
    },
    {
      at_minute: 4, title: 'Bradycardia', description: 'The heart rate falls.',
      skip_if_hr_at_most: 250, vital_deltas: { hr: -30 },
    },
  ],
};

const card = (id) => `.pump-card[data-pump="${id}"]`;

describe('pumps, pushes and the ventilator', TIMEOUT, () => {
  let s;
  let page;
  before(async () => {
    s = await openSessionWith({ 'pressor_drill.json': JSON.stringify(DRILL) });
    page = s.page;
    await chooseCase(page, 'pressor_drill.json');
    await expectText(page, '#status-text', 'At the bedside');
  });
  after(async () => { if (s) await s.close(); });

  test('six pumps wait, locked until care is assumed', async () => {
    await shortcut(page, 'u');
    assert.equal(await page.isVisible('#pane-pumps'), true);
    assert.deepEqual(await page.$$eval('.pump-card', (cs) => cs.map((c) => c.dataset.pump)),
      ['pump1', 'pump2', 'pump3', 'pump4', 'pump5', 'pump6']);
    assert.deepEqual(await page.$$eval('.pump-card', (cs) => cs.map((c) => c.dataset.state)), Array(6).fill('empty'));
    await expectText(page, '#pumps-hint', 'Assume care to program the pumps.');
    assert.equal(await page.isDisabled('#pump1-drug'), true);
  });

  test('the drug list is the pump catalog, grouped, without the push-only intubation drugs', async () => {
    const groups = await page.$$eval('#pump1-drug optgroup', (gs) => gs.map((g) => g.label));
    assert.deepEqual(groups, ['Pressors / inotropes', 'Vasodilators', 'Sedation / analgesia / paralysis', 'Rate / rhythm',
      'Fluids / electrolytes', 'Other infusions']);
    const pressors = await page.$$eval('#pump1-drug optgroup:first-of-type option', (os) => os.map((o) => o.value));
    assert.deepEqual(pressors.slice(0, 2), ['Norepinephrine', 'Epinephrine']);
    assert.equal(await page.$eval('#pump1-drug', (s) => s.options[0].value), 'None');
    assert.equal(await page.locator('#pump1-drug option[value="Etomidate"]').count(), 0);
  });

  test('norepinephrine programmed by dose runs at 30 mL/hr and starts', async () => {
    await shortcut(page, 'a');
    await expectText(page, '#status-text', 'Transport running');
    assert.equal(await page.isVisible('#pumps-hint'), false);

    await page.selectOption('#pump1-drug', 'Norepinephrine');
    await expectText(page, `${card('pump1')} .pc-pill`, 'Stopped');
    // A drug dosed per kilogram per minute is programmed by dose in its own unit.
    assert.equal(await page.getAttribute(`${card('pump1')} .seg[data-mode="dose"]`, 'aria-pressed'), 'true');
    assert.equal(await page.$eval('#pump1-unit', (s) => s.value), 'mcg/kg/min');
    const units = await page.$$eval('#pump1-unit option', (os) => os.map((o) => o.value));
    assert.ok(units.includes('mcg/min') && !units.includes('mL/hr'), units.join(', '));
    await expectText(page, `${card('pump1')} label[for="pump1-entry"]`, 'Dose');

    await page.fill('#pump1-entry', '0.1');
    await page.press('#pump1-entry', 'Enter');
    await expectText(page, `${card('pump1')} .pc-rate`, '30');
    await expectText(page, `${card('pump1')} .pc-other`, '= 30 mL/hr');
    await expectText(page, `${card('pump1')} .pc-dose`, '0.1 mcg/kg/min');
    await expectText(page, `${card('pump1')} .pc-volume`, '250 / 250 mL left');

    await page.click(`${card('pump1')} .pc-run`);
    await expectText(page, `${card('pump1')} .pc-pill`, 'Infusing');
    assert.equal(await page.getAttribute(card('pump1'), 'data-state'), 'infusing');
    await expectText(page, `${card('pump1')} .pc-run`, 'Stop');
    assert.equal(await lastLogLine(page), 'Pump 1 started — Norepinephrine 0.1 mcg/kg/min');
    await expectText(page, '#devices .device-pumps', /Pump 1 Norepinephrine 30 mL\/hr · 0\.1 mcg\/kg\/min/);
  });

  test('a record that arrives while a figure is being typed leaves the typing alone', async () => {
    await page.fill('#pump1-entry', '0.15');
    await s.engine.tick(1);
    await expectText(page, '#clock-minutes', '1');
    await expectValue(page, '#pump1-entry', '0.15');
    // Letters typed into a field are not shortcuts: "d" would open the push tab.
    await page.keyboard.press('d');
    assert.equal(await page.isVisible('#pane-pumps'), true);
    await page.press('#pump1-entry', 'Escape');
    await expectValue(page, '#pump1-entry', '0.1');
    await expectText(page, `${card('pump1')} .pc-rate`, '30');
  });

  test('a pump alarm from a timed event is shown and cleared, and the pump runs again', async () => {
    await s.engine.tick(2);
    await expectText(page, '#clock-minutes', '3');
    assert.equal(await page.getAttribute(card('pump1'), 'data-state'), 'alarm');
    await expectText(page, `${card('pump1')} .pc-alarm-text`, 'Occlusion — not infusing');
    await expectText(page, `${card('pump1')} .pc-pill`, 'Alarm');
    assert.equal(await page.isVisible('#tab-pumps-alarm'), true);
    await expectText(page, '#devices .device-pumps .pump-state', 'Occlusion');
    assert.equal(await lastLogLine(page), 't+3m Line occluded: The pressor pump is alarming.');
    await screenshot(page, 'pump-alarm.png');

    await page.click(`${card('pump1')} .pc-clear`);
    await expectText(page, `${card('pump1')} .pc-pill`, 'Infusing');
    assert.equal(await page.isVisible(`${card('pump1')} .pc-alarm`), false);
    assert.equal(await page.isVisible('#tab-pumps-alarm'), false);
    assert.equal(await lastLogLine(page), 'Pump 1 started — Norepinephrine 0.1 mcg/kg/min');
  });

  test('browsing the drug list with the keyboard programs nothing until Enter', async () => {
    // A closed list changes its value with each arrow key. Passing Epinephrine on the way must not
    // switch the running pump, which would also count as a heart-rate treatment.
    await page.focus('#pump1-drug');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('ArrowDown');
    await expectValue(page, '#pump1-drug', 'Vasopressin');
    // A round trip through the page's bridge: anything the keys sent has reached the engine.
    await page.evaluate(() => window.bridge.call('get_state'));
    const engine = await s.engine.call('inspect');
    assert.deepEqual(engine.hr_treatments, []);
    await expectText(page, `${card('pump1')} .pc-pill`, 'Infusing');
    await page.keyboard.press('Escape');
    await expectValue(page, '#pump1-drug', 'Norepinephrine');

    await page.focus('#pump3-drug');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('Enter');
    await expectText(page, `${card('pump3')} .pc-pill`, 'Stopped');
    await expectValue(page, '#pump3-drug', 'Norepinephrine');
    await page.selectOption('#pump3-drug', 'None');
    await expectText(page, `${card('pump3')} .pc-pill`, 'No drug');
  });

  test('a fluid runs by rate only, and changing the rate of a running drug logs the new dose', async () => {
    await page.selectOption('#pump2-drug', "Lactated Ringer's");
    assert.equal(await page.getAttribute(`${card('pump2')} .seg[data-mode="volume"]`, 'aria-pressed'), 'true');
    assert.equal(await page.isDisabled(`${card('pump2')} .seg[data-mode="dose"]`), true);
    await page.fill('#pump2-entry', '125');
    await page.fill('#pump2-vtbi', '500');
    await page.press('#pump2-vtbi', 'Enter');
    await expectText(page, `${card('pump2')} .pc-volume`, '500 / 500 mL VTBI left');
    // Leaving the rate field by pressing Enter in the next one committed it on the way.
    await expectText(page, `${card('pump2')} .pc-rate`, '125');

    await page.click(`${card('pump1')} .seg[data-mode="volume"]`);
    await expectText(page, `${card('pump1')} label[for="pump1-entry"]`, 'Rate');
    await page.fill('#pump1-entry', '45');
    await page.press('#pump1-entry', 'Enter');
    await expectText(page, `${card('pump1')} .pc-other`, '= 0.15 mcg/kg/min');
    assert.equal(await lastLogLine(page), 'Pump 1 rate now 0.15 mcg/kg/min');
    await screenshot(page, 'pumps.png');
  });

  test('the proctor timeline tells a fired event from a skipped one', async () => {
    await s.engine.tick(1);
    await expectText(page, '#clock-minutes', '4');
    await shortcut(page, 'g');
    const items = await page.$$eval('#p-timeline .timeline-item', (els) => els.map((e) => [e.dataset.state, e.dataset.outcome]));
    assert.deepEqual(items, [['fired', 'fired'], ['now', 'skipped']]);
    // The reason is the proctor log's: the event's threshold held at minute 4.
    const reason = (await lastLogLine(page, '#p-log')).match(/^t\+4m Bradycardia skipped — (HR already \d+)$/);
    assert.ok(reason, 'the proctor log tells the skip');
    await expectText(page, '#p-timeline .timeline-now .timeline-skip', 'Skipped — ' + reason[1]);
    await expectText(page, '#p-now', 'Now · skipped · t+4 Bradycardia Skipped — ' + reason[1] + '. The crew saw nothing.');
    await expectText(page, '#p-timeline-hint', 'All events reached');
    await screenshot(page, 'timeline.png');
  });

  test('a rocuronium push by weight is given and listed', async () => {
    await shortcut(page, 'd');
    assert.deepEqual(await words(page, '.push-group-title'),
      ['Push-dose pressors', 'Sedation / analgesia', 'RSI', 'Cardiac', 'Metabolic']);
    await page.click('.push-drug[data-drug="Rocuronium"]');
    await expectText(page, '#push-name', 'Rocuronium');
    assert.deepEqual(await words(page, '.push-mgkg'), ['0.6 mg/kg = 48 mg', '1 mg/kg = 80 mg', '1.2 mg/kg = 96 mg']);
    assert.equal(await page.getAttribute('.push-mgkg[data-mgkg="1.2"]', 'aria-pressed'), 'true');
    await expectValue(page, '#push-amount', '96');
    assert.deepEqual(await page.$eval('#push-amount', (i) => [i.min, i.max, i.step]), ['10', '250', '5']);
    await expectText(page, '.push-hint', 'Long block. Does not sedate.');

    await page.fill('#push-amount', '300');
    assert.equal(await page.isDisabled('#push-give'), true);
    await page.click('.push-mgkg[data-mgkg="1"]');
    await expectValue(page, '#push-amount', '80');
    await expectText(page, '#push-give', 'Give 80 mg');
    await page.click('#push-give');
    await expectText(page, '#push-history li', 't+4 Rocuronium 80 mg');
    await expectText(page, '.push-feedback', 'IV push — Rocuronium 80 mg');
    assert.equal(await lastLogLine(page), 'IV push — Rocuronium 80 mg');

    // A drug without weight-based choices starts at its default; presets fill the amount.
    await page.click('.push-drug[data-drug="Epinephrine"]');
    assert.equal(await page.isVisible('.push-weight'), false);
    await expectValue(page, '#push-amount', '10');
    await page.click('.push-preset[data-value="20"]');
    await page.press('#push-amount', 'Enter');
    await expectText(page, '#push-history li:first-child', 't+4 Epinephrine 20 mcg');
    assert.deepEqual(await words(page, '#push-history li'), ['t+4 Epinephrine 20 mcg', 't+4 Rocuronium 80 mg']);
    await screenshot(page, 'push.png');
  });

  test('ventilator settings change through the page', async () => {
    await shortcut(page, 'e');
    await expectText(page, '.vent-status', 'Standby — not ventilating');
    // Never ventilated: a grey "Off", and switching on asks nothing.
    await expectText(page, '#devices .device-vent .device-main', 'Off');
    assert.equal(await page.$eval('#devices .device-vent', (c) => c.classList.contains('device-off')), true);
    await page.click('#vent-power');
    await expectText(page, '.vent-status', 'AC/VC · ventilating');
    await expectText(page, '#vent-delivered', '450');

    await page.fill('#vent-peep', '8');
    await page.press('#vent-peep', 'Enter');
    await expectText(page, '#devices .device-vent', /PEEP 8 /);
    await page.click('.vent-tile[data-setting="fio2"] .btn-step[aria-label="Raise FiO₂"]');
    await expectText(page, '#devices .device-vent', /FiO₂ 45%/);
    await expectValue(page, '#vent-fio2', '45');

    await page.click('.vent-mode .seg[data-mode="AC/PC"]');
    await expectText(page, '#vent-delivered', '432');
    await expectText(page, '.vent-tile[data-setting="tidal_volume"] .vent-tile-note', 'Not used in AC/PC');
    // A value outside the control's range is refused on the page and nothing is sent.
    // The allowed range is shown and the running value comes back.
    await page.fill('#vent-peep', '80');
    await page.press('#vent-peep', 'Enter');
    await expectText(page, '#vent-peep-refused', 'PEEP takes 0–30 cmH₂O; kept at 8.');
    await expectValue(page, '#vent-peep', '8');
    assert.equal(await page.getAttribute('#vent-peep', 'aria-invalid'), null);
    assert.equal((await s.engine.call('get_state')).vent.peep, 8);
    await screenshot(page, 'vent.png');
    await page.fill('#vent-peep', '9');
    await expectText(page, '#vent-peep-refused', '');

    // Switching off asks first; once off, the device card is an alarm, not the grey "Off".
    await page.press('#vent-peep', 'Escape');
    await page.click('#vent-power');
    assert.equal(await isOpen(page, '#confirm', true), true);
    await expectText(page, '#confirm-title', 'Switch the ventilator off?');
    await page.click('#confirm-cancel');
    await expectText(page, '.vent-status', 'AC/PC · ventilating');
    await page.click('#vent-power');
    await page.click('#confirm-ok');
    await expectText(page, '.vent-status', 'Standby — not ventilating');
    await expectText(page, '#devices .device-vent .device-main', 'Off — not ventilating');
    assert.equal(await page.$eval('#devices .device-vent', (c) => c.classList.contains('device-alarm')), true);
  });

  test('after transfer the controls are locked', async () => {
    await shortcut(page, 't');
    await page.click('#confirm-ok');
    await expectText(page, '#status-text', 'Care transferred');
    await expectText(page, '#vent-hint', 'Care has been transferred.');
    assert.equal(await page.isDisabled('#vent-power'), true);
    await shortcut(page, 'u');
    assert.equal(await page.isDisabled(`${card('pump1')} .pc-run`), true);
    await shortcut(page, 'd');
    assert.equal(await page.isDisabled('#push-give'), true);
  });

  test('the page made no network request and reported no error', () => {
    assert.deepEqual(s.problems, []);
  });
});
