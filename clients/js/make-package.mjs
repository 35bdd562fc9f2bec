// Makes the client package's files in a folder: quorapp.js with the type library filled in,
// as the agent does when it serves the file, and quorapp.d.ts declared from that same type
// library and the failure codes.
//   node make-package.mjs --client quorapp.js --typelib typelib.json --failures failures.json
//        --version 1.0.0 --out DIR
import fs from 'node:fs';
import path from 'node:path';
import { parseArgs } from 'node:util';

const { values: args } = parseArgs({
  options: {
    client: { type: 'string' },
    typelib: { type: 'string' },
    failures: { type: 'string' },
    version: { type: 'string' },
    out: { type: 'string' },
  },
});
for (const name of ['client', 'typelib', 'failures', 'version', 'out']) {
  if (!args[name]) throw new Error(`make-package.mjs: --${name} is needed`);
}
const here = path.dirname(new URL(import.meta.url).pathname);
const typeLibrary = JSON.parse(fs.readFileSync(args.typelib, 'utf8'));
const failures = JSON.parse(fs.readFileSync(args.failures, 'utf8'));
const token = '"@QUORAPP_TYPELIB@"';

// The type library's types as TypeScript gives them over JSON-RPC.
function tsType(type) {
  const known = { text: 'string', short: 'number', long: 'number', boolean: 'boolean', none: 'null' };
  if (!(type in known)) throw new Error(`no TypeScript type for the type library's "${type}"`);
  return known[type];
}

function quoted(text) {
  return JSON.stringify(text);
}

function declarations(library, failureCodes) {
  const named = (name) => {
    const found = library.types.find((t) => t.name === name);
    if (!found) throw new Error(`the type library has no ${name}`);
    return found;
  };
  const dispatch = named('_DQuorAppCtrl').members;
  const events = named('_DQuorAppCtrlEvents').members.filter((m) => m.kind === 'event');
  const methods = dispatch.filter((m) => m.kind === 'method');
  const properties = dispatch.filter((m) => m.kind === 'property');
  // What the object itself has under these names wins; call() still reaches such a method.
  const own = new Set(['get', 'set', 'call', 'close', 'chooseFile', 'lastFailure',
    'addEventListener', 'removeEventListener', 'dispatchEvent']);
  const signature = (m) => `(${m.params.map((p) => `${p.name}: ${tsType(p.type)}`).join(', ')})`;

  return `// Made by make-package.mjs from the type library of ${library.name} ${library.version} and
// the failure codes of \`quorapp failures\`; do not edit.

/** Why a call gave the interface's failure result, as lastFailure() names it. */
export type FailureCode =
${failureCodes.map((f) => `  /** ${f.meaning} */\n  | ${quoted(f.code)}`).join('\n')};

/** What lastFailure() gives after a call that failed. */
export interface Failure {
  code: FailureCode;
  /** A sentence for the person. */
  message: string;
  /** The method whose call failed. */
  method: string;
}

/** Why connect() failed. */
export type ConnectFailureCode = 'agent-unreachable' | 'origin-refused' | 'protocol';

/**
 * A JSON-RPC error answer (its numeric code), the connection ending under a call (null), or
 * connect() failing (a ConnectFailureCode).
 */
export declare class QuorAppError extends Error {
  constructor(code: number | ConnectFailureCode | null, message: string, data?: unknown);
  readonly name: 'QuorAppError';
  code: number | ConnectFailureCode | null;
  data?: unknown;
}

/** A prompt the person sees for this page: a PIN, a confirmation, or the origin's approval. */
export interface PromptDetail {
  kind: 'pin' | 'confirm' | 'approval';
  open: boolean;
}

/** What the control's insertion popup shows, for the page to draw. */
export interface PopupDetail {
  text: string;
  position: number;
  visible: boolean;
}

export interface QuorAppEventMap {
${events.map((e) => `  ${quoted(e.name)}: Event;`).join('\n')}
  popup: CustomEvent<PopupDetail>;
  prompt: CustomEvent<PromptDetail>;
  close: Event;
}

/** The control's properties and their types. */
export interface QuorAppProperties {
${properties.map((p) => `  ${p.name}: ${tsType(p.result)};`).join('\n')}
}

export interface ConnectOptions {
  port?: number;
  host?: string;
  /** Told of the origin's approval while the agent asks the person about it. */
  onPrompt?: (detail: PromptDetail) => void;
}

export interface KeepConnectedOptions extends ConnectOptions {
  retryMs?: number;
  connected?: (ctrl: QuorAppCtrl) => void;
  /** null when a connection ended; the reason when one could not be made. */
  disconnected?: (error: QuorAppError | null) => void;
}

export interface ChooseFileOptions {
  save?: boolean;
  title?: string;
}

/** The methods of ${'_DQuorAppCtrl'}, each resolving to what the control returns. */
export interface QuorAppMethods {
${methods.filter((m) => !own.has(m.name)).map((m) => `  ${m.name}${signature(m)}: Promise<${tsType(m.result)}>;`).join('\n')}
}

export interface QuorAppCtrl extends QuorAppMethods {}
export declare class QuorAppCtrl extends EventTarget {
  static connect(options?: ConnectOptions): Promise<QuorAppCtrl>;
  static keepConnected(options?: KeepConnectedOptions): { stop(): void };
  /** The type library, as \`quorapp typelib\` prints it. */
  static readonly typeLibrary: unknown;
  private constructor();
  call(method: string, ...params: unknown[]): Promise<unknown>;
  get<K extends keyof QuorAppProperties>(name: K): Promise<QuorAppProperties[K]>;
  set<K extends keyof QuorAppProperties>(name: K, value: QuorAppProperties[K]): Promise<null>;
  chooseFile(options?: ChooseFileOptions): Promise<string>;
  lastFailure(): Promise<Failure | null>;
  close(): Promise<void>;
  addEventListener<K extends keyof QuorAppEventMap>(
    type: K, listener: (this: QuorAppCtrl, event: QuorAppEventMap[K]) => unknown,
    options?: boolean | AddEventListenerOptions): void;
  addEventListener(type: string, listener: EventListenerOrEventListenerObject | null,
    options?: boolean | AddEventListenerOptions): void;
  removeEventListener<K extends keyof QuorAppEventMap>(
    type: K, listener: (this: QuorAppCtrl, event: QuorAppEventMap[K]) => unknown,
    options?: boolean | EventListenerOptions): void;
  removeEventListener(type: string, listener: EventListenerOrEventListenerObject | null,
    options?: boolean | EventListenerOptions): void;
}
`;
}

const client = fs.readFileSync(args.client, 'utf8');
if (!client.includes(token)) throw new Error(`${args.client} has no ${token} to fill in`);
fs.mkdirSync(args.out, { recursive: true });
fs.writeFileSync(path.join(args.out, 'quorapp.js'), client.replace(token, () => JSON.stringify(typeLibrary)));
fs.writeFileSync(path.join(args.out, 'quorapp.d.ts'), declarations(typeLibrary, failures));
fs.writeFileSync(path.join(args.out, 'package.json'),
  fs.readFileSync(path.join(here, 'package.json'), 'utf8').replace('@VERSION@', args.version));
fs.copyFileSync(path.join(here, 'README.md'), path.join(args.out, 'README.md'));
