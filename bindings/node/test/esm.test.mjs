// The package as an ES module: every name of require('tavrix') imports by
// name, from the same instance, and the ES module declarations name the same.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { it } from 'node:test';
import tavrix, * as named from 'tavrix';
import { BadArgumentError, ConnectFailedError, NoAnswerError, NotConnectedError, load } from 'tavrix';

const require = createRequire(import.meta.url);

it('imports every name of the CommonJS module, the same objects', () => {
  const common = require('tavrix');
  assert.equal(tavrix, common, 'the default export is the CommonJS module');
  const names = Object.keys(named).filter((name) => name !== 'default');
  assert.deepEqual(names.sort(), Object.keys(common).sort());
  for (const name of names) assert.equal(named[name], common[name], name);
  assert.equal(typeof load, 'function');
  assert.ok(new ConnectFailedError('m', 'Mem_Connect', -1) instanceof NotConnectedError);
  assert.equal(new NoAnswerError('m', 'Mem_Read', -1).code, 'TAVRIX_NO_ANSWER');
  assert.throws(() => load('both'), BadArgumentError);
});

it('resolves to the ES module and its declarations by the package exports', () => {
  assert.match(import.meta.resolve('tavrix'), /\/index\.mjs$/);
  assert.match(require.resolve('tavrix'), /\/index\.js$/);
  const manifest = require('tavrix/package.json');
  assert.deepEqual(manifest.exports['.'].import, { types: './index.d.mts', default: './index.mjs' });
  assert.deepEqual(manifest.exports['.'].require, { types: './index.d.ts', default: './index.js' });
  const declarations = readFileSync(new URL('../index.d.mts', import.meta.url), 'utf8');
  assert.match(declarations, /^export \* from '\.\/index\.js';$/m);
  assert.match(declarations, /^export default tavrix;$/m);
});
