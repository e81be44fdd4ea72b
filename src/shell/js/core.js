// Tessel page API: the global object through which the page calls native commands,
// listens to events and receives channel messages.
(function () {
  'use strict';
  if (window.__TESSEL__) return;

  const callbacks = new Map();  // listener or channel id -> function
  let nextId = Math.floor(Math.random() * 0x10000000) + 1;
  const takeId = () => nextId++;

  // Commands go to the ipc scheme as CORS-simple POSTs: the argument object as JSON
  // text, or raw bytes. The answer is JSON, bytes (an ArrayBuffer), or the error text
  // the promise rejects with.
  function invoke(cmd, args = {}) {
    const bytes = args instanceof ArrayBuffer || ArrayBuffer.isView(args);
    const body = bytes ? args : JSON.stringify(args, (k, v) => (v instanceof Channel ? v.toJSON() : v));
    return fetch('ipc://localhost/' + encodeURIComponent(cmd), { method: 'POST', body }).then(
      async (response) => {
        if (!response.ok) throw await response.text();
        const type = response.headers.get('Content-Type') || '';
        if (type.startsWith('application/octet-stream')) return response.arrayBuffer();
        const text = await response.text();
        return text.length ? JSON.parse(text) : null;
      },
      (error) => {
        throw String(error && error.message ? error.message : error);
      });
  }

  // A channel: native sends are numbered so they reach `onmessage` in order.
  class Channel {
    constructor(onmessage) {
      this.id = takeId();
      this.onmessage = onmessage || (() => {});
      this._next = 0;
      this._pending = new Map();
      callbacks.set(this.id, (seq, message) => {
        this._pending.set(seq, message);
        while (this._pending.has(this._next)) {
          const m = this._pending.get(this._next);
          this._pending.delete(this._next);
          this._next++;
          this.onmessage(m);
        }
      });
    }
    toJSON() {
      return '__CHANNEL__:' + this.id;
    }
  }

  async function listen(event, handler, options = {}) {
    const id = takeId();
    callbacks.set(id, handler);
    try {
      await invoke('plugin:event|listen', { event, handler: id, target: options.target || null });
    } catch (e) {
      callbacks.delete(id);
      throw e;
    }
    return () => unlisten(event, id);
  }

  function unlisten(event, id) {
    callbacks.delete(id);
    return invoke('plugin:event|unlisten', { event, eventId: id });
  }

  const emit = (event, payload) => invoke('plugin:event|emit', { event, payload: payload === undefined ? null : payload });
  const emitTo = (target, event, payload) =>
    invoke('plugin:event|emit_to', { target, event, payload: payload === undefined ? null : payload });

  // Called by the native side with serialised JSON only.
  Object.defineProperty(window, '__TESSEL_INTERNALS__', {
    value: Object.freeze({
      event(message) {
        const handler = callbacks.get(message.id);
        if (handler) handler({ event: message.event, id: message.id, payload: message.payload });
      },
      channel(id, seq, message) {
        const deliver = callbacks.get(id);
        if (deliver) deliver(seq, message);
      },
    }),
  });

  const plugin = (name) => (cmd, args) => invoke('plugin:' + name + '|' + cmd, args);
  const app = plugin('app');
  const win = plugin('window');

  window.__TESSEL__ = {
    core: { invoke, Channel, transformCallback: (f) => { const id = takeId(); callbacks.set(id, f); return id; } },
    event: { listen, unlisten, emit, emitTo },
    app: {
      getName: () => app('name'),
      getVersion: () => app('version'),
      getIdentifier: () => app('identifier'),
      getShellVersion: () => app('tessel_version'),
      getBundleType: () => app('bundle_type'),
    },
    window: {
      setTitle: (title) => win('set_title', { label: 'main', value: title }),
      title: () => win('title', { label: 'main' }),
      isVisible: () => win('is_visible', { label: 'main' }),
    },
    webviewWindow: {},
    webview: {},
    path: {},
    image: {},
    menu: {},
    tray: {},
    dpi: {},
    mocks: {},
  };
})();
