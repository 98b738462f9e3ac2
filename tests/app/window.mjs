// Drives the real window (tarnwell_window_driver: the program's own GTK window, WebKitGTK page and
// command table) for end-to-end tests under an X server. Scripts run in the page; keys and clicks
// go through the X server as a keyboard and a mouse would send them.
//
// Every wait is a condition polled until a generous ceiling, so a slow machine only makes a test
// slower, never failed, and a fast one never waits longer than it must.

import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import readline from 'node:readline';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const buildDir = process.env.TARNWELL_BUILD_DIR || path.resolve(here, '..', '..', 'build');

export const config = {
  driver: process.env.TARNWELL_WINDOW_DRIVER || path.join(buildDir, 'tests', 'app', 'tarnwell_window_driver'),
  resources: process.env.TARNWELL_RESOURCES || path.join(buildDir, 'resources'),
  screenshots: process.env.TARNWELL_SCREENSHOTS || path.join(buildDir, 'window-screenshots'),
};

// The ceiling of every wait: far above what any step takes even in a sanitized build on a busy
// machine, and reached only when something is wrong.
export const WAIT_MS = 60_000;
const POLL_MS = 50;

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

export class Window {
  constructor({ resources = config.resources } = {}) {
    if (!process.env.DISPLAY) throw new Error('No X display: run under xvfb-run');
    if (!fs.existsSync(config.driver)) {
      throw new Error(`The window driver is not at ${config.driver}: build tarnwell_window_driver or set TARNWELL_WINDOW_DRIVER.`);
    }
    this.child = spawn(config.driver, ['--resources', resources], { stdio: ['pipe', 'pipe', 'pipe'] });
    this.nextId = 1;
    this.waiting = new Map();
    this.stderr = '';
    this.exit = new Promise((resolve) => {
      this.child.on('exit', (code, signal) => {
        this.exited = { code, signal };
        for (const w of this.waiting.values()) w.reject(new Error(`the window driver ended (${code ?? signal}): ${this.stderr}`));
        this.waiting.clear();
        resolve(this.exited);
      });
    });
    this.child.stderr.on('data', (d) => { this.stderr += d; });
    readline.createInterface({ input: this.child.stdout }).on('line', (line) => {
      const msg = JSON.parse(line);
      const w = this.waiting.get(msg.id);
      if (!w) return;
      this.waiting.delete(msg.id);
      if (msg.ok) w.resolve(msg);
      else w.reject(new Error(msg.error));
    });
  }

  request(op, fields = {}) {
    if (this.exited) return Promise.reject(new Error('the window driver has ended: ' + this.stderr));
    const id = this.nextId++;
    return new Promise((resolve, reject) => {
      this.waiting.set(id, { resolve, reject });
      this.child.stdin.write(JSON.stringify({ id, op, ...fields }) + '\n');
    });
  }

  // Runs `body` as an async function body in the page; resolves to its result, its keys in the
  // page's own order.
  async eval(body) {
    const answer = await this.request('eval', { body });
    return JSON.parse(answer.json);
  }

  // Polls `body` until it returns something truthy; resolves to that. `what` names the condition
  // when the ceiling is reached; `last` (a script body) says what was seen instead.
  async waitFor(body, what, { timeout = WAIT_MS, last } = {}) {
    const end = Date.now() + timeout;
    for (;;) {
      const result = await this.eval(body);
      if (result) return result;
      if (Date.now() > end) {
        const seen = last ? ` (saw ${JSON.stringify(await this.eval(last))})` : '';
        throw new Error(`waited ${timeout / 1000} s for ${what}${seen}`);
      }
      await sleep(POLL_MS);
    }
  }

  // The page has finished starting: its bridge answered and it drew the idle state.
  started() {
    return this.waitFor("return document.documentElement.dataset.started === 'true'", 'the page to start');
  }

  // Waits for the text of `selector` (its text nodes joined by single spaces) to equal `expected`
  // (a string) or match it (a RegExp); resolves to the text.
  async expectText(selector, expected) {
    const test = typeof expected === 'string' ? `t === ${JSON.stringify(expected)}`
      : `new RegExp(${JSON.stringify(expected.source)}, ${JSON.stringify(expected.flags)}).test(t)`;
    const read = `const el = document.querySelector(${JSON.stringify(selector)});
      if (!el) return null;
      const parts = [];
      const walk = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
      while (walk.nextNode()) parts.push(walk.currentNode.data);
      return parts.join(' ').replace(/\\s+/g, ' ').trim();`;
    await this.waitFor(`const t = (() => { ${read} })(); return t !== null && ${test};`,
      `${selector} to read ${expected}`, { last: read });
    return this.eval(read);
  }

  // The texts of every element matching `selector`, as expectText reads one.
  texts(selector) {
    return this.eval(`return [...document.querySelectorAll(${JSON.stringify(selector)})].map((el) => {
      const parts = [];
      const walk = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
      while (walk.nextNode()) parts.push(walk.currentNode.data);
      return parts.join(' ').replace(/\\s+/g, ' ').trim();
    });`);
  }

  // Presses keys once the page is ready for them: started, no modal dialog open unless
  // `inDialog`, and the element `focus` (a selector) holding the focus when one is given.
  async keys(keys, { focus, inDialog = false } = {}) {
    const sel = JSON.stringify(focus || '');
    await this.waitFor(`
      if (document.documentElement.dataset.started !== 'true') return false;
      if (!${inDialog} && document.querySelector('dialog[open]')) return false;
      return !${sel} || document.activeElement === document.querySelector(${sel});`,
    `the page to be ready for ${keys.join(' ')}${focus ? ' in ' + focus : ''}`);
    await this.request('keys', { keys });
  }

  async type(text) {
    await this.request('type', { text });
  }

  // Moves the focus to `selector` from the page's script (as a test's starting point), or to no
  // element at all when `selector` is null.
  focus(selector) {
    return this.eval(selector === null ? 'document.activeElement && document.activeElement.blur(); return true;'
      : `document.querySelector(${JSON.stringify(selector)}).focus(); return true;`);
  }

  // Clicks the middle of the element `selector` once it is shown and enabled.
  async click(selector) {
    const box = await this.waitFor(`
      const el = document.querySelector(${JSON.stringify(selector)});
      if (!el || el.disabled) return null;
      el.scrollIntoView({ block: 'nearest' });
      const r = el.getBoundingClientRect();
      if (r.width === 0 || r.height === 0) return null;
      const x = Math.round(r.left + r.width / 2), y = Math.round(r.top + r.height / 2);
      const hit = document.elementFromPoint(x, y);
      return hit && (hit === el || el.contains(hit)) ? { x, y } : null;`,
    `${selector} to be clickable`);
    await this.request('click', box);
  }

  // Saves what the web view shows, once the page has drawn its newest record (it draws on
  // animation frames).
  async screenshot(name) {
    await this.eval('await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));');
    fs.mkdirSync(config.screenshots, { recursive: true });
    const file = path.join(config.screenshots, name);
    await this.request('shot', { path: file });
    return file;
  }

  // The same operations on the proctor's window, once the crew's page has opened it.
  proctorWindow() {
    const view = Object.create(Window.prototype);
    view.request = (op, fields = {}) => this.request(op, { ...fields, window: 'proctor' });
    return view;
  }

  // Holds `key` down in this window until `until` (an async function) resolves to something
  // truthy, then lets it go; resolves to that.
  async hold(key, until, what) {
    await this.request('key_down', { key });
    try {
      return await this.until(until, `${what} while ${key} was held`);
    } finally {
      await this.request('key_up', { key });
    }
  }

  // Polls `until` (an async function) until it resolves to something truthy; resolves to that.
  async until(until, what) {
    const end = Date.now() + WAIT_MS;
    for (;;) {
      const result = await until();
      if (result) return result;
      if (Date.now() > end) throw new Error(`waited ${WAIT_MS / 1000} s for ${what}`);
      await sleep(POLL_MS);
    }
  }

  // Waits for the program's save dialog, then saves through it as `file` (a full path): goes to
  // its folder, and once the dialog shows that folder, types the name and presses Save.
  async saveAs(file) {
    const folder = path.dirname(file);
    await this.until(async () => (await this.request('save_dialog')).open, 'the save dialog');
    await this.request('save_dialog', { folder });
    await this.until(async () => (await this.request('save_dialog')).folder === folder, `the save dialog to show ${folder}`);
    await this.request('save_dialog', { name: path.basename(file) });
  }

  // Whether the proctor's window exists and is shown.
  async proctorShown() {
    return (await this.request('proctor_shown')).shown;
  }

  // Closes the window as its close button would; resolves to how the program ended.
  async close() {
    if (!this.exited) {
      await this.request('close').catch(() => {});
      const timer = setTimeout(() => this.child.kill('SIGKILL'), WAIT_MS);
      await this.exit;
      clearTimeout(timer);
    }
    return this.exited;
  }
}
