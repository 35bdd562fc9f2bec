// The browser agent end to end: Debian's Chromium, driven headless by Playwright, loads the
// agent's demo page and pages of other origins: one allowed by the settings, one neither
// allowed nor approved, one the person approves after a while, and a portal that bundles the
// client package. Signatures are checked with the openssl command.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';
import { bundle, installClientPackage, portalSource } from './client_package.mjs';

const quorapp = process.env.QUORAPP_BINARY;
const chromiumPath = process.env.QUORAPP_CHROMIUM ?? '/usr/bin/chromium';
const batchTexts = ['first text', 'second text', 'third text'];

let work;
let env;
let agent;
let agentPort;
let agentLog = '';
let allowedServer;
let foreignServer;
let approvedServer;
let browser;

// Starts an HTTP server on a free loopback port; `page(agentPort)` gives the HTML it serves at
// "/", made when asked, since the agent's port is known only once the agent runs.
function startPageServer(page) {
  return new Promise((resolve, reject) => {
    const server = http.createServer((request, response) => {
      if (request.url !== '/') {
        response.writeHead(404).end();
        return;
      }
      response.writeHead(200, { 'content-type': 'text/html; charset=utf-8' }).end(page(agentPort));
    });
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => resolve(server));
  });
}

const originOf = (server) => `http://127.0.0.1:${server.address().port}`;

// A page of another origin that imports the client from the agent and drives it; what it
// saw ends up in window.outcome.
function clientPage(port) {
  return `<!doctype html><meta charset="utf-8"><title>client test</title>
<script type="module">
const outcome = { imported: false, connected: false, prompts: [] };
try {
  const { QuorAppCtrl, QuorAppError } = await import('http://127.0.0.1:${port}/quorapp.js');
  outcome.imported = true;
  const started = Date.now();
  const onPrompt = (p) => outcome.prompts.push({ ...p, afterMs: Date.now() - started });
  const ctrl = await QuorAppCtrl.connect({ port: ${port}, onPrompt });
  outcome.connected = true;
  outcome.methods = Object.keys(ctrl).filter((k) => typeof ctrl[k] === 'function').sort();
  outcome.lastError = await ctrl.GetLastError();
  outcome.lastErrorMsg = await ctrl.GetLastErrorMsg(1);
  outcome.signMethodBefore = await ctrl.get('SignMethod');
  outcome.setResult = await ctrl.set('SignMethod', 'RSA-X');
  outcome.signMethodAfter = await ctrl.GetCureSignMethod();
  const errorOf = (promise) => promise.then(
    (value) => ({ resolved: value }),
    (e) => ({ name: e.name, code: e.code, message: e.message, isQuorAppError: e instanceof QuorAppError }));
  outcome.unknownMethod = await errorOf(ctrl.call('NoSuchMethod'));
  outcome.wrongCount = await errorOf(ctrl.GenRandom());
  outcome.notAProperty = await errorOf(ctrl.get('GetLastError'));
  let allWorkDone = 0;
  let workDone = 0;
  ctrl.addEventListener('AllWorkDone', () => { allWorkDone += 1; });
  ctrl.addEventListener('WorkDone', () => { workDone += 1; });
  await ctrl.AllWorkDone();
  await ctrl.AllWorkDone();
  // Events come before the answer of the call that fired them, or just after it.
  await ctrl.GetLastError();
  outcome.allWorkDoneEvents = allWorkDone;
  outcome.workDoneEvents = workDone;
  const ids = [];
  const realSend = WebSocket.prototype.send;
  WebSocket.prototype.send = function (data) { ids.push(JSON.parse(data).id); return realSend.call(this, data); };
  await Promise.all([ctrl.GetLastError(), ctrl.CheckSupport(), ctrl.GetProgress()]);
  WebSocket.prototype.send = realSend;
  outcome.ids = ids;
  let closeEvents = 0;
  ctrl.addEventListener('close', () => { closeEvents += 1; });
  // A browser drops what arrives once close() was called, so this answer never comes.
  const pending = ctrl.GetLastError();
  await ctrl.close();
  outcome.pendingAtClose = await errorOf(pending);
  outcome.closeEvents = closeEvents;
  outcome.afterClose = await errorOf(ctrl.GetLastError());
} catch (e) {
  outcome.error = e.message;
  outcome.errorName = e.name;
  outcome.errorCode = e.code;
}
window.outcome = outcome;
</script>`;
}

// A look at the page for a person: NAME.png in $QUORAPP_SCREENSHOTS (CI's log folder), else
// in the build's screenshots folder.
const screenshots = process.env.QUORAPP_SCREENSHOTS || path.resolve(path.dirname(quorapp), '../../screenshots');
function screenshot(page, name) {
  return page.screenshot({ path: path.join(screenshots, `${name}.png`), fullPage: true });
}

async function pageOutcome(url) {
  const page = await browser.newPage();
  try {
    await page.goto(url);
    await page.waitForFunction(() => window.outcome !== undefined, null, { timeout: 30000 });
    return await page.evaluate(() => window.outcome);
  } finally {
    await page.close();
  }
}

// `log(chunk)` takes in what the agent writes; its whole standard error so far is `seen()`.
function waitForListening(child, log = (chunk) => { agentLog += chunk; }, seen = () => agentLog) {
  return new Promise((resolve, reject) => {
    let said = '';
    const timer = setTimeout(() => reject(new Error(`the agent did not start:\n${seen()}`)), 30000);
    child.stderr.on('data', (chunk) => {
      log(chunk);
      said += chunk;
      const found = /listening on http:\/\/127\.0\.0\.1:(\d+)\//.exec(said);
      if (found) {
        clearTimeout(timer);
        resolve(Number(found[1]));
      }
    });
    child.on('exit', (code, signal) => {
      clearTimeout(timer);
      reject(new Error(`the agent ended (${code ?? signal}) before listening:\n${seen()}`));
    });
  });
}

function run(program, args, options = {}) {
  return execFileSync(program, args, { env, encoding: 'utf8', ...options });
}

// Checks a signature value (Base64, most significant byte first) over `text` with openssl,
// using the public key of the certificate the control exported (Base64 of DER).
function opensslVerifies(certificateBase64, text, signatureBase64) {
  const dir = fs.mkdtempSync(path.join(work, 'verify-'));
  const lines = certificateBase64.match(/.{1,64}/g).join('\n');
  fs.writeFileSync(path.join(dir, 'cert.pem'), `-----BEGIN CERTIFICATE-----\n${lines}\n-----END CERTIFICATE-----\n`);
  fs.writeFileSync(path.join(dir, 'data'), text);
  fs.writeFileSync(path.join(dir, 'sig'), Buffer.from(signatureBase64, 'base64'));
  const publicKey = run('openssl', ['x509', '-in', path.join(dir, 'cert.pem'), '-pubkey', '-noout']);
  fs.writeFileSync(path.join(dir, 'pub.pem'), publicKey);
  try {
    run('openssl', ['dgst', '-sha1', '-verify', path.join(dir, 'pub.pem'), '-signature', path.join(dir, 'sig'),
      path.join(dir, 'data')], { stdio: 'pipe' });
    return true;
  } catch {
    return false;
  }
}

async function textOf(page, selector) {
  return (await page.textContent(selector)) ?? '';
}

// Waits for the element's text to match; on failure says what the page shows instead, and
// its connection status, where the demo page reports what went wrong.
async function waitForText(page, selector, pattern) {
  try {
    await page.waitForFunction(([s, source]) => new RegExp(source).test(document.querySelector(s)?.textContent ?? ''),
      [selector, pattern.source], { timeout: 30000 });
  } catch (e) {
    const status = (await page.$('#status')) ? await textOf(page, '#status') : '';
    throw new Error(`${selector} never matched ${pattern}: it shows "${await textOf(page, selector)}"` +
      ` (status "${status}")\n${e.message}`);
  }
  return textOf(page, selector);
}

// The agent's demo page in a new tab, connected, with the test identity listed as it loads.
async function openDemoPage(options, port = agentPort) {
  const page = await browser.newPage(options);
  await page.goto(`http://127.0.0.1:${port}/`);
  await waitForText(page, '#status', /^connected$/);
  await waitForText(page, '#cert-list', /Browser Test/);
  return page;
}

// `quorapp agent` with `args`, in `environment`; resolves once it listens.
async function startAgent(environment, args = ['--port', '0']) {
  const started = { log: '' };
  started.child = spawn(quorapp, ['agent', ...args], { env: environment, stdio: ['ignore', 'ignore', 'pipe'] });
  started.port = await waitForListening(started.child, (chunk) => { started.log += chunk; }, () => started.log);
  return started;
}

function stopAgent(started) {
  if (started.child.exitCode !== null || started.child.signalCode !== null) return Promise.resolve();
  const exited = new Promise((resolve) => started.child.once('exit', resolve));
  started.child.kill('SIGTERM');
  return exited;
}

// A port nothing listens on.
function freePort() {
  return new Promise((resolve) => {
    const probe = http.createServer();
    probe.listen(0, '127.0.0.1', () => {
      const { port } = probe.address();
      probe.close(() => resolve(port));
    });
  });
}

before(async () => {
  assert.ok(quorapp, 'QUORAPP_BINARY names the quorapp program');
  work = fs.mkdtempSync(path.join(os.tmpdir(), 'quorapp-browser-'));
  fs.mkdirSync(path.join(work, 'home'));
  env = {
    ...process.env,
    QUORAPP_HOME: path.join(work, 'home'),
    QUORAPP_CONFIG: path.join(work, 'quorapp.toml'),
    XDG_CONFIG_HOME: path.join(work, 'config'),
    QUORAPP_MACHINE_REGISTRY: path.join(work, 'machine', 'registry.json'),
  };

  // The person cancels every question, but for the origin in approve-slowly, which they
  // approve after two seconds; the program notes what it was asked.
  const pinentry = path.join(work, 'pinentry-cancel');
  const slowly = path.join(work, 'approve-slowly');
  fs.writeFileSync(pinentry, `#!/bin/sh
echo "OK Pleased to meet you"
approve=no
while read -r line; do
  printf '%s\\n' "$line" >> '${path.join(work, 'pinentry.log')}'
  case "$line" in
    SETDESC*) [ -s '${slowly}' ] && case "$line" in *"$(cat '${slowly}')"*) approve=yes ;; esac; echo "OK" ;;
    CONFIRM*) if [ $approve = yes ]; then sleep 2; echo "OK"; else echo "ERR 83886179 Operation cancelled <Pinentry>"; fi ;;
    BYE*) echo "OK closing connection"; exit 0 ;;
    *) echo "OK" ;;
  esac
done
`, { mode: 0o755 });

  // The agent creates the control by its ProgID, from this test's own registry.
  run(quorapp, ['register'], { stdio: ['ignore', 'pipe', 'pipe'] });
  run(quorapp, ['store', 'new-test-identity', '--cn', 'Browser Test'], { stdio: ['ignore', 'pipe', 'pipe'] });

  // The file chooser prints the path the test put in chooser.answer and notes its arguments.
  const chooser = path.join(work, 'chooser');
  fs.writeFileSync(chooser, `#!/bin/sh
printf '%s\\n' "$*" >> '${path.join(work, 'chooser.log')}'
cat '${path.join(work, 'chooser.answer')}'
`, { mode: 0o755 });
  fs.mkdirSync(path.join(work, 'pages'));

  allowedServer = await startPageServer(clientPage);
  foreignServer = await startPageServer(clientPage);
  approvedServer = await startPageServer(clientPage);
  fs.writeFileSync(slowly, originOf(approvedServer));
  fs.writeFileSync(env.QUORAPP_CONFIG,
    `AllowedOrigins = [${JSON.stringify(originOf(allowedServer))}]\nPinEntryProgram = ${JSON.stringify(pinentry)}\n` +
    `FileChooserProgram = ${JSON.stringify(chooser)}\nPageFileFolder = ${JSON.stringify(path.join(work, 'pages'))}\n`);

  agent = spawn(quorapp, ['agent', '--port', '0'], { env, stdio: ['ignore', 'ignore', 'pipe'] });
  agentPort = await waitForListening(agent);

  const args = process.getuid?.() === 0 ? ['--no-sandbox'] : [];
  browser = await chromium.launch({ executablePath: chromiumPath, headless: true, args });
});

after(async () => {
  await browser?.close();
  for (const server of [allowedServer, foreignServer, approvedServer]) {
    server?.closeAllConnections();
    server?.close();
  }
  if (agent && agent.exitCode === null && agent.signalCode === null) agent.kill('SIGKILL');
  if (agentLog) process.stderr.write(`the agent's standard error:\n${agentLog}`);
  if (work) fs.rmSync(work, { recursive: true, force: true });
});

// The certificate a page's own control exports for `certId`, to check a signature against.
async function exportedCertificate(page, certId) {
  return page.evaluate(async (id) => {
    const { QuorAppCtrl } = await import('./quorapp.js');
    const ctrl = await QuorAppCtrl.connect({ port: Number(location.port) });
    try {
      return await ctrl.ExportUserCert(id);
    } finally {
      await ctrl.close();
    }
  }, certId);
}

test('the demo page lists the identity, and openssl accepts what it signs', async () => {
  const page = await openDemoPage();
  const certId = await page.inputValue('#cert');
  assert.match(certId, /^[0-9a-f]{40}$/);

  const text = 'Signed in a browser, checked by openssl';
  await page.fill('#sign-text', text);
  await page.click('#sign');
  const signature = await waitForText(page, '#signature', /./);
  await page.click('#verify');
  assert.equal(await waitForText(page, '#verify-result', /verified/), 'signature verified');
  const certificate = await textOf(page, '#certificate');

  assert.ok(opensslVerifies(certificate, text, signature), 'openssl dgst -sha1 -verify accepts the signature');
  assert.ok(!opensslVerifies(certificate, `${text}.`, signature), 'openssl refuses it for another text');

  // Encryption round trip, with the ciphertext read by openssl enc as well.
  await page.click('#new-key');
  await page.waitForFunction(() => document.querySelector('#symm-key').value !== '');
  const plain = 'Encrypted in a browser';
  await page.fill('#plain-text', plain);
  await page.click('#encrypt');
  const cipher = await waitForText(page, '#cipher-text', /./);
  await page.click('#decrypt');
  assert.equal(await waitForText(page, '#decrypted', /./), plain);
  const keyHex = Buffer.from(await page.inputValue('#symm-key'), 'base64').toString('hex');
  const fromOpenssl = run('openssl', ['enc', '-d', '-des-ede3', '-K', keyHex, '-nosalt'],
    { input: Buffer.from(cipher, 'base64') });
  assert.equal(fromOpenssl, plain);
  await page.close();
});

test('a signing batch on the demo page ends with WorkDone and a signature over its texts', async () => {
  const page = await openDemoPage();
  const certId = await page.inputValue('#cert');

  await page.fill('#batch-texts', batchTexts.join('\n'));
  await page.click('#run-batch');
  assert.match(await waitForText(page, '#work-done', /WorkDone received/), /\(1\)/);
  assert.equal(await textOf(page, '#batch-percent'), '100');
  const totalSign = await waitForText(page, '#total-sign', /./);

  // One signature over the texts in queue order, as SignedData gives it for their concatenation.
  const certificate = await exportedCertificate(page, certId);
  assert.ok(opensslVerifies(certificate, batchTexts.join(''), totalSign));
  await page.close();
});

test('the demo page signs and encrypts files the person chose, and openssl reads the results', async () => {
  const page = await openDemoPage({ viewport: { width: 900, height: 1400 } });
  // Each state the person sees, for a look at the page: demo-files-N-STATE.png.
  let shots = 0;
  const shoot = async (state) => {
    await page.locator('section', { has: page.locator('h2', { hasText: /^Files$/ }) }).scrollIntoViewIfNeeded();
    shots += 1;
    await screenshot(page, `demo-files-${shots}-${state}`);
  };

  // Both files lie outside the page folder: only the person's picks let the page name them.
  const outside = fs.mkdtempSync(path.join(work, 'outside-'));
  const input = path.join(outside, 'contract.txt');
  const output = path.join(outside, 'contract.enc');
  const text = 'Chosen in a browser, signed and encrypted';
  fs.writeFileSync(input, text);
  const answer = path.join(work, 'chooser.answer');
  fs.writeFileSync(answer, `${input}\n`);
  await page.click('#choose-in');
  await page.waitForFunction((p) => document.querySelector('#in-file').value === p, input);
  fs.writeFileSync(answer, `${output}\n`);
  await page.click('#choose-out');
  await page.waitForFunction((p) => document.querySelector('#out-file').value === p, output);
  await shoot('chosen');

  await page.click('#sign-file');
  const signature = await waitForText(page, '#file-result', /./);
  await shoot('signed');
  const certificate = await page.evaluate(async (id) => {
    const { QuorAppCtrl } = await import('./quorapp.js');
    const ctrl = await QuorAppCtrl.connect({ port: Number(location.port) });
    try {
      // Another page: the picks of the first are not its own.
      return { cert: await ctrl.ExportUserCert(id), foreignSign: await ctrl.SignedFile(id, document.querySelector('#in-file').value) };
    } finally {
      await ctrl.close();
    }
  }, await page.inputValue('#cert'));
  assert.equal(certificate.foreignSign, '');
  assert.ok(opensslVerifies(certificate.cert, text, signature), 'openssl verifies the file signature');

  await page.click('#new-key');
  await page.waitForFunction(() => document.querySelector('#symm-key').value !== '');
  await page.click('#encrypt-file');
  assert.match(await waitForText(page, '#file-result', /EncryptFile/), /written to/);
  const keyHex = Buffer.from(await page.inputValue('#symm-key'), 'base64').toString('hex');
  assert.equal(run('openssl', ['enc', '-d', '-des-ede3', '-K', keyHex, '-nosalt', '-in', output]), text);
  assert.equal(fs.statSync(output).mode & 0o777, 0o600);
  await shoot('encrypted');
  // The output exists now, and a page never overwrites.
  await page.click('#encrypt-file');
  assert.match(await waitForText(page, '#file-result', /failed/), /^EncryptFile failed/);
  await shoot('not-overwritten');
  // A chooser that fails is said beside the files; the connection stays as it was.
  fs.writeFileSync(answer, 'not/absolute\n');
  await page.click('#choose-in');
  assert.match(await waitForText(page, '#file-result', /^Choose file/), /no absolute path/);
  assert.equal(await page.textContent('#status'), 'connected');
  assert.equal(await page.inputValue('#in-file'), input);
  await shoot('chooser-failed');

  assert.deepEqual(fs.readFileSync(path.join(work, 'chooser.log'), 'utf8').trim().split('\n'), [
    '--file-selection --title File to sign or encrypt',
    '--file-selection --save --title New file to write',
    '--file-selection --title File to sign or encrypt',
  ]);
  await page.close();
});

test('a page of an allowed origin connects and drives the control through quorapp.js', async () => {
  const outcome = await pageOutcome(`${originOf(allowedServer)}/`);
  assert.equal(outcome.error, undefined);
  assert.equal(outcome.connected, true);
  assert.equal(outcome.lastError, 1);
  assert.equal(outcome.lastErrorMsg, '未知错误');

  const typeLibrary = JSON.parse(run(quorapp, ['typelib']));
  const dispatch = typeLibrary.types.find((t) => t.name === '_DQuorAppCtrl');
  const methods = dispatch.members.filter((m) => m.kind === 'method').map((m) => m.name).sort();
  assert.deepEqual(outcome.methods, methods);

  assert.equal(outcome.signMethodBefore, 'RSA-SHA1');
  assert.equal(outcome.setResult, null);
  assert.equal(outcome.signMethodAfter, 'RSA-X');
  assert.deepEqual(outcome.unknownMethod, {
    name: 'QuorAppError', code: -32601, message: outcome.unknownMethod.message, isQuorAppError: true,
  });
  assert.equal(outcome.wrongCount.code, -32602);
  assert.equal(outcome.notAProperty.name, 'TypeError');
  assert.equal(outcome.allWorkDoneEvents, 2);
  assert.equal(outcome.workDoneEvents, 0);
  assert.equal(outcome.ids.length, 3);
  assert.ok(outcome.ids.every((id, i) => Number.isInteger(id) && (i === 0 || id > outcome.ids[i - 1])),
    `ids increase: ${outcome.ids}`);
  assert.equal(outcome.closeEvents, 1);
  for (const rejected of [outcome.pendingAtClose, outcome.afterClose]) {
    assert.equal(rejected.isQuorAppError, true, JSON.stringify(rejected));
    assert.equal(rejected.code, null);
  }
});

test('a page of an origin neither allowed nor approved cannot connect', async () => {
  const origin = originOf(foreignServer);
  const outcome = await pageOutcome(`${origin}/`);
  assert.equal(outcome.imported, true, 'the client itself loads from any page');
  assert.equal(outcome.connected, false);
  assert.equal(outcome.errorName, 'QuorAppError');
  assert.equal(outcome.errorCode, 'origin-refused', outcome.error);
  assert.match(outcome.error, /does not serve pages of/);
  assert.deepEqual(outcome.prompts.map(({ kind, open }) => ({ kind, open })),
    outcome.prompts.length ? [{ kind: 'approval', open: true }, { kind: 'approval', open: false }] : []);

  // The person was asked about that origin and cancelled: no approval, a refusal that lasts
  // until the agent restarts.
  const asked = fs.readFileSync(path.join(work, 'pinentry.log'), 'utf8');
  assert.ok(asked.includes(origin), `the question names ${origin}:\n${asked}`);
  assert.ok(!asked.includes(originOf(allowedServer)), 'the allowed origin is never asked about');
  assert.equal(run(quorapp, ['origins', 'list']), `${origin} refused\n`);
});

test('a page the person approves after a while is told it waits for the approval, then connects', async () => {
  const outcome = await pageOutcome(`${originOf(approvedServer)}/`);
  assert.equal(outcome.error, undefined);
  assert.equal(outcome.connected, true);
  assert.deepEqual(outcome.prompts.map(({ kind, open }) => ({ kind, open })),
    [{ kind: 'approval', open: true }, { kind: 'approval', open: false }]);
  assert.ok(outcome.prompts[0].afterMs >= 900, `the wait is told only once the handshake lingers: ${outcome.prompts[0].afterMs} ms`);
  assert.ok(outcome.prompts[1].afterMs >= 1900, `and ends with the answer: ${outcome.prompts[1].afterMs} ms`);
});

test('a portal that bundles the client package says to start QuorApp when no agent runs', async () => {
  const project = fs.mkdtempSync(path.join(work, 'portal-'));
  installClientPackage(quorapp, project);
  fs.copyFileSync(portalSource, path.join(project, 'portal.ts'));
  bundle(project, 'portal.ts', path.join(project, 'portal.js'));
  const script = fs.readFileSync(path.join(project, 'portal.js'), 'utf8');
  assert.ok(!script.includes('127.0.0.1:28199/quorapp.js'), 'nothing is loaded from the agent');
  const server = http.createServer((request, response) => {
    if (request.url === '/portal.js') {
      response.writeHead(200, { 'content-type': 'text/javascript' }).end(script);
    } else {
      response.writeHead(200, { 'content-type': 'text/html; charset=utf-8' }).end(
        '<!doctype html><meta charset="utf-8"><title>portal</title><h1>Example portal</h1>' +
        '<p id="status">Connecting to QuorApp…</p><script type="module" src="/portal.js"></script>');
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const page = await browser.newPage();
  try {
    const cases = [
      { state: 'no-agent', port: await freePort(), code: 'agent-unreachable', text: /start QuorApp/ },
      { state: 'origin-refused', port: agentPort, code: 'origin-refused', text: /does not serve this site/ },
    ];
    for (const { state, port, code, text } of cases) {
      await page.goto(`${originOf(server)}/?port=${port}`);
      await waitForText(page, '#status', text);
      assert.equal(await page.getAttribute('#status', 'data-code'), code, state);
      await screenshot(page, `portal-${state}`);
    }
  } finally {
    await page.close();
    server.closeAllConnections();
    server.close();
  }
});

test('quorapp.js not filled in by an agent rejects connect() with protocol', async () => {
  const source = fs.readFileSync(path.resolve(path.dirname(new URL(import.meta.url).pathname),
    '../../src/host/assets/quorapp.js'), 'utf8');
  const page = await browser.newPage();
  try {
    await page.goto(`${originOf(allowedServer)}/`);
    const outcome = await page.evaluate(async ([text, port]) => {
      const { QuorAppCtrl, QuorAppError } = await import(`data:text/javascript,${encodeURIComponent(text)}`);
      try {
        await QuorAppCtrl.connect({ port });
        return { connected: true };
      } catch (e) {
        return { code: e.code, isQuorAppError: e instanceof QuorAppError, message: e.message };
      }
    }, [source, agentPort]);
    assert.equal(outcome.code, 'protocol', JSON.stringify(outcome));
    assert.equal(outcome.isQuorAppError, true);
    assert.match(outcome.message, /holds no interface/);
  } finally {
    await page.close();
  }
});

test('the demo page shows why a call failed', async () => {
  const page = await openDemoPage();
  await page.evaluate(() => {
    const select = document.querySelector('#cert');
    select.add(new Option('not in the store', '0'.repeat(40)));
    select.value = '0'.repeat(40);
  });
  await page.click('#sign');
  const said = await waitForText(page, '#signature', /failed/);
  assert.match(said, /^SignedData failed/);
  // With the host's failure notes the reason and its code follow.
  if (said !== 'SignedData failed') assert.match(said, /^SignedData failed: .+ \(no-such-certificate\)$/);
  assert.equal(await page.getAttribute('#signature', 'class'), 'bad');
  await screenshot(page, 'demo-failure');
  await page.close();
});

test('a file batch chosen on the demo page shows its progress and signs the files, then the texts', async () => {
  const page = await openDemoPage({ viewport: { width: 900, height: 1400 } });
  const outside = fs.mkdtempSync(path.join(work, 'batch-'));
  const files = ['one.txt', 'two.txt'].map((name) => path.join(outside, name));
  files.forEach((file, i) => fs.writeFileSync(file, `file ${i + 1} of the batch\n`));
  for (const file of files) {
    fs.writeFileSync(path.join(work, 'chooser.answer'), `${file}\n`);
    await page.click('#add-batch-file');
    await waitForText(page, '#batch-files', new RegExp(path.basename(file)));
  }
  await page.click('#run-batch');
  assert.match(await waitForText(page, '#work-done', /WorkDone received/), /\(1\)/);
  assert.equal(await waitForText(page, '#batch-status', / signed$/), 'batch of 2 files and 3 texts signed');
  assert.equal(await textOf(page, '#batch-percent'), '100');
  const totalSign = await waitForText(page, '#total-sign', /./);
  await page.locator('section', { has: page.locator('h2', { hasText: /^Signing batch$/ }) }).scrollIntoViewIfNeeded();
  await screenshot(page, 'demo-file-batch-done');
  const certificate = await exportedCertificate(page, await page.inputValue('#cert'));
  const signed = files.map((file) => fs.readFileSync(file, 'utf8')).join('') + batchTexts.join('');
  assert.ok(opensslVerifies(certificate, signed, totalSign), 'one signature over the files, then the texts');
  await page.close();
});

test('the demo page of an empty store says how to make a test identity, and connects again when its agent comes back', async () => {
  const home = path.join(work, 'empty-home');
  fs.mkdirSync(home);
  const emptyEnv = { ...env, QUORAPP_HOME: home };
  let second = await startAgent(emptyEnv);
  const { port } = second;
  const page = await browser.newPage();
  try {
    await page.goto(`http://127.0.0.1:${port}/`);
    await waitForText(page, '#status', /^connected$/);
    await page.waitForSelector('#no-certs', { state: 'visible' });
    assert.match(await textOf(page, '#no-certs'), /quorapp store new-test-identity --cn Me/);
    await screenshot(page, 'demo-1-no-certificate');

    run(quorapp, ['store', 'new-test-identity', '--cn', 'Me'], { env: emptyEnv, stdio: ['ignore', 'pipe', 'pipe'] });
    await page.click('#list-certs');
    await waitForText(page, '#cert-list', /^Me — [0-9a-f]{40}$/);
    assert.equal(await page.isVisible('#no-certs'), false);
    await screenshot(page, 'demo-2-test-identity');

    await stopAgent(second);
    await waitForText(page, '#status', /agent (has gone|is not running)/);
    await screenshot(page, 'demo-3-agent-gone');
    // What the page shows now comes from the new connection alone.
    await page.evaluate(() => document.querySelector('#cert-list').replaceChildren());
    second = await startAgent(emptyEnv, ['--port', String(port)]);
    await waitForText(page, '#status', /^connected$/);
    await waitForText(page, '#cert-list', /^Me — /);
    await screenshot(page, 'demo-4-reconnected');
  } finally {
    await page.close();
    await stopAgent(second);
  }
});

// A SoftHSM2 token with one RSA identity, and a pinentry that gives its PIN after a moment;
// the settings of `configFile` load the token's module and use that pinentry.
function makeToken(dir, configFile) {
  const module = ['/usr/lib/softhsm/libsofthsm2.so', '/usr/lib/x86_64-linux-gnu/softhsm/libsofthsm2.so']
    .find((m) => fs.existsSync(m));
  if (!module) return undefined;
  fs.mkdirSync(path.join(dir, 'tokens'), { recursive: true });
  const conf = path.join(dir, 'softhsm2.conf');
  fs.writeFileSync(conf, `directories.tokendir = ${path.join(dir, 'tokens')}\nobjectstore.backend = file\nlog.level = ERROR\n`);
  const tokenEnv = { ...env, SOFTHSM2_CONF: conf, QUORAPP_CONFIG: configFile };
  const quiet = { env: tokenEnv, stdio: 'pipe' };
  run('softhsm2-util', ['--init-token', '--free', '--label', 'Browser Token', '--pin', '1234', '--so-pin', '12345678'], quiet);
  const file = (name) => path.join(dir, name);
  run('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-keyout', file('key.pem'), '-out', file('cert.pem'),
    '-subj', '/CN=Token User', '-days', '30'], quiet);
  run('openssl', ['pkcs8', '-topk8', '-nocrypt', '-in', file('key.pem'), '-outform', 'DER', '-out', file('key.der')], quiet);
  run('openssl', ['x509', '-in', file('cert.pem'), '-outform', 'DER', '-out', file('cert.der')], quiet);
  run('openssl', ['pkey', '-in', file('key.pem'), '-pubout', '-outform', 'DER', '-out', file('pub.der')], quiet);
  // The public key tells the certificate has its key here before anyone logs in.
  for (const [object, type] of [['key.der', 'privkey'], ['pub.der', 'pubkey'], ['cert.der', 'cert']]) {
    run('pkcs11-tool', ['--module', module, '--token-label', 'Browser Token', '--login', '--pin', '1234',
      '--write-object', file(object), '--type', type, '--id', '01', '--label', 'Token User'], quiet);
  }
  const pinentry = file('pinentry-pin');
  fs.writeFileSync(pinentry, `#!/bin/sh
echo "OK Pleased to meet you"
while read -r line; do
  case "$line" in
    GETPIN*) sleep 2; echo "D 1234"; echo "OK" ;;
    BYE*) echo "OK closing connection"; exit 0 ;;
    *) echo "OK" ;;
  esac
done
`, { mode: 0o755 });
  fs.writeFileSync(configFile, `Pkcs11Modules = [${JSON.stringify(module)}]\nPinEntryProgram = ${JSON.stringify(pinentry)}\n`);
  return tokenEnv;
}

test('the demo page says it waits for the PIN while a token asks for it', async () => {
  const tokenEnv = makeToken(path.join(work, 'token'), path.join(work, 'token.toml'));
  if (!tokenEnv) return;
  const tokenAgent = await startAgent(tokenEnv);
  const page = await browser.newPage();
  try {
    await page.goto(`http://127.0.0.1:${tokenAgent.port}/`);
    await waitForText(page, '#cert-list', /Token User/);
    await page.selectOption('#cert', { label: 'Token User' });
    await page.click('#sign');
    await waitForText(page, '#prompt', /^Waiting for your PIN/);
    await screenshot(page, 'demo-waiting-for-pin');
    await waitForText(page, '#signature', /./);
    await page.waitForFunction(() => document.querySelector('#prompt').textContent === '');
    assert.doesNotMatch(await textOf(page, '#signature'), /failed/);
  } finally {
    await page.close();
    await stopAgent(tokenAgent);
  }
});

// A page learns why its token signature failed: a wrong PIN, a cancelled prompt, the token
// pulled out after a signature, and a locked PIN that is never asked for, each read back
// with lastFailure().
test('a page reads why a token signature failed: wrong PIN, cancel, token removed, PIN locked', async () => {
  const dir = path.join(work, 'token-failures');
  const configFile = path.join(work, 'token-failures.toml');
  const tokenEnv = makeToken(dir, configFile);
  if (!tokenEnv) return;
  const answer = path.join(dir, 'answer');
  const asked = path.join(dir, 'asked');
  // The pinentry makeToken named: the right PIN, a wrong one or a cancel, as the answer file
  // says; each prompt adds a line to the asked file.
  fs.writeFileSync(path.join(dir, 'pinentry-pin'), `#!/bin/sh
echo "OK Pleased to meet you"
while read -r line; do
  case "$line" in
    GETPIN*) echo asked >> '${asked}'
      case "$(cat '${answer}')" in
        cancel) echo "ERR 83886179 Operation cancelled" ;;
        right) echo "D 1234"; echo "OK" ;;
        *) echo "D 0000"; echo "OK" ;;
      esac ;;
    BYE*) echo "OK closing connection"; exit 0 ;;
    *) echo "OK" ;;
  esac
done
`, { mode: 0o755 });
  const prompts = () => (fs.existsSync(asked) ? fs.readFileSync(asked, 'utf8').split('\n').length - 1 : 0);

  // Each step on a control of the page's own, kept between steps so that its token login lasts.
  const step = (page, what) => page.evaluate(async (what) => {
    const { QuorAppCtrl } = await import('./quorapp.js');
    if (!window.tokenCtrl) {
      window.tokenCtrl = await QuorAppCtrl.connect({ port: Number(location.port) });
      window.tokenId = /Token User\|\|([0-9a-f]{40})/.exec(await window.tokenCtrl.GetUserList())[1];
    }
    const signature = await window.tokenCtrl.SignedData(window.tokenId, 'pay 100');
    const failure = await window.tokenCtrl.lastFailure();
    if (what === 'last') {
      await window.tokenCtrl.close();
      window.tokenCtrl = undefined;
    }
    return { signature, failure };
  }, what);
  const expectFailure = ({ signature, failure }, code) => {
    assert.equal(signature, '', code);
    assert.equal(failure?.code, code, JSON.stringify(failure));
    assert.equal(failure.method, 'SignedData');
  };

  let tokenAgent = await startAgent(tokenEnv);
  const page = await browser.newPage();
  try {
    await page.goto(`http://127.0.0.1:${tokenAgent.port}/`);
    for (const [said, code] of [['wrong', 'wrong-pin'], ['cancel', 'cancelled']]) {
      fs.writeFileSync(answer, said);
      expectFailure(await step(page, 'last'), code);
    }

    // Signed once, then the card is pulled: the next signature fails for that reason.
    fs.writeFileSync(answer, 'right');
    const signed = await step(page, 'first');
    assert.notEqual(signed.signature, '');
    const tokens = path.join(dir, 'tokens');
    const out = path.join(dir, 'tokens-out');
    fs.renameSync(tokens, out);
    try {
      expectFailure(await step(page, 'last'), 'token-removed');
    } finally {
      fs.renameSync(out, tokens);
    }
    await stopAgent(tokenAgent);

    // The same token through a module that shows its PIN locked, and through no other (the
    // machine's SoftHSM2 would see it as it is): nobody is asked.
    const module = /Pkcs11Modules = \[(".*")\]/.exec(fs.readFileSync(configFile, 'utf8'))[1];
    fs.writeFileSync(configFile, fs.readFileSync(configFile, 'utf8')
      .replace(module, JSON.stringify(process.env.QUORAPP_PIN_STATE_MODULE)) + 'UseP11KitModules = false\n');
    tokenAgent = await startAgent({ ...tokenEnv, PIN_STATE_PKCS11: 'locked', PIN_STATE_PKCS11_TARGET: JSON.parse(module) });
    await page.goto(`http://127.0.0.1:${tokenAgent.port}/`);
    const before = prompts();
    expectFailure(await step(page, 'last'), 'pin-locked');
    assert.equal(prompts(), before, 'a locked PIN was asked for');
  } finally {
    await page.close();
    await stopAgent(tokenAgent);
  }
});

test('the agent stops on SIGTERM with exit code 0', async () => {
  const exited = new Promise((resolve) => agent.once('exit', (code, signal) => resolve({ code, signal })));
  agent.kill('SIGTERM');
  let timer;
  const timeout = new Promise((resolve) => { timer = setTimeout(() => resolve({ timedOut: true }), 30000); });
  const ended = await Promise.race([exited, timeout]);
  clearTimeout(timer);
  assert.deepEqual(ended, { code: 0, signal: null }, agentLog);
  // Where device notification cannot be had, every page's control fails alike: said once.
  assert.ok(agentLog.split('RegisterDeviceNotification failed').length <= 2, agentLog);
});
