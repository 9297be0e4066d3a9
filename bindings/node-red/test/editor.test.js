'use strict';
// The shipped flows as the editor sees them: the node definitions of
// nodes/tavrix.html, checked by the editor's own validation (validateNode
// and RED.validators, taken from Node-RED's editor-client), node by node as
// the editor checks a flow it loads or imports, and where it places them.
// Needs no browser and no server.
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');
const { describe, it } = require('node:test');
const pages = require('../../node/test/pages');
const { connectionSettings } = require('../nodes/lib/settings');

const EDITOR = path.join(path.dirname(require.resolve('@node-red/editor-client/package.json')), 'public', 'red', 'red.js');

// The text from `start` to the first line after it that is `end`.
function cut(text, start, end) {
  const from = text.indexOf(start);
  assert.ok(from >= 0, `${EDITOR}: no ${start}`);
  const to = text.indexOf(end, from);
  assert.ok(to > from, `${EDITOR}: ${start} does not end`);
  return text.slice(from, to + end.length);
}

// The editor with the node types tavrix.html registers: validate(flow)
// imports the flow's nodes as the editor does (each setting of the type's
// defaults taken as the flow holds it, missing ones included) and gives the
// settings each tavrix node fails on, by id.
function editor() {
  const source = fs.readFileSync(EDITOR, 'utf8');
  const types = new Map();
  const nodes = new Map();
  const RED = {
    _: (key) => key,
    nodes: {
      registerType: (type, definition) => types.set(type, definition),
      getType: (type) => types.get(type),
      node: (id) => nodes.get(id),
      subflow: () => null,
      filterNodes: () => [],
    },
  };
  // Only validateNodeProperty's branch for settings without a validator of
  // their own looks at the page: no inputs here.
  const context = vm.createContext({ RED, $: () => ({ length: 0 }), console });
  vm.runInContext(cut(source, 'RED.validators = {', '\n};'), context, { filename: EDITOR });
  const { validateNode } = vm.runInContext(
    `${cut(source, '    function validateNode(node) {', '\n    }\n')}
     ${cut(source, '    function validateNodeProperties(node, definition, properties) {', '\n    }\n')}
     ${cut(source, '    function validateNodeProperty(node,definition,property,value) {', '\n    }\n')}
     ({ validateNode });`,
    context,
    { filename: EDITOR },
  );
  const html = fs.readFileSync(path.join(__dirname, '..', 'nodes', 'tavrix.html'), 'utf8');
  const [, script] = html.match(/<script type="text\/javascript">([\s\S]*?)<\/script>/);
  vm.runInContext(script, context, { filename: 'nodes/tavrix.html' });

  return {
    types,
    validate(flow) {
      nodes.clear();
      const imported = flow
        .filter((n) => types.has(n.type))
        .map((n) => {
          const definition = types.get(n.type);
          const node = { id: n.id, type: n.type, z: n.z, _def: definition };
          for (const setting of Object.keys(definition.defaults)) node[setting] = n[setting];
          nodes.set(n.id, node);
          return node;
        });
      // Configuration nodes first, as the editor does: a node is invalid
      // while the connection it names is.
      const byKind = (node) => (node._def.category === 'config' ? 0 : 1);
      const failing = {};
      for (const node of imported.sort((a, b) => byKind(a) - byKind(b))) {
        if (!validateNode(node)) failing[node.id] = Array.from(node.validationErrors); // an array of the editor's realm
      }
      return { failing, count: imported.length };
    },
  };
}

const FLOWS = [
  ['the example', JSON.parse(fs.readFileSync(path.join(__dirname, '..', 'examples', 'read-write-and-pushed-messages.json'), 'utf8'))],
  ['the two-server flow of docs/node-red.md', JSON.parse(pages.fencedBlocks('docs/node-red.md', 'json')[0].code)],
];

describe('the shipped flows in the editor', () => {
  const red = editor();

  it('shows every tavrix node of each flow valid', () => {
    for (const [name, flow] of FLOWS) {
      const { failing, count } = red.validate(flow);
      assert.ok(count > 0, `${name}: no tavrix nodes`);
      assert.deepEqual(failing, {}, `${name}: the settings each node fails on`);
    }
  });

  it('places each node of each flow where no other is', () => {
    for (const [name, flow] of FLOWS) {
      const seen = new Map();
      for (const node of flow.filter((n) => n.z)) {
        assert.ok(Number.isFinite(node.x) && Number.isFinite(node.y), `${name}: ${node.id} has no position`);
        const place = `${node.x},${node.y}`;
        assert.ok(!seen.has(place), `${name}: ${node.id} on top of ${seen.get(place)}`);
        seen.set(place, node.id);
      }
    }
  });

  it('takes a connection setting left out or empty as the flow would run it, and flags one that cannot work', () => {
    // [setting, value, valid]: valid in the editor exactly when the
    // connection takes it when the flow starts.
    const cases = [
      ['localPort', undefined, true],
      ['localPort', '', true],
      ['localPort', 70000, false],
      ['registration', undefined, true],
      ['registration', 256, false],
      ['interval', undefined, true],
      ['interval', '', true],
      ['interval', 0, false],
      ['timeLimit', undefined, true],
      ['timeLimit', '-1', false],
      ['retry', undefined, true],
      ['retry', 'soon', false],
      ['retryMax', undefined, true],
      ['retryMax', 0, false],
      ['port', '', false],
    ];
    for (const [setting, value, valid] of cases) {
      const connection = { id: 'c', type: 'tavrix-connection', server: '127.0.0.1', port: 9100, [setting]: value };
      const reader = { id: 'r', type: 'tavrix read', z: 't', connection: 'c', area: 0, address: '0x0', length: 1 };
      const { failing } = red.validate([connection, reader]);
      const expected = valid ? {} : { c: [setting], r: ['connection'] };
      assert.deepEqual(failing, expected, `${setting} ${JSON.stringify(value)}`);
      const runs = (() => {
        try {
          connectionSettings(connection);
          return true;
        } catch {
          return false;
        }
      })();
      assert.equal(runs, valid, `${setting} ${JSON.stringify(value)} when the flow starts`);
    }
  });
});
