// Drives the fetch bridge (through the product's fetch module) and the updater
// from the main window's local page, and reports every check through
// e2e_report. The servers wait for the page's acknowledgements through the
// control folder, so a reply that reached the page only at its end would
// fail the streamed checks, whatever the machine's speed.
import { fetch as bridgeFetch } from './fetch.js';

const ipc = window.__TAVU_IPC__;
const API = 'https://api.quodrix.ai';
const results = [];
const out = document.getElementById('out');

function record(name, ok, got, want) {
  results.push({ name, ok: !!ok, got: got === undefined ? null : got, want: want === undefined ? null : want });
  out.textContent = results.map((r) => (r.ok ? '✓ ' : '✗ ') + r.name).join('\n');
}

function describe(e) {
  if (e instanceof Error || e instanceof DOMException) return `${e.name}: ${e.message}`;
  return typeof e === 'string' ? e : JSON.stringify(e);
}

async function attempt(fn) {
  try {
    return { ok: true, value: await fn() };
  } catch (e) {
    return { ok: false, error: describe(e) };
  }
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const signal = (name, text) => ipc.invoke('e2e_signal', { name, text: text === undefined ? '1' : String(text) });
const ctl = (name) => ipc.invoke('e2e_ctl', { name });

// Polls until pred answers something other than null or false; its last
// answer once the deadline, which only catches a hang, has passed.
async function until(pred, seconds = 120) {
  const deadline = Date.now() + seconds * 1000;
  for (;;) {
    const v = await pred();
    if ((v !== null && v !== false) || Date.now() > deadline) return v;
    await sleep(50);
  }
}

// Waits for the servers to write a control file; null if they never do.
const waitCtl = (name) => until(() => ctl(name));

const pattern = (i, seed) => (i * 31 + seed) & 255;

async function scopeChecks() {
  // Nothing outside https on the API host leaves the process.
  const refused = [
    'http://api.quodrix.ai/v1/forbidden-http',
    'https://quodrix.ai/v1/forbidden-site',
    'https://api.quodrix.ai:8443/v1/forbidden-port',
    'https://api.quodrix.ai.kaynak.test/v1/forbidden-suffix',
  ];
  for (const url of refused) {
    const r = await attempt(() => bridgeFetch(url));
    const want = `TypeError: url not allowed by the configured scope: ${url}`;
    record(`refused ${url}`, !r.ok && r.error === want, r, want);
  }
  // The command itself: an address with credentials (which the page's own
  // Request already refuses), and one with a raw body.
  const withUser = 'https://kim@api.quodrix.ai/v1/forbidden-user';
  const user = await attempt(() => ipc.invoke('plugin:http|fetch', { method: 'GET', url: withUser, headers: [] }));
  const wantUser = `url not allowed by the configured scope: ${withUser}`;
  record('refused address with credentials', !user.ok && user.error === wantUser, user, wantUser);
  const url = 'http://api.quodrix.ai/v1/forbidden-raw';
  const raw = await attempt(() => ipc.invoke('plugin:http|fetch', new TextEncoder().encode('gizli'), {
    headers: { 'x-request': encodeURIComponent(JSON.stringify({ method: 'POST', url, headers: [] })) },
  }));
  const want = `url not allowed by the configured scope: ${url}`;
  record('refused raw-body request', !raw.ok && raw.error === want, raw, want);
  // A redirect that leaves the scope is not followed.
  const out = await attempt(() => bridgeFetch(`${API}/v1/redirect-out`));
  const wantOut = 'TypeError: error following redirect for url (https://api.quodrix.ai/v1/redirect-out): ' +
    'url not allowed by the configured scope: https://quodrix.ai/v1/forbidden-redirect';
  record('redirect out of the scope refused', !out.ok && out.error === wantOut, out, wantOut);
}

async function plainChecks() {
  const r = await attempt(async () => {
    const res = await bridgeFetch(`${API}:443/v1/redirect`, { headers: { 'x-istek': 'evet' } });
    return {
      status: res.status,
      statusText: res.statusText,
      url: res.url,
      redirected: res.redirected,
      echo: res.headers.get('x-echo'),
      type: res.headers.get('content-type'),
      text: await res.text(),
    };
  });
  const want = {
    status: 200, statusText: 'OK', url: `${API}/v1/hello`, redirected: true, echo: 'evet',
    type: 'text/plain; charset=utf-8', text: 'merhaba dünya',
  };
  record('status, headers, final address and body', r.ok && JSON.stringify(r.value) === JSON.stringify(want), r, want);

  const missing = await attempt(async () => {
    const res = await bridgeFetch(`${API}/v1/yok`);
    return { status: res.status, ok: res.ok, text: await res.text() };
  });
  record('an error status is an answer', missing.ok && missing.value.status === 404 && !missing.value.ok &&
    missing.value.text === 'bulunamadı', missing);
}

async function streamedChecks() {
  const res = await bridgeFetch(`${API}/v1/chat`, {
    method: 'POST',
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify({ soru: 'Kira artış oranı nedir?' }),
  });
  record('stream head', res.status === 200 && res.headers.get('content-type') === 'text/event-stream',
    { status: res.status, type: res.headers.get('content-type') });
  const reader = res.body.pipeThrough(new TextDecoderStream()).getReader();
  const events = [];
  let buf = '';
  let finished = false;
  while (!finished) {
    const { value, done } = await reader.read();
    if (done) break;
    buf += value;
    let k;
    while ((k = buf.indexOf('\n\n')) >= 0) {
      const block = buf.slice(0, k);
      buf = buf.slice(k + 2);
      if (!block.startsWith('data: ')) {
        events.push({ bad: block });
        continue;
      }
      const data = block.slice(6);
      if (data === '[DONE]') {
        finished = true;
        break;
      }
      const ev = JSON.parse(data);
      events.push(ev);
      // The server sends the next line only after this.
      await signal(`chat-ack-${ev.i}`);
    }
  }
  const want = Array.from({ length: 8 }, (_, i) => ({ i, text: `parça ${i}: Yargıtay kararı` }));
  record('streamed lines, one by one', finished && JSON.stringify(events) === JSON.stringify(want), events, want);
  const server = await waitCtl('chat-result');
  record('the server saw each line received before sending the next', server === 'ok', server, 'ok');
}

async function cancelChecks() {
  // Mid-stream: the page stops reading and aborts; the server sees the end.
  const ac = new AbortController();
  const res = await bridgeFetch(`${API}/v1/endless`, { signal: ac.signal });
  const reader = res.body.getReader();
  const decoder = new TextDecoder();
  let text = '';
  while ((text.match(/\n\n/g) || []).length < 3) {
    const { value, done } = await reader.read();
    if (done) break;
    text += decoder.decode(value, { stream: true });
  }
  ac.abort();
  let ending = null;
  for (let n = 0; n < 1000 && ending === null; n++) {
    const r = await attempt(() => reader.read());
    if (!r.ok) ending = r.error;
    else if (r.value.done) ending = 'done';
  }
  record('an aborted body ends with the abort', typeof ending === 'string' && ending.startsWith('AbortError'), ending);
  const closed = await waitCtl('endless-closed');
  record('the server saw the transfer stop mid-stream', closed !== null && Number(closed) < 3000, closed);

  // Before the head: the request is given up while the server holds it.
  const early = new AbortController();
  const pending = attempt(() => bridgeFetch(`${API}/v1/slow-head`, { signal: early.signal }));
  const arrived = await waitCtl('slow-head-arrived');
  early.abort();
  const r = await pending;
  record('a request aborted before its head', arrived !== null && !r.ok && r.error.startsWith('AbortError'), r);
  await signal('release-head');
  const gone = await waitCtl('slow-head-closed');
  record('the server found the held request gone', gone !== null, gone);
}

async function largeChecks() {
  const upSize = 8 << 20;
  const up = new Uint8Array(upSize);
  for (let i = 0; i < upSize; i++) up[i] = pattern(i, 7);
  const sent = await attempt(async () => {
    const res = await bridgeFetch(`${API}/v1/upload`, {
      method: 'POST', body: up, headers: { 'content-type': 'application/octet-stream' },
    });
    return res.json();
  });
  record('8 MiB request body arrives whole', sent.ok && sent.value.length === upSize && sent.value.intact === true, sent);

  const downSize = 64 << 20;
  const got = await attempt(async () => {
    const res = await bridgeFetch(`${API}/v1/big?n=${downSize}`);
    const reader = res.body.getReader();
    let at = 0;
    let bad = -1;
    let pieces = 0;
    let bytes = true;
    for (;;) {
      const { value, done } = await reader.read();
      if (done) break;
      if (!(value instanceof Uint8Array)) bytes = false;
      for (let j = 0; j < value.length && bad < 0; j++) {
        if (value[j] !== pattern(at + j, 3)) bad = at + j;
      }
      at += value.length;
      pieces += 1;
    }
    return { length: at, bad, pieces, bytes, announced: res.headers.get('content-length') };
  });
  record('64 MiB response body arrives whole, in pieces of bytes',
    got.ok && got.value.length === downSize && got.value.bad === -1 && got.value.pieces > 1 && got.value.bytes &&
    got.value.announced === String(downSize), got);
}

const check = () => ipc.invoke('plugin:updater|check', {});
const download = (rid) => ipc.invoke('plugin:updater|download', { rid });
const scenario = (name) => signal('scenario', name);

async function refusedUpdateChecks() {
  for (const name of ['older', 'same']) {
    await scenario(name);
    const r = await attempt(check);
    record(`no update offered (${name})`, r.ok && r.value === null, r);
  }
  await scenario('unsigned');
  const unsigned = await attempt(check);
  const wantUnsigned = 'the update 0.2.0 for linux-x86_64 is not signed';
  record('an unsigned update is refused', !unsigned.ok && unsigned.error === wantUnsigned, unsigned, wantUnsigned);

  for (const name of ['wrong-key', 'tampered']) {
    await scenario(name);
    const offered = await attempt(check);
    const d = offered.ok && offered.value ? await attempt(() => download(offered.value.rid)) : offered;
    record(`a ${name} package is refused`,
      offered.ok && !d.ok && d.error.startsWith('the update was not installed: '), { offered, download: d });
    if (offered.ok && offered.value) await ipc.invoke('plugin:resources|close', { rid: offered.value.rid });
  }
  const self = await ipc.invoke('e2e_self', {});
  record('the program file is unchanged after refusals', self.marked === false, self);

  await scenario('good');
  const offered = await attempt(check);
  if (offered.ok && offered.value) {
    const rid = offered.value.rid;
    const closed = await attempt(() => ipc.invoke('plugin:resources|close', { rid }));
    const d = await attempt(() => download(rid));
    const want = `unknown update resource id ${rid}`;
    record('resources close frees a pending update', closed.ok && !d.ok && d.error === want, { closed, d }, want);
  } else {
    record('resources close frees a pending update', false, offered);
  }
}

async function updateFlow() {
  await scenario('good');
  const offered = await attempt(check);
  const wantOffer = { currentVersion: '0.1.61', version: '0.2.0', notes: 'Yeni sürüm: karar araması hızlandı',
    pubDate: '2026-12-13T12:00:00Z' };
  const v = offered.ok && offered.value ? offered.value : {};
  record('an update is offered by the second endpoint', offered.ok && Number.isInteger(v.rid) &&
    JSON.stringify({ currentVersion: v.currentVersion, version: v.version, notes: v.notes, pubDate: v.pubDate }) ===
    JSON.stringify(wantOffer), offered, wantOffer);
  if (!offered.ok || !offered.value) return false;

  const progress = [];
  const unlisten = await ipc.listen('update-progress', (e) => progress.push(e.payload));
  const d = await attempt(() => download(v.rid));
  const size = Number(await ctl('package-size'));
  // The last progress event may arrive after the download's answer.
  await until(() => progress.length > 0 && progress[progress.length - 1].downloaded === size);
  await unlisten();
  const last = progress[progress.length - 1] || {};
  record('the package is downloaded and verified', d.ok && d.value === null, d);
  record('download progress reaches the package size',
    progress.length >= 2 && progress.every((p) => p.rid === v.rid && p.total === size) &&
    last.downloaded === size && progress.every((p, i) => i === 0 || p.downloaded >= progress[i - 1].downloaded),
    { events: progress.length, first: progress[0], last }, { total: size });
  return d.ok ? v.rid : false;
}

async function firstPhase() {
  const steps = [scopeChecks, plainChecks, streamedChecks, cancelChecks, largeChecks, refusedUpdateChecks];
  for (const step of steps) {
    const r = await attempt(step);
    if (!r.ok) record(`${step.name} ran to its end`, false, r.error);
  }
  const rid = await attempt(updateFlow);
  if (!rid.ok) record('updateFlow ran to its end', false, rid.error);
  await ipc.invoke('e2e_shot', {});
  await ipc.invoke('e2e_report', { phase: 'first', results });
  if (!rid.ok || rid.value === false) {
    await ipc.invoke('e2e_report', { phase: 'install-failed', error: 'no verified update to install', exit: true });
    return;
  }
  // Installing replaces the program and starts it again: no answer comes back.
  const installed = await attempt(() => ipc.invoke('plugin:updater|install', { rid: rid.value }));
  await ipc.invoke('e2e_report', { phase: 'install-failed', error: installed, exit: true });
}

// A signed update whose file cannot be started: installed, answered with the
// reason, and the program runs on with this page in its window.
async function unstartableUpdate() {
  await scenario('unstartable');
  const offered = await attempt(check);
  record('an update that is not a program is offered', offered.ok && offered.value && offered.value.version === '0.2.1',
    offered);
  if (!offered.ok || !offered.value) return;
  const d = await attempt(() => download(offered.value.rid));
  record('the update that is not a program is downloaded and verified', d.ok && d.value === null, d);
  const installed = await attempt(() => ipc.invoke('plugin:updater|install', { rid: offered.value.rid }));
  const want = 'the update was installed but the program could not be started again: Exec format error (os error 8)';
  record('installing a file that cannot be started answers why', !installed.ok && installed.error === want,
    installed, want);
  const windows = await attempt(() => ipc.invoke('plugin:window|get_all_windows', {}));
  record('the main window stays open', windows.ok && JSON.stringify(windows.value) === '["main"]', windows);
  const self = await ipc.invoke('e2e_self', {});
  record('the file that cannot be started is in place', self.marked === false, self);
  const r = await attempt(async () => (await bridgeFetch(`${API}/v1/hello`)).text());
  record('the program runs on after the failed start', r.ok && r.value === 'merhaba dünya', r);
}

async function secondPhase() {
  const self = await ipc.invoke('e2e_self', {});
  const expected = await ctl('program-path');
  record('the program started again from the installed package', self.marked === true && self.path === expected,
    self, { path: expected, marked: true });
  // The bridge works in the new program too.
  const r = await attempt(async () => (await bridgeFetch(`${API}/v1/hello`)).text());
  record('the fetch bridge after the restart', r.ok && r.value === 'merhaba dünya', r);
  const failed = await attempt(unstartableUpdate);
  if (!failed.ok) record('unstartableUpdate ran to its end', false, failed.error);
  await ipc.invoke('e2e_report', { phase: 'second', results, exit: true });
}

(async () => {
  const phase = await ipc.invoke('e2e_phase', {});
  if (phase === 'second') await secondPhase();
  else await firstPhase();
})();
