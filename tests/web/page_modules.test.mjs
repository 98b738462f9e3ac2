// The page's shape as modules (resources/web): one entry module, every file of js/ reached from it
// by its imports, and nothing put on the global object but the host program's entry points.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const web = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', '..', 'resources', 'web');
const js = path.join(web, 'js');
const files = fs.readdirSync(js).filter((f) => f.endsWith('.js')).sort();
const source = (f) => fs.readFileSync(path.join(js, f), 'utf8');

test('the page loads one entry module and no classic script', () => {
  const html = fs.readFileSync(path.join(web, 'index.html'), 'utf8');
  const scripts = [...html.matchAll(/<script\b[^>]*>/g)].map((m) => m[0]);
  assert.deepEqual(scripts, ['<script type="module" src="js/app.js">']);
});

test('every file of js/ is imported, directly or not, by the entry module', () => {
  const reached = new Set();
  const visit = (f) => {
    if (reached.has(f)) return;
    assert.ok(files.includes(f), `an import names ${f}, which js/ does not hold`);
    reached.add(f);
    for (const m of source(f).matchAll(/^import (?:[^'"]* from )?'\.\/([\w.]+)';$/gm)) visit(m[1]);
  };
  visit('app.js');
  assert.deepEqual([...reached].sort(), files);
});

test('nothing goes on the global object but the host program\u2019s entry points', () => {
  const allowed = new Set(['onEngineTick', 'onStationMessage', 'onProctorShown']);
  for (const f of files) {
    for (const m of source(f).matchAll(/\b(?:window|globalThis|self)\.(\w+)\s*=(?!=)/g)) {
      assert.ok(allowed.has(m[1]), `${f} sets window.${m[1]}`);
    }
  }
});
