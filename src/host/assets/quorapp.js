// QuorApp's client for web pages: the component's interface, driven over the local agent's
// WebSocket. A plain ES module; import it from the agent itself:
//
//   import { QuorAppCtrl } from 'http://127.0.0.1:28199/quorapp.js';
//   const ctrl = await QuorAppCtrl.connect();
//   const list = await ctrl.GetUserList();
//   ctrl.addEventListener('WorkDone', () => console.log('batch done'));
//   ctrl.addEventListener('popup', (e) => console.log(e.detail.text, e.detail.position, e.detail.visible));
//   const path = await ctrl.chooseFile({ title: 'File to sign' });
//
// Methods that take a path name files of the page folder (relative to it) or files the
// person picked for this page with chooseFile; any other path fails as a missing file would.
//
// 'popup' is not an event of the control: it tells what the control's insertion popup shows
// (while a device scan runs), for the page to draw it as it likes.
// The agent puts its type library in place of the string below as it serves this file, so
// the methods and events here are always those of the control behind it.
const TYPE_LIBRARY = "@QUORAPP_TYPELIB@";

const DISPATCH_INTERFACE = '_DQuorAppCtrl';
// The agent's own method, which no member of the control can be named.
const CHOOSE_FILE = 'agent.chooseFile';

function interfaceNamed(name) {
  const types = typeof TYPE_LIBRARY === 'object' && TYPE_LIBRARY !== null ? TYPE_LIBRARY.types : undefined;
  const found = Array.isArray(types) ? types.find((t) => t.name === name) : undefined;
  if (!found) {
    throw new Error(`quorapp.js holds no interface ${name}: load it from the QuorApp agent, which fills it in`);
  }
  return found;
}

// A JSON-RPC error answer, or the connection ending under a call.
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

  // Resolves once the WebSocket to ws://host:port/rpc is open; rejects when the agent cannot be
  // reached or refuses this page's origin (a browser tells a page no more than that).
  static connect({ port = 28199, host = '127.0.0.1' } = {}) {
    return new Promise((resolve, reject) => {
      const methods = QuorAppCtrl.#members('method');
      const bracketed = host.includes(':') && !host.startsWith('[') ? `[${host}]` : host;
      const socket = new WebSocket(`ws://${bracketed}:${port}/rpc`);
      const refused = () => reject(new Error(`cannot connect to the QuorApp agent at ${socket.url}`));
      socket.addEventListener('close', refused);
      socket.addEventListener('open', () => {
        socket.removeEventListener('close', refused);
        resolve(new QuorAppCtrl(socket, methods));
      });
    });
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
