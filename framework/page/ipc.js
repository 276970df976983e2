// The page side of the command bridge, put into local pages of the main window
// before any of their own scripts run. Names in @…@ are the bridge's wire
// names, filled in from framework/bridge/wire.hpp at build time.
//
//   @IPC_GLOBAL@.invoke(cmd, args, { headers }) -> Promise
//     args: an object of named arguments (sent as JSON), or an ArrayBuffer /
//     typed array sent as a raw body together with the given headers.
//     Resolves with the JSON answer, or an ArrayBuffer for a raw answer;
//     rejects with the rejection's JSON value (normally a string).
//   @IPC_GLOBAL@.listen(event, handler) -> Promise<unlisten function>
//     handler({ event, id, payload }) for every emission of the event.
//   @IPC_GLOBAL@.unlisten(event, id) -> Promise
//
// Calls go through the fast channel of the bridge's web-process extension when
// the page has it (@CHANNEL_FUNCTION@: user messages, raw bytes in shared
// memory), else as a fetch POST to @IPC_BASE@<command>.
//
// WebKit ends the program when the bridge scheme's handler reads a body
// backed by a Blob, a File or a FormData, and cannot stream one: such bodies
// (and URLSearchParams and ReadableStream ones) become bytes here, in invoke
// and in the page's own fetch, XMLHttpRequest and sendBeacon when they go to
// the bridge scheme. Every body sent to the scheme announces its length.
//
// Events go through the event plugin: "plugin:event|listen" {event} answers a
// listener id, "plugin:event|unlisten" {event, id} drops it. The native side
// delivers by calling @IPC_GLOBAL@.deliver(event, payloadJson).
(function () {
  'use strict';
  const GLOBAL = '@IPC_GLOBAL@';
  if (Object.prototype.hasOwnProperty.call(window, GLOBAL)) return;

  const BASE = '@IPC_BASE@';
  const PROTOCOL = '@IPC_SCHEME@:';
  const CHANNEL = '@CHANNEL_FUNCTION@';
  const STATUS = '@STATUS_HEADER@';
  const STATUS_OK = '@STATUS_OK@';
  const LENGTH = '@LENGTH_HEADER@';
  const BODY_LENGTH = '@BODY_LENGTH_HEADER@';
  const JSON_TYPE = '@JSON_TYPE@';
  const RAW_TYPE = '@RAW_TYPE@';
  // The page later wraps fetch for its API calls; the bridge keeps the original.
  const fetchOriginal = window.fetch.bind(window);
  const parse = JSON.parse;
  const stringify = JSON.stringify;

  const isBytes = (v) => v instanceof ArrayBuffer || ArrayBuffer.isView(v);
  const needsBytes = (v) =>
    v instanceof Blob || v instanceof FormData || v instanceof URLSearchParams ||
    v instanceof ReadableStream;

  // A FormData as multipart/form-data, encoded here: WebKit's own encoder
  // cannot turn one with a file into bytes in the page.
  async function formBytes(form) {
    const boundary = '----TavuFormBoundary' + Math.random().toString(16).slice(2) + Date.now().toString(16);
    const quoted = (s) => s.replace(/\r\n|\r|\n/g, '\r\n').replace(/\n/g, '%0A').replace(/\r/g, '%0D')
      .replace(/"/g, '%22');
    const text = (s) => new TextEncoder().encode(s);
    const parts = [];
    for (const [name, value] of form) {
      let head = `--${boundary}\r\nContent-Disposition: form-data; name="${quoted(name)}"`;
      if (typeof value === 'string') {
        parts.push(text(head + '\r\n\r\n' + value.replace(/\r\n|\r|\n/g, '\r\n') + '\r\n'));
      } else {
        head += `; filename="${quoted(value.name)}"\r\nContent-Type: ${value.type || 'application/octet-stream'}\r\n\r\n`;
        parts.push(text(head), new Uint8Array(await value.arrayBuffer()), text('\r\n'));
      }
    }
    parts.push(text(`--${boundary}--\r\n`));
    const out = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
    let at = 0;
    for (const p of parts) {
      out.set(p, at);
      at += p.length;
    }
    return { bytes: out.buffer, type: 'multipart/form-data; boundary=' + boundary };
  }

  // The bytes of such a body and the type a request would give it.
  async function toBytes(body) {
    if (body instanceof FormData) return formBytes(body);
    const r = new Response(body);
    return { bytes: await r.arrayBuffer(), type: r.headers.get('content-type') };
  }

  // The byte count of a body the scheme is sent (strings as UTF-8).
  function byteLength(body) {
    if (body === undefined || body === null) return 0;
    if (isBytes(body)) return body.byteLength;
    return new TextEncoder().encode(String(body)).length;
  }

  function toBridge(url) {
    try {
      return new URL(String(url), location.href).protocol === PROTOCOL;
    } catch (e) {
      return false;
    }
  }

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
      channel = typeof window[CHANNEL] === 'function' ? window[CHANNEL] : null;
    }
    const headers = {};
    const given = options && options.headers;
    if (given) {
      const entries = given instanceof Headers ? given.entries() : Object.entries(given);
      for (const [name, value] of entries) headers[name] = String(value);
    }
    let raw = isBytes(args);
    if (!raw && needsBytes(args)) {
      args = (await toBytes(args)).bytes;
      raw = true;
    }
    if (channel) return viaChannel(channel, cmd, args, headers, raw);
    let body;
    if (raw) {
      body = args;
      headers['Content-Type'] = RAW_TYPE;
    } else {
      body = stringify(args === undefined ? {} : args);
      headers['Content-Type'] = JSON_TYPE;
    }
    headers[BODY_LENGTH] = String(byteLength(body));
    const response = await fetchOriginal(BASE + encodeURIComponent(cmd), {
      method: 'POST',
      body,
      headers,
      cache: 'no-store',
    });
    const type = response.headers.get('content-type') || '';
    let value;
    if (type.startsWith(RAW_TYPE)) {
      value = await readBytes(response);
    } else {
      const text = await response.text();
      value = text === '' ? null : parse(text);
    }
    if (response.headers.get(STATUS) === STATUS_OK) return value;
    throw value;
  }

  const listeners = new Map();  // event -> Map(id -> handler)

  async function unlisten(event, id) {
    const forEvent = listeners.get(event);
    if (forEvent) {
      forEvent.delete(id);
      if (forEvent.size === 0) listeners.delete(event);
    }
    await invoke('plugin:event|unlisten', { event, id });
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

  // The page's own requests to the bridge scheme: bodies as bytes, lengths
  // announced. Requests elsewhere go through untouched.
  async function bridgeInit(init, given, request) {
    const headers = new Headers(init && init.headers !== undefined ? init.headers : request && request.headers);
    let body = given;
    if (needsBytes(body)) {
      const b = await toBytes(body);
      body = b.bytes;
      if (b.type && !headers.has('content-type')) headers.set('content-type', b.type);
    }
    headers.set(BODY_LENGTH, String(byteLength(body)));
    const out = Object.assign({}, init, { body, headers });
    delete out.duplex;
    return out;
  }

  window.fetch = async function fetch(input, init) {
    const request = input instanceof Request ? input : null;
    if (!toBridge(request ? request.url : input)) return fetchOriginal(input, init);
    if (init && init.body !== undefined && init.body !== null) {
      return fetchOriginal(input, await bridgeInit(init, init.body, request));
    }
    if (request && request.body !== null) {
      // The request's own body, read from a copy as the request would send it.
      // WebKit cannot read a FormData with a file back out of a Request: such
      // a request fails here rather than reach the scheme.
      let bytes;
      try {
        bytes = await request.clone().arrayBuffer();
      } catch (e) {
        throw new TypeError("the request's body cannot be read for the bridge: " + e.message);
      }
      const headers = new Headers(request.headers);
      headers.set(BODY_LENGTH, String(bytes.byteLength));
      return fetchOriginal(new Request(request, Object.assign({}, init, { body: bytes, headers })));
    }
    return fetchOriginal(input, init);
  };

  const xhrOpen = XMLHttpRequest.prototype.open;
  const xhrSend = XMLHttpRequest.prototype.send;
  const xhrSetHeader = XMLHttpRequest.prototype.setRequestHeader;
  const xhrTargets = new WeakMap();  // xhr -> { async, type } while it goes to the bridge
  XMLHttpRequest.prototype.open = function open(method, url, async) {
    if (toBridge(url)) xhrTargets.set(this, { async: arguments.length < 3 || !!async, type: false });
    else xhrTargets.delete(this);
    return xhrOpen.apply(this, arguments);
  };
  XMLHttpRequest.prototype.setRequestHeader = function setRequestHeader(name, value) {
    const target = xhrTargets.get(this);
    if (target && String(name).toLowerCase() === 'content-type') target.type = true;
    return xhrSetHeader.apply(this, arguments);
  };
  XMLHttpRequest.prototype.send = function send(body) {
    const target = xhrTargets.get(this);
    if (!target || body === undefined || body === null) return xhrSend.apply(this, arguments);
    if (!needsBytes(body)) {
      if (typeof body === 'string' || isBytes(body)) {
        xhrSetHeader.call(this, BODY_LENGTH, String(byteLength(body)));
      }
      return xhrSend.apply(this, arguments);
    }
    if (!target.async) {
      throw new DOMException('a Blob, FormData or stream body goes to the bridge asynchronously only',
                             'NotSupportedError');
    }
    toBytes(body).then(({ bytes, type }) => {
      if (type && !target.type) xhrSetHeader.call(this, 'Content-Type', type);
      xhrSetHeader.call(this, BODY_LENGTH, String(bytes.byteLength));
      xhrSend.call(this, bytes);
    }).catch(() => this.abort());
  };

  if (navigator.sendBeacon) {
    const beacon = navigator.sendBeacon.bind(navigator);
    navigator.sendBeacon = function sendBeacon(url, data) {
      if (!toBridge(url)) return beacon(url, data);
      // A beacon cannot carry headers: the bridge gets it as the POST it is,
      // without keepalive's 64 KiB limit (the bridge is not the network).
      const init = { method: 'POST', credentials: 'include' };
      if (data !== undefined && data !== null) {
        bridgeInit(init, data).then((i) => fetchOriginal(url, i)).catch(() => {});
      } else {
        fetchOriginal(url, init).catch(() => {});
      }
      return true;
    };
  }

  Object.defineProperty(window, GLOBAL, {
    value: Object.freeze({ invoke, listen, unlisten, deliver }),
    enumerable: false,
    configurable: false,
    writable: false,
  });
})();
