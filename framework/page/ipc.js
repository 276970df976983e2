// The page side of the command bridge, put into local pages of the main window
// before any of their own scripts run.
//
//   __TAVU_IPC__.invoke(cmd, args, { headers }) -> Promise
//     args: an object of named arguments (sent as JSON), or an ArrayBuffer /
//     typed array sent as a raw body together with the given headers.
//     Resolves with the JSON answer, or an ArrayBuffer for a raw answer;
//     rejects with the rejection's JSON value (normally a string).
//   __TAVU_IPC__.listen(event, handler) -> Promise<unlisten function>
//     handler({ event, id, payload }) for every emission of the event.
//   __TAVU_IPC__.unlisten(event, id) -> Promise
//
// Calls go through the fast channel of the bridge's web-process extension when
// the page has it (__TAVU_CHANNEL__: user messages, raw bytes in shared
// memory), else as a fetch POST to ipc://localhost/<command>.
//
// Events go through the event plugin: "plugin:event|listen" {event} answers a
// listener id, "plugin:event|unlisten" {event, eventId} drops it. The native side
// delivers by calling __TAVU_IPC__.deliver(event, payloadJson).
(function () {
  'use strict';
  if (Object.prototype.hasOwnProperty.call(window, '__TAVU_IPC__')) return;

  const BASE = 'ipc://localhost/';
  const STATUS = 'x-tavu-status';
  const LENGTH = 'x-tavu-length';
  // The page later wraps fetch for its API calls; the bridge keeps the original.
  const fetchOriginal = window.fetch.bind(window);
  const parse = JSON.parse;
  const stringify = JSON.stringify;

  async function readBytes(response) {
    const length = Number(response.headers.get(LENGTH));
    if (!response.body || !Number.isSafeInteger(length)) return response.arrayBuffer();
    // A stream reader into one buffer of the announced size is much faster
    // than arrayBuffer() for large answers.
    const out = new Uint8Array(length);
    const reader = response.body.getReader();
    let at = 0;
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      if (at + value.length > out.length) throw new Error('raw answer longer than announced');
      out.set(value, at);
      at += value.length;
    }
    return at === length ? out.buffer : out.buffer.slice(0, at);
  }

  function viaChannel(channel, cmd, args, headers, raw) {
    return new Promise((resolve, reject) => {
      const text = raw ? stringify(headers) : stringify(args === undefined ? {} : args);
      channel(cmd, text, raw ? args : null, (ok, json, bytes) => {
        const value = bytes !== null ? bytes : json === '' ? null : parse(json);
        if (ok) resolve(value);
        else reject(value);
      });
    });
  }

  let channel;

  async function invoke(cmd, args, options) {
    if (typeof cmd !== 'string') throw new TypeError('the command name must be a string');
    if (channel === undefined) {
      channel = typeof window.__TAVU_CHANNEL__ === 'function' ? window.__TAVU_CHANNEL__ : null;
    }
    const headers = {};
    const given = options && options.headers;
    if (given) {
      const entries = given instanceof Headers ? given.entries() : Object.entries(given);
      for (const [name, value] of entries) headers[name] = String(value);
    }
    // WebKit cannot hand Blob bodies to the native side: send the bytes.
    if (typeof Blob !== 'undefined' && args instanceof Blob) args = await args.arrayBuffer();
    const raw = args instanceof ArrayBuffer || ArrayBuffer.isView(args);
    if (channel) return viaChannel(channel, cmd, args, headers, raw);
    let body;
    if (raw) {
      body = args;
      headers['Content-Type'] = 'application/octet-stream';
    } else {
      body = stringify(args === undefined ? {} : args);
      headers['Content-Type'] = 'application/json';
    }
    const response = await fetchOriginal(BASE + encodeURIComponent(cmd), {
      method: 'POST',
      body,
      headers,
      cache: 'no-store',
    });
    const type = response.headers.get('content-type') || '';
    let value;
    if (type.startsWith('application/octet-stream')) {
      value = await readBytes(response);
    } else {
      const text = await response.text();
      value = text === '' ? null : parse(text);
    }
    if (response.headers.get(STATUS) === 'ok') return value;
    throw value;
  }

  const listeners = new Map();  // event -> Map(id -> handler)

  async function unlisten(event, id) {
    const forEvent = listeners.get(event);
    if (forEvent) {
      forEvent.delete(id);
      if (forEvent.size === 0) listeners.delete(event);
    }
    await invoke('plugin:event|unlisten', { event, eventId: id });
  }

  async function listen(event, handler) {
    if (typeof handler !== 'function') throw new TypeError('the handler must be a function');
    const id = await invoke('plugin:event|listen', { event });
    if (!listeners.has(event)) listeners.set(event, new Map());
    listeners.get(event).set(id, handler);
    return () => unlisten(event, id);
  }

  function deliver(event, payloadJson) {
    const forEvent = listeners.get(event);
    if (!forEvent) return;
    const payload = parse(payloadJson);
    for (const [id, handler] of [...forEvent]) {
      try {
        handler({ event, id, payload });
      } catch (e) {
        console.error(e);
      }
    }
  }

  Object.defineProperty(window, '__TAVU_IPC__', {
    value: Object.freeze({ invoke, listen, unlisten, deliver }),
    enumerable: false,
    configurable: false,
    writable: false,
  });
})();
