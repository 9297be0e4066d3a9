'use strict';
// The libraries the released package carries: every build for each
// platform it ships, under prebuilds/<platform>-<arch>/<build>/, with the
// file names of the release's native folder (tools/release/node.sh puts them
// there). A package packed from the source tree carries none.
const fs = require('node:fs');
const path = require('node:path');

const PREBUILDS = path.resolve(__dirname, '..', 'prebuilds');

const FILES = {
  linux: { threaded: 'libtavrix.so.1', direct: 'libtavrix.so', session: 'libtavrix-session.so.1' },
  win32: { threaded: 'tavrix.dll', direct: 'tavrix.dll', session: 'tavrix-session.dll' },
};

// The platforms this copy of the package carries libraries for
// ('linux-x64', 'win32-ia32'), in name order.
function carried(folder = PREBUILDS) {
  try {
    return fs
      .readdirSync(folder, { withFileTypes: true })
      .filter((entry) => entry.isDirectory())
      .map((entry) => entry.name)
      .sort();
  } catch {
    return [];
  }
}

// The package's own file of `build` for a Node.js of `platform` and `arch`
// (whether or not this copy carries it).
function prebuiltFile(build, platform, arch) {
  const name = (FILES[platform] || FILES.linux)[build];
  return path.join(PREBUILDS, `${platform}-${arch}`, build, name);
}

// Why the package's own file was not there: no platform's libraries at all,
// or none for this one.
function whyAbsent(platform, arch) {
  const platforms = carried();
  if (platforms.includes(`${platform}-${arch}`)) return 'absent';
  if (platforms.length === 0) return 'absent: this copy of the package carries no libraries (the release\'s tarball does)';
  return `absent: the package carries libraries for ${platforms.join(' and ')} only, not ${platform}-${arch}`;
}

module.exports = { PREBUILDS, carried, prebuiltFile, whyAbsent };
