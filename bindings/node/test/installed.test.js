'use strict';
// The builds found in an installed tree, named by TAVRIX_PREFIX alone: the
// threaded and session builds in lib/, the direct build in lib/tavrix-direct/.
//
// Environment (set by CTest): TAVRIX_PREFIX, the tree cmake --install made.
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { it } = require('node:test');

it('loads each build from the install tree in TAVRIX_PREFIX', (t) => {
  const prefix = process.env.TAVRIX_PREFIX;
  if (!prefix) return t.skip('TAVRIX_PREFIX not set');
  delete process.env.TAVRIX_THREADED_LIBRARY;
  delete process.env.TAVRIX_DIRECT_LIBRARY;
  const tavrix = require('..');
  const loaded = Object.fromEntries(
    ['threaded', 'direct', 'session'].map((build) => [build, path.relative(fs.realpathSync(prefix), fs.realpathSync(tavrix.load(build).path))]),
  );
  assert.match(loaded.threaded, /^lib[^/]*(\/x86_64-linux-gnu)?\/libtavrix\.so/);
  assert.match(loaded.direct, /^lib[^/]*(\/x86_64-linux-gnu)?\/tavrix-direct\/libtavrix\.so$/);
  assert.match(loaded.session, /^lib[^/]*(\/x86_64-linux-gnu)?\/libtavrix-session\.so/);
});
