// The client package: packed, installed into a portal's folder, and its declarations checked
// by tsc against a portal written for them, and against calls they must refuse.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { installClientPackage, portalSource, typeCheck } from './client_package.mjs';

const quorapp = process.env.QUORAPP_BINARY;
let project;

before(() => {
  assert.ok(quorapp, 'QUORAPP_BINARY names the quorapp program');
  project = fs.mkdtempSync(path.join(os.tmpdir(), 'quorapp-portal-'));
  installClientPackage(quorapp, project);
});

after(() => {
  if (project) fs.rmSync(project, { recursive: true, force: true });
});

test('the package holds the client, its declarations and an ESM entry a bundler resolves', () => {
  const installed = path.join(project, 'node_modules', 'quorapp-client');
  assert.deepEqual(fs.readdirSync(installed).sort(), ['README.md', 'package.json', 'quorapp.d.ts', 'quorapp.js']);
  const manifest = JSON.parse(fs.readFileSync(path.join(installed, 'package.json'), 'utf8'));
  assert.equal(manifest.type, 'module');
  assert.deepEqual(manifest.exports, { '.': { types: './quorapp.d.ts', default: './quorapp.js' } });
  const client = fs.readFileSync(path.join(installed, 'quorapp.js'), 'utf8');
  assert.ok(!client.includes('@QUORAPP_TYPELIB@'), 'the type library is filled in');
});

test('the declarations name every method, property, event and failure code of this quorapp', () => {
  const declared = fs.readFileSync(path.join(project, 'node_modules/quorapp-client/quorapp.d.ts'), 'utf8');
  const env = { ...process.env, QUORAPP_HOME: project, XDG_CONFIG_HOME: path.join(project, 'config'),
    QUORAPP_MACHINE_REGISTRY: path.join(project, 'machine.json'), QUORAPP_CONFIG: path.join(project, 'q.toml') };
  execFileSync(quorapp, ['register'], { env, stdio: 'pipe' });
  const library = JSON.parse(execFileSync(quorapp, ['typelib'], { env, encoding: 'utf8' }));
  for (const type of library.types) {
    for (const member of type.members ?? []) {
      const pattern = { event: `  "${member.name}": Event;`, method: `  ${member.name}(`, property: `  ${member.name}: ` }[member.kind];
      assert.ok(declared.includes(pattern), `${member.kind} ${member.name} is declared`);
    }
  }
  for (const { code } of JSON.parse(execFileSync(quorapp, ['failures'], { encoding: 'utf8' }))) {
    assert.ok(declared.includes(`| "${code}"`), `failure code ${code} is declared`);
  }
});

test('tsc accepts the portal written against the declarations', () => {
  fs.copyFileSync(portalSource, path.join(project, 'portal.ts'));
  const { passed, output } = typeCheck(project, ['portal.ts']);
  assert.ok(passed, output);
});

test('tsc refuses calls the interface does not take', () => {
  const cases = [
    { name: 'a number parameter given text', call: "await ctrl.GenRandom('24');", error: 'TS2345' },
    { name: 'a text parameter given a number', call: 'await ctrl.SignedData(1, "text");', error: 'TS2345' },
    { name: 'a parameter missing', call: "await ctrl.SignedData('id');", error: 'TS2554' },
    { name: 'a method the control lacks', call: 'await ctrl.SignEverything();', error: 'TS2339' },
    { name: 'a property given the wrong type', call: "await ctrl.set('CertIdFlag', 'one');", error: 'TS2345' },
    { name: 'a property the control lacks', call: "await ctrl.get('NoSuchProperty');", error: 'TS2345' },
    { name: 'a result used as another type', call: 'const n: number = await ctrl.GetUserList();', error: 'TS2322' },
    { name: 'a failure code that does not exist', call: "if ((await ctrl.lastFailure())?.code === 'no-pin') {}", error: 'TS2367' },
    { name: 'a prompt kind that does not exist',
      call: "ctrl.addEventListener('prompt', (e) => { if (e.detail.kind === 'password') {} });", error: 'TS2367' },
  ];
  // One tsc run over one file per case: each must fail on its own call, with its own error.
  const files = cases.map(({ call }, i) => {
    const file = `wrong-${i}.ts`;
    fs.writeFileSync(path.join(project, file),
      `import { QuorAppCtrl } from 'quorapp-client';\nconst ctrl = await QuorAppCtrl.connect();\n${call}\nexport {};\n`);
    return file;
  });
  const { passed, output } = typeCheck(project, files);
  assert.equal(passed, false, output);
  cases.forEach(({ name, call, error }, i) => {
    const said = output.split('\n').filter((line) => line.startsWith(`wrong-${i}.ts(`));
    assert.ok(said.length > 0, `${name} compiles:\n${call}`);
    assert.ok(said.every((line) => line.startsWith(`wrong-${i}.ts(3,`)), `${name}: only its call is refused:\n${said.join('\n')}`);
    assert.ok(said.some((line) => line.includes(`error ${error}`)), `${name} gives ${error}:\n${said.join('\n')}`);
  });
});
