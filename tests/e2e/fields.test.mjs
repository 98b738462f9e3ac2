// End-to-end test of the page between runs and in its fields: Enter commits a field and gives the
// keys back, so the next letter is a shortcut; text that is not a number is flagged at its field;
// loading a case mid-run asks first; and a new run starts with every panel as new.

import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { openSession, chooseCase, expectText, expectValue, settled, shortcut, isOpen, screenshot } from './harness.mjs';

const PELVIS = 'hemorrhagic_shock_transfer.json';
const SVT = 'unstable_svt_cardioversion.json';
const card = (id) => `.pump-card[data-pump="${id}"]`;

describe('fields, and a new run', { timeout: 300_000 }, () => {
  let s;
  let page;
  before(async () => {
    s = await openSession();
    page = s.page;
    await chooseCase(page, PELVIS);
    await shortcut(page, 'a');
    await expectText(page, '#status-text', 'Transport running');
  });
  after(async () => { if (s) await s.close(); });

  test('Enter commits a dose and hands the keys back: V then charts vitals', async () => {
    await shortcut(page, 'u');
    await page.selectOption('#pump1-drug', 'Norepinephrine');
    await page.fill('#pump1-entry', '0.1');
    await page.press('#pump1-entry', 'Enter');
    await expectText(page, `${card('pump1')} .pc-dose`, '0.1 mcg/kg/min');
    await page.waitForFunction(() => document.activeElement === document.body);
    await page.keyboard.press('v');
    await expectText(page, '#vitals-when', /^Charted at t\+\d+ min$/);
    assert.equal(await page.inputValue('#pump1-entry'), '0.1');
  });

  test('text that is not a number is flagged at its field until it is one', async () => {
    await shortcut(page, 'd');
    await page.click('.push-drug[data-drug="Fentanyl"]');
    await page.fill('#push-amount', '');
    await page.focus('#push-amount');
    await page.keyboard.type('5e');
    await expectText(page, '#push-amount + .field-flag', 'Not a number');
    assert.equal(await page.getAttribute('#push-amount', 'aria-invalid'), 'true');
    // Enter leaves the focus in a field that still needs mending.
    await page.keyboard.press('Enter');
    await settled(page);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'push-amount');
    await page.keyboard.press('Backspace');
    await page.waitForFunction(() => !document.querySelector('#push-amount + .field-flag'));
    assert.equal(await page.getAttribute('#push-amount', 'aria-invalid'), null);
    await screenshot(page, 'fields-after-flag.png');
  });

  test('the push box: the range is the hard limit, a refusal sits beside the amount and goes with a valid one', async () => {
    await shortcut(page, 'd');
    await page.click('.push-drug[data-drug="Fentanyl"]');
    await expectText(page, '.push-range', 'Range 5–200 mcg');
    await page.fill('#push-amount', '220');
    await page.press('#push-amount', 'Enter');
    await expectText(page, '.push-feedback', 'Refused: Fentanyl 220 mcg is above the hard limit 200 mcg.');
    const gap = await page.evaluate(() => document.querySelector('.push-feedback').getBoundingClientRect().top -
      document.querySelector('.push-give-row').getBoundingClientRect().bottom);
    assert.ok(gap >= 0 && gap < 24, `the refusal is ${gap} px below the amount`);
    assert.equal(await page.$eval('.push-feedback', (el) => el.classList.contains('push-feedback-error')), true);
    await page.fill('#push-amount', '150');
    await expectText(page, '.push-feedback', '');
    assert.equal(await page.getAttribute('#push-amount', 'aria-invalid'), null);
    // Over the soft limit the question speaks of a push, not of a pump's program.
    await page.press('#push-amount', 'Enter');
    assert.equal(await isOpen(page, '#dose-confirm', true), true);
    await expectText(page, '#dose-confirm-hint', 'Cancel gives nothing. To push it anyway, move to the override button and press it.');
    await screenshot(page, 'push-confirm.png');
    await page.keyboard.press('Enter');
    assert.equal(await isOpen(page, '#dose-confirm', false), false);
    assert.deepEqual((await s.engine.call('get_state')).pushes, []);
  });

  test('at the smallest size an event\u2019s banner covers no control', async () => {
    await page.setViewportSize({ width: 1100, height: 700 });
    // The bleed event comes due at minute 6.
    await s.engine.tick(7);
    await page.waitForSelector('#event-banner .event-banner-item');
    await screenshot(page, 'banner-1100x700.png');
    // Wherever a banner line may appear (the banner's whole box), with each tab open.
    for (const key of ['f', 'u', 'd', 'e', 'o']) {
      await shortcut(page, key);
      const covered = await page.evaluate(() => {
        const box = document.getElementById('event-banner').getBoundingClientRect();
        const overlaps = (a, b) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
        return [...document.querySelectorAll('button, input, select, [data-open], [tabindex="0"]')]
          .filter((el) => el.getClientRects().length > 0 && !el.closest('#event-banner'))
          .filter((el) => overlaps(box, el.getBoundingClientRect()))
          .map((el) => el.id || el.className);
      });
      assert.deepEqual(covered, [], `controls under the banner with the ${key} tab`);
    }
    await page.setViewportSize({ width: 1440, height: 900 });
  });

  test('loading a case mid-run asks first; Cancel keeps the run', async () => {
    await shortcut(page, 'l');
    await page.click(`.case-row[data-file="${SVT}"]`);
    assert.equal(await isOpen(page, '#confirm', true), true);
    await expectText(page, '#confirm-title', 'End this run?');
    await page.click('#confirm-cancel');
    assert.equal(await isOpen(page, '#confirm', false), false);
    await expectText(page, '#case-title', /^Pelvic fracture/);
    await expectText(page, '#status-text', 'Transport running');
    await page.keyboard.press('Escape');
    assert.equal(await isOpen(page, '#picker', false), false);
  });

  test('a new run starts with every panel as new', async () => {
    // Leftovers of this run: a typed dose not yet committed, a chosen push, a defibrillator in
    // sync at another energy, a scrolled column.
    await shortcut(page, 'u');
    await page.fill('#pump1-entry', '0.12');
    await shortcut(page, 'f');
    await page.click('#defib-sync');
    await page.click('.defib-energy >> nth=0');
    await page.evaluate(() => { document.querySelector('.col-left').scrollTop = 400; });
    await shortcut(page, 'l');
    await page.click(`.case-row[data-file="${SVT}"]`);
    await page.click('#confirm-ok');
    await expectText(page, '#status-text', 'At the bedside');
    await expectText(page, '#case-title', /^Unstable SVT|SVT/);
    await settled(page);
    assert.equal(await page.evaluate(() => document.querySelector('.col-left').scrollTop), 0);
    assert.equal(await page.locator('#event-banner .event-banner-item').count(), 0, 'no banner line of the last run');
    assert.equal(await page.getAttribute('#defib-sync', 'aria-pressed'), 'false');
    const defib = (await s.engine.call('get_device_catalog')).defibrillator.defibrillation.default;
    await expectText(page, '#defib-charge', `Charge ${defib} J`);
    await shortcut(page, 'u');
    await expectValue(page, '#pump1-entry', '');
    await shortcut(page, 'd');
    assert.equal(await page.isVisible('.push-detail'), false);
    assert.deepEqual(s.problems, []);
  });
});
