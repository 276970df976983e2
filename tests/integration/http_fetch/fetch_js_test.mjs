// The page's fetch module over a stand-in of the native commands: what it
// sends, how the body stream is fed, and how aborting and errors surface.
//   node fetch_js_test.mjs <the built framework/page/fetch.js>
import assert from 'node:assert/strict';
import { pathToFileURL } from 'node:url';

const { bridgeFetch } = await import(pathToFileURL(process.argv[2]).href);

// A stand-in of the plugin: records calls; the body is fed from `pieces`,
// each read waiting until the test releases it.
function fakeNative({ head = {}, pieces = [], sendError = null, holdSend = false } = {}) {
  const calls = [];
  const waiting = [];
  let released = 0;
  let sendRelease;
  const sendGate = holdSend ? new Promise((r) => (sendRelease = r)) : Promise.resolve();
  let readCount = 0;
  const invoke = async (cmd, args, options) => {
    calls.push({ cmd, args, options });
    switch (cmd) {
      case 'plugin:http|fetch':
        return 7;
      case 'plugin:http|fetch_send':
        await sendGate;
        if (sendError) throw sendError;
        return { status: 200, statusText: 'OK', url: 'https://api.quodrix.ai/x', headers: [], rid: 7, ...head };
      case 'plugin:http|fetch_read_body': {
        const i = readCount++;
        if (i >= released) await new Promise((r) => waiting.push(() => r()));
        if (i >= pieces.length) return new ArrayBuffer(0);
        const p = pieces[i];
        if (p instanceof Error) throw p.message;
        return new TextEncoder().encode(p).buffer;
      }
      case 'plugin:http|fetch_cancel':
      case 'plugin:http|fetch_cancel_body':
        if (sendRelease) sendRelease();
        sendError = sendError || 'request canceled for url (https://api.quodrix.ai/x)';
        return null;
      default:
        throw `unknown ${cmd}`;
    }
  };
  return {
    invoke,
    calls,
    release(n = 1) {
      released += n;
      while (waiting.length && n-- > 0) waiting.shift()();
    },
  };
}

const tests = [];
const test = (name, fn) => tests.push([name, fn]);

test('a GET goes as named arguments and the head becomes a Response', async () => {
  const native = fakeNative({
    head: { status: 201, statusText: 'Created', headers: [['Content-Type', 'application/json'], ['X-A', '1']] },
    pieces: ['{"a":', '1}'],
  });
  native.release(3);
  const res = await bridgeFetch(native.invoke)('https://api.quodrix.ai/x', {
    headers: { 'X-Quodrix-Client': 'tavu/0.1.61' },
  });
  assert.deepEqual(native.calls[0], {
    cmd: 'plugin:http|fetch',
    args: { method: 'GET', url: 'https://api.quodrix.ai/x', headers: [['x-quodrix-client', 'tavu/0.1.61']] },
    options: undefined,
  });
  assert.equal(res.status, 201);
  assert.equal(res.statusText, 'Created');
  assert.equal(res.url, 'https://api.quodrix.ai/x');
  assert.equal(res.headers.get('x-a'), '1');
  assert.deepEqual(await res.json(), { a: 1 });
});

test('a body goes as raw bytes with the description in x-request', async () => {
  const native = fakeNative();
  native.release(1);
  const body = JSON.stringify({ soru: 'Tapu iptali nedir?' });
  await bridgeFetch(native.invoke)('https://api.quodrix.ai/chat', {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body,
  });
  const call = native.calls[0];
  assert.ok(call.args instanceof ArrayBuffer);
  assert.equal(new TextDecoder().decode(call.args), body);
  const desc = JSON.parse(decodeURIComponent(call.options.headers['x-request']));
  assert.deepEqual(desc, {
    method: 'POST',
    url: 'https://api.quodrix.ai/chat',
    headers: [['content-type', 'application/json']],
  });
});

test('streamed pieces reach the reader one by one, as they are released', async () => {
  const lines = ['data: {"i":0}\n\n', 'data: {"i":1}\n\n', 'data: {"i":2}\n\n'];
  const native = fakeNative({ pieces: lines });
  const res = await bridgeFetch(native.invoke)('https://api.quodrix.ai/chat');
  const reader = res.body.getReader();
  for (const line of lines) {
    native.release(1);
    const { value, done } = await reader.read();
    assert.equal(done, false);
    assert.equal(new TextDecoder().decode(value), line);
  }
  native.release(1);
  assert.equal((await reader.read()).done, true);
});

test('aborting before the head cancels the request; during the body, the body', async () => {
  let native = fakeNative({ holdSend: true });
  let ctl = new AbortController();
  const pending = bridgeFetch(native.invoke)('https://api.quodrix.ai/x', { signal: ctl.signal });
  await new Promise((r) => setTimeout(r, 0));
  ctl.abort();
  await assert.rejects(pending, (e) => e.name === 'AbortError');
  assert.ok(native.calls.some((c) => c.cmd === 'plugin:http|fetch_cancel' && c.args.rid === 7));

  native = fakeNative({ pieces: ['a', 'b', 'c'] });
  ctl = new AbortController();
  const res = await bridgeFetch(native.invoke)('https://api.quodrix.ai/x', { signal: ctl.signal });
  const reader = res.body.getReader();
  native.release(1);
  await reader.read();
  const next = reader.read();
  ctl.abort();
  assert.ok(native.calls.some((c) => c.cmd === 'plugin:http|fetch_cancel_body'));
  native.release(5);
  await next.catch(() => {});

  // Cancelling the stream cancels the body.
  native = fakeNative({ pieces: ['a'] });
  const r2 = await bridgeFetch(native.invoke)('https://api.quodrix.ai/x');
  await r2.body.cancel();
  assert.ok(native.calls.some((c) => c.cmd === 'plugin:http|fetch_cancel_body'));

  // An already aborted signal sends nothing.
  native = fakeNative();
  ctl = new AbortController();
  ctl.abort();
  await assert.rejects(bridgeFetch(native.invoke)('https://api.quodrix.ai/x', { signal: ctl.signal }));
  assert.equal(native.calls.length, 0);
});

test('refusals and network failures become TypeErrors with the native text', async () => {
  const scope = 'url not allowed by the configured scope: https://elsewhere.test/';
  const refusing = async () => {
    throw scope;
  };
  await assert.rejects(bridgeFetch(refusing)('https://elsewhere.test/'), (e) => e instanceof TypeError && e.message === scope);

  const native = fakeNative({ sendError: 'error sending request for url (https://api.quodrix.ai/x): Could not connect' });
  await assert.rejects(bridgeFetch(native.invoke)('https://api.quodrix.ai/x'), (e) => e instanceof TypeError && /Could not connect/.test(e.message));

  const broken = fakeNative({ pieces: ['a', new Error('request or response body error for url (https://api.quodrix.ai/x)')] });
  broken.release(5);
  const res = await bridgeFetch(broken.invoke)('https://api.quodrix.ai/x');
  await assert.rejects(res.text(), (e) => e instanceof TypeError && /body error/.test(e.message));
});

test('a body-less status has a null body and frees the native body', async () => {
  const native = fakeNative({ head: { status: 204, statusText: 'No Content' } });
  const res = await bridgeFetch(native.invoke)('https://api.quodrix.ai/x', { method: 'DELETE' });
  assert.equal(res.status, 204);
  assert.equal(res.body, null);
  assert.ok(native.calls.some((c) => c.cmd === 'plugin:http|fetch_cancel_body'));
});

let failed = 0;
for (const [name, fn] of tests) {
  try {
    await fn();
    console.log(`ok   ${name}`);
  } catch (e) {
    failed++;
    console.log(`FAIL ${name}\n${e && e.stack}`);
  }
}
process.exit(failed ? 1 : 0);
