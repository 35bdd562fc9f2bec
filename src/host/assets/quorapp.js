// QuorApp's client for web pages: the component's interface, driven over the local agent's
// WebSocket. A plain ES module; import it from the agent itself, or bundle the package
// `scripts/client-package` makes (the same file, with its type library filled in and
// TypeScript declarations beside it):
//
//   import { QuorAppCtrl, QuorAppError } from 'http://127.0.0.1:28199/quorapp.js';
//   const ctrl = await QuorAppCtrl.connect();
//   const list = await ctrl.GetUserList();
//   ctrl.addEventListener('WorkDone', () => console.log('batch done'));
//   ctrl.addEventListener('popup', (e) => console.log(e.detail.text, e.detail.position, e.detail.visible));
//   ctrl.addEventListener('prompt', (e) => console.log(e.detail.kind, e.detail.open));
//   const path = await ctrl.chooseFile({ title: 'File to sign' });
//   if ((await ctrl.SignedData(id, text)) === '') console.log(await ctrl.lastFailure());
//
// Methods that take a path name files of the page folder (relative to it) or files the
// person picked for this page with chooseFile; any other path fails as a missing file would.
//
// 'popup' is not an event of the control: it tells what the control's insertion popup shows
// (while a device scan runs), for the page to draw it as it likes. Nor is 'prompt': it tells
// that the person is being asked something for this page ("pin" or "confirm"), and when the
// question is gone.
// The agent puts its type library in place of the string below as it serves this file, so
// the methods and events here are always those of the control behind it.
const TYPE_LIBRARY = "@QUORAPP_TYPELIB@";

const DISPATCH_INTERFACE = '_DQuorAppCtrl';
// The agent's own methods, which no member of the control can be named.
const CHOOSE_FILE = 'agent.chooseFile';
const LAST_FAILURE = '$lastFailure';
// The close code of a page whose origin the agent refuses.
const ORIGIN_REFUSED = 4403;
// Those of an agent that is stopping (1001) or has no room for the page now (1013): come again.
const AGENT_AWAY = [1001, 1013];
// The origin question comes before the handshake's answer: a handshake that takes longer
// than this is taken to be waiting for the person.
const APPROVAL_AFTER_MS = 1000;

function interfaceNamed(name) {
  const types = typeof TYPE_LIBRARY === 'object' && TYPE_LIBRARY !== null ? TYPE_LIBRARY.types : undefined;
  const found = Array.isArray(types) ? types.find((t) => t.name === name) : undefined;
  if (!found) {
    throw new QuorAppError('protocol', `quorapp.js holds no interface ${name}: load it from the QuorApp agent, which fills it in`);
  }
  return found;
}

// A JSON-RPC error answer (its numeric code), the connection ending under a call (code null),
// or connect() failing: 'agent-unreachable' (no agent answers: it is not installed or not
// running), 'origin-refused' (the agent does not serve pages of this origin) or 'protocol'
// (something answered, but not as the agent does).
export class QuorAppError extends Error {
  constructor(code, message, data) {
    super(message);
    this.name = 'QuorAppError';
    this.code = code;
    if (data !== undefined) this.data = data;
  }
}

export class QuorAppCtrl extends EventTarget {
  #socket;
  #nextId = 1;
  #pending = new Map();
  #closed;

  // Resolves once the agent has answered a first call on ws://host:port/rpc; rejects with a
  // QuorAppError whose code says why not (see QuorAppError). A refused origin's handshake
  // succeeds and is closed at once, so the first answer is what tells. `onPrompt`, when
  // given, is told { kind: 'approval', open } while the handshake waits longer than a second:
  // the agent is then asking the person whether this origin may use it.
  static connect({ port = 28199, host = '127.0.0.1', onPrompt } = {}) {
    return new Promise((resolve, reject) => {
      let methods;
      try {
        methods = QuorAppCtrl.#members('method');
      } catch (e) {
        reject(e);
        return;
      }
      const bracketed = host.includes(':') && !host.startsWith('[') ? `[${host}]` : host;
      let socket;
      try {
        socket = new WebSocket(`ws://${bracketed}:${port}/rpc`);
      } catch (e) {
        reject(new QuorAppError('agent-unreachable', `cannot connect to the QuorApp agent: ${e.message}`));
        return;
      }
      let asking = false;
      const approval = setTimeout(() => {
        asking = true;
        onPrompt?.({ kind: 'approval', open: true });
      }, APPROVAL_AFTER_MS);
      const answered = () => {
        clearTimeout(approval);
        if (asking) onPrompt?.({ kind: 'approval', open: false });
        asking = false;
      };
      let opened = false;
      const failed = (event) => {
        answered();
        if (event.code === ORIGIN_REFUSED) {
          const origin = globalThis.location?.origin ?? 'this origin';
          reject(new QuorAppError('origin-refused', `the QuorApp agent at ${socket.url} does not serve pages of ${origin}`));
        } else if (opened && !AGENT_AWAY.includes(event.code)) {
          reject(new QuorAppError('protocol', `the QuorApp agent at ${socket.url} closed the connection (${event.code})`));
        } else {
          reject(new QuorAppError('agent-unreachable', `cannot connect to the QuorApp agent at ${socket.url}: is QuorApp installed and running?`));
        }
      };
      socket.addEventListener('close', failed);
      socket.addEventListener('open', () => {
        opened = true;
        answered();
        // Any answer will do, an error too: a refused page gets none, only its close.
        socket.send(JSON.stringify({ jsonrpc: '2.0', id: 0, method: LAST_FAILURE, params: [] }));
      });
      const first = (event) => {
        let message;
        try {
          message = JSON.parse(event.data);
        } catch {
          message = undefined;
        }
        if (message?.id !== 0) return;
        socket.removeEventListener('message', first);
        socket.removeEventListener('close', failed);
        resolve(new QuorAppCtrl(socket, methods));
      };
      socket.addEventListener('message', first);
    });
  }

  // Keeps a connection: connects, and connects again a moment after the agent goes away or
  // could not be reached, until stop() is called or the agent refuses this origin. Calls
  // connected(ctrl) for each connection and disconnected(error) when one ends or fails (the
  // error is null for an end). onPrompt as for connect(). Returns { stop }.
  static keepConnected({ port, host, onPrompt, retryMs = 1000, connected, disconnected } = {}) {
    let stopped = false;
    let current;
    let timer;
    const again = () => {
      if (!stopped) timer = setTimeout(attempt, retryMs);
    };
    const attempt = async () => {
      let ctrl;
      try {
        ctrl = await QuorAppCtrl.connect({ port, host, onPrompt });
      } catch (e) {
        disconnected?.(e);
        if (e.code === 'agent-unreachable') again();
        return;
      }
      if (stopped) {
        ctrl.close();
        return;
      }
      current = ctrl;
      ctrl.addEventListener('close', () => {
        current = undefined;
        disconnected?.(null);
        again();
      });
      connected?.(ctrl);
    };
    attempt();
    return {
      stop() {
        stopped = true;
        clearTimeout(timer);
        current?.close();
      },
    };
  }

  // The type library the agent filled in, as `quorapp typelib` prints it.
  static get typeLibrary() {
    return TYPE_LIBRARY;
  }

  static #members(kind) {
    return interfaceNamed(DISPATCH_INTERFACE).members.filter((m) => m.kind === kind);
  }

  constructor(socket, methods) {
    super();
    this.#socket = socket;
    this.#closed = new Promise((resolve) => {
      socket.addEventListener('close', (event) => {
        this.#failPending(event.code);
        this.dispatchEvent(new Event('close'));
        resolve();
      });
    });
    socket.addEventListener('message', (event) => this.#receive(event.data));
    for (const method of methods) {
      // A member of the object itself (get, set, close, the EventTarget methods) keeps its
      // name; such a method stays reachable through call().
      if (method.name in this) continue;
      const name = method.name;
      Object.defineProperty(this, name, {
        value: (...args) => this.call(name, ...args),
        enumerable: true,
      });
    }
  }

  // Calls a method by name with its parameters in the interface's order.
  call(method, ...params) {
    return this.#send(method, params);
  }

  // Shows the person the desktop's file chooser (for a new file to write, with `save`) and
  // resolves to the chosen path, or to '' when they cancel. This page may pass that path to
  // the control until it disconnects. One chooser at a time; it closes after 5 minutes.
  chooseFile({ save = false, title = '' } = {}) {
    return this.#send(CHOOSE_FILE, { save: Boolean(save), title: String(title) });
  }

  // Why the last call of this page that gave the interface's failure result failed:
  // { code, message, method }, or null when none has. The interface's own results, GetLastError
  // among them, stay as they are.
  lastFailure() {
    return this.#send(LAST_FAILURE, []);
  }

  #send(method, params) {
    return new Promise((resolve, reject) => {
      if (this.#socket.readyState !== WebSocket.OPEN) {
        reject(new QuorAppError(null, 'the connection to the QuorApp agent is closed'));
        return;
      }
      const id = this.#nextId++;
      this.#pending.set(id, { resolve, reject });
      this.#socket.send(JSON.stringify({ jsonrpc: '2.0', id, method, params }));
    });
  }

  // Reads a property of the control.
  async get(name) {
    return this.call(this.#property(name));
  }

  // Writes a property of the control; resolves when the control has it.
  async set(name, value) {
    return this.call(this.#property(name), value);
  }

  // Ends the connection, and with it the page's control; resolves once it is closed. Calls
  // still waiting reject.
  close() {
    this.#socket.close(1000);
    return this.#closed;
  }

  #property(name) {
    const wanted = String(name).toLowerCase();
    const found = QuorAppCtrl.#members('property').find((p) => p.name.toLowerCase() === wanted);
    if (!found) throw new TypeError(`${name} is not a property of ${DISPATCH_INTERFACE}`);
    return found.name;
  }

  #receive(data) {
    let message;
    try {
      message = JSON.parse(data);
    } catch {
      return;
    }
    if (message === null || typeof message !== 'object') return;
    if (typeof message.method === 'string' && !('id' in message)) {
      this.dispatchEvent(
        message.params === undefined
          ? new Event(message.method)
          : new CustomEvent(message.method, { detail: message.params }),
      );
      return;
    }
    const waiting = this.#pending.get(message.id);
    if (!waiting) return;
    this.#pending.delete(message.id);
    if (message.error) {
      waiting.reject(new QuorAppError(message.error.code, message.error.message, message.error.data));
    } else {
      waiting.resolve(message.result);
    }
  }

  #failPending(closeCode) {
    const error = new QuorAppError(null, `the connection to the QuorApp agent closed (${closeCode})`);
    for (const { reject } of this.#pending.values()) reject(error);
    this.#pending.clear();
  }
}
