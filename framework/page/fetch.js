// A fetch-like function for the web interface that sends requests through the
// native HTTP plugin ("plugin:http|…" commands) instead of the web view's own
// network stack. The answer is a standard Response whose body is a
// ReadableStream fed piece by piece as the server sends it, so streamed
// replies ("data: …" lines) can be read as they arrive.
//
//   import { fetch } from './fetch.js';
//   const res = await fetch('https://api…/chat', { method: 'POST', body, signal });
//   const reader = res.body.getReader();
//
// Request bodies travel as raw bytes; the request's description goes with them
// in the "x-request" header. An AbortSignal cancels the request, or the body
// once the head has arrived.
//
// The web interface takes this module from the build folder
// (framework/page/fetch.js there), where its wire names are filled in from
// framework/bridge/wire.hpp.

const NULL_BODY_STATUSES = new Set([101, 103, 204, 205, 304]);

function abortError(signal) {
  if (signal && signal.reason !== undefined) return signal.reason;
  return new DOMException('The operation was aborted.', 'AbortError');
}

function networkError(reason) {
  const text = typeof reason === 'string' ? reason : (reason && reason.message) || String(reason);
  return new TypeError(text);
}

function toBytes(value) {
  if (value instanceof Uint8Array) return value;
  if (value instanceof ArrayBuffer) return new Uint8Array(value);
  if (ArrayBuffer.isView(value)) return new Uint8Array(value.buffer, value.byteOffset, value.byteLength);
  return new Uint8Array(0);
}

// Builds the fetch function over an invoke(cmd, args, {headers}) function.
export function bridgeFetch(invoke) {
  return async function fetch(input, init) {
    // The standard Request normalises the method, the headers, the address
    // and the body (and refuses a body on GET or HEAD).
    const request = new Request(input, init);
    const signal = (init && init.signal) || request.signal;
    if (signal && signal.aborted) throw abortError(signal);

    const description = {
      method: request.method,
      url: request.url,
      headers: [...request.headers],
    };
    let body = null;
    if (request.method !== 'GET' && request.method !== 'HEAD') {
      const bytes = await request.arrayBuffer();
      if (bytes.byteLength > 0) body = bytes;
    }

    let rid;
    try {
      rid = body
        ? await invoke('plugin:http|fetch', body, {
            headers: { 'x-request': encodeURIComponent(JSON.stringify(description)) },
          })
        : await invoke('plugin:http|fetch', description);
    } catch (e) {
      throw networkError(e);
    }

    let headArrived = false;
    let finished = false;
    const onAbort = () => {
      if (finished) return;
      const cmd = headArrived ? 'plugin:http|fetch_cancel_body' : 'plugin:http|fetch_cancel';
      invoke(cmd, { rid }).catch(() => {});
    };
    if (signal) signal.addEventListener('abort', onAbort, { once: true });
    const done = () => {
      finished = true;
      if (signal) signal.removeEventListener('abort', onAbort);
    };

    let head;
    try {
      if (signal && signal.aborted) throw abortError(signal);
      head = await invoke('plugin:http|fetch_send', { rid });
    } catch (e) {
      done();
      if (signal && signal.aborted) throw abortError(signal);
      throw networkError(e);
    }
    headArrived = true;

    const headers = new Headers();
    for (const [name, value] of head.headers || []) {
      try {
        headers.append(name, value);
      } catch (_) {
        // A header the page's Headers cannot hold is left out.
      }
    }

    let stream = null;
    if (request.method === 'HEAD' || NULL_BODY_STATUSES.has(head.status)) {
      done();
      invoke('plugin:http|fetch_cancel_body', { rid: head.rid }).catch(() => {});
    } else {
      stream = new ReadableStream({
        async pull(controller) {
          let piece;
          try {
            piece = toBytes(await invoke('plugin:http|fetch_read_body', { rid: head.rid }));
          } catch (e) {
            done();
            controller.error(signal && signal.aborted ? abortError(signal) : networkError(e));
            return;
          }
          if (piece.byteLength === 0) {
            done();
            controller.close();
          } else {
            controller.enqueue(piece);
          }
        },
        cancel() {
          done();
          return invoke('plugin:http|fetch_cancel_body', { rid: head.rid }).catch(() => {});
        },
      });
    }

    const response = new Response(stream, {
      status: head.status,
      statusText: head.statusText || '',
      headers,
    });
    Object.defineProperty(response, 'url', { value: head.url, enumerable: true });
    Object.defineProperty(response, 'redirected', {
      value: head.url !== description.url,
      enumerable: true,
    });
    return response;
  };
}

// The page's fetch over the bridge of this window.
export const fetch = bridgeFetch((cmd, args, options) =>
  window['@IPC_GLOBAL@'].invoke(cmd, args, options),
);
