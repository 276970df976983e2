// Our own page's bodies of every kind through the bridge, then an outside page
// in the viewer that sends the bodies WebKit cannot read and the floods; every
// check goes to the test through e2e_report. In the "bench" mode the page
// records the program's memory around the floods instead.
const ipc = window.__TAVU_IPC__;
const results = [];
const out = document.getElementById('out');

function record(name, ok, got, want) {
  results.push({ name, ok: !!ok, got: got === undefined ? null : got, want: want === undefined ? null : want });
  out.textContent += (ok ? '\nok   ' : '\nFAIL ') + name;
}
function sleep(ms) { return new Promise((r) => setTimeout(r, ms)); }
async function until(pred, limitMs) {
  const end = Date.now() + limitMs;
  for (;;) {
    const v = await pred();
    if (v || Date.now() > end) return v;
    await sleep(100);
  }
}

function pattern(n, seed) {
  const b = new Uint8Array(n);
  for (let i = 0; i < n; i++) b[i] = (i * 31 + seed) & 255;
  return b;
}
function hex(buf) {
  return Array.from(new Uint8Array(buf), (x) => x.toString(16).padStart(2, '0')).join('');
}
const utf8 = (s) => new TextEncoder().encode(s);

// Each body kind, made fresh per call (a stream is read once), with the bytes
// it stands for; a FormData is checked by its fields, its boundary being new
// each time it is encoded.
const RAW = 'application/octet-stream';
const kinds = [
  { kind: 'Blob', make: () => new Blob([pattern(70000, 1)], { type: RAW }), bytes: pattern(70000, 1) },
  { kind: 'File', make: () => new File([pattern(1000, 2)], 'ek.bin', { type: RAW }), bytes: pattern(1000, 2) },
  {
    kind: 'FormData',
    make: () => {
      const f = new FormData();
      f.append('ad', 'Karar ş/ç');
      f.append('dosya', new File([pattern(3000, 3)], 'ek.pdf', { type: 'application/pdf' }));
      return f;
    },
  },
  { kind: 'URLSearchParams', make: () => new URLSearchParams({ q: 'ğ ü&=', n: '2' }), bytes: utf8('q=%C4%9F+%C3%BC%26%3D&n=2') },
  {
    kind: 'ReadableStream',
    make: () => {
      const parts = [pattern(5000, 4), pattern(9000, 5)];
      return new ReadableStream({ pull(c) { if (parts.length) c.enqueue(parts.shift()); else c.close(); } });
    },
    bytes: new Uint8Array([...pattern(5000, 4), ...pattern(9000, 5)]),
  },
];

// Whether the bytes that came back are the body's.
async function sameBody(k, got) {
  if (!(got instanceof ArrayBuffer)) return false;
  if (k.kind !== 'FormData') return hex(got) === hex(k.bytes);
  const text = new TextDecoder('latin1').decode(got.slice(0, 200));
  const boundary = text.slice(2, text.indexOf('\r\n'));
  const form = await new Response(got, { headers: { 'content-type': 'multipart/form-data; boundary=' + boundary } }).formData();
  const file = form.get('dosya');
  return form.get('ad') === 'Karar ş/ç' && file instanceof File && file.name === 'ek.pdf' &&
    hex(await file.arrayBuffer()) === hex(pattern(3000, 3));
}

function xhr(url, body) {
  return new Promise((resolve) => {
    const x = new XMLHttpRequest();
    x.open('POST', url);
    x.responseType = 'arraybuffer';
    x.setRequestHeader('Content-Type', RAW);
    x.onload = () => resolve(x.getResponseHeader('x-tavu-status') === 'ok' ? x.response : 'status ' + x.getResponseHeader('x-tavu-status'));
    x.onerror = () => resolve('error');
    x.onabort = () => resolve('abort');
    x.send(body);
  });
}

async function ownBodies() {
  const url = 'ipc://localhost/e2e_echo';
  const ways = {
    invoke: (k) => ipc.invoke('e2e_echo', k.make()),
    fetch: async (k) => {
      const r = await fetch(url, { method: 'POST', body: k.make(), headers: { 'Content-Type': RAW }, duplex: 'half' });
      return r.headers.get('x-tavu-status') === 'ok' ? r.arrayBuffer() : 'status ' + r.headers.get('x-tavu-status');
    },
    'fetch(Request)': async (k) => {
      const r = await fetch(new Request(url, { method: 'POST', body: k.make(), headers: { 'Content-Type': RAW }, duplex: 'half' }));
      return r.headers.get('x-tavu-status') === 'ok' ? r.arrayBuffer() : 'status ' + r.headers.get('x-tavu-status');
    },
    XMLHttpRequest: (k) => xhr(url, k.make()),
  };
  for (const k of kinds) {
    for (const [way, send] of Object.entries(ways)) {
      if (way === 'XMLHttpRequest' && k.kind === 'ReadableStream') continue;  // not a body XHR takes
      let got;
      try {
        got = await send(k);
      } catch (e) {
        got = String(e);
      }
      if (way === 'fetch(Request)' && k.kind === 'FormData') {
        // WebKit cannot read such a body back out of a Request in the page:
        // the call fails there and never reaches the scheme.
        const ok = typeof got === 'string' && got.startsWith('TypeError');
        record('own page: a Request holding a FormData with a file fails in the page', ok, got);
        continue;
      }
      const ok = await sameBody(k, got);
      record(`own page: ${k.kind} by ${way} reaches a raw command whole`, ok,
        ok ? null : (got instanceof ArrayBuffer ? got.byteLength + ' bytes' : got));
    }
  }
  // A beacon cannot set headers: its body's own type makes it a raw call.
  for (const k of kinds.slice(0, 2)) {
    const sent = navigator.sendBeacon('ipc://localhost/e2e_sink', k.make());
    const got = await until(() => ipc.invoke('e2e_sunk', {}), 60000);
    const ok = sent && await sameBody(k, got);
    record(`own page: ${k.kind} by sendBeacon reaches a raw command whole`, ok, ok ? null : String(got));
  }
}

// Events that an outside call of plugin:event|emit would deliver here.
const leaked = [];

async function outsidePage(cfg, path, what) {
  const before = (await ipc.invoke('e2e_viewer_reports', {})).length;
  await ipc.invoke('viewer_open', { url: cfg.viewer + path, title: path });
  const report = await until(async () => {
    const all = await ipc.invoke('e2e_viewer_reports', {});
    return all.slice(before).find((r) => r.path === path) || null;
  }, 400000);
  record(`${what}: the outside page ran to its end`, report, report ? null : 'no report');
  if (!report) return null;
  record(`${what}: no call of the outside page was answered`, report.answered.length === 0, report.answered.slice(0, 20));
  // The main window still answers, and nothing got through to a command.
  const t = performance.now();
  await ipc.invoke('e2e_mark', {});
  record(`${what}: the main window answers afterwards`, true, Math.round(performance.now() - t) + ' ms');
  const outside = await ipc.invoke('e2e_outside', {});
  record(`${what}: no outside call reached our commands`, outside.length === 0, outside.slice(0, 20));
  record(`${what}: no outside call reached a plugin command`, leaked.length === 0, leaked.slice(0, 20));
  return report;
}

async function memory() { return ipc.invoke('e2e_memory', {}); }

async function bench(cfg) {
  await sleep(3000);
  const idle = await memory();
  // The main window's slowest answer while the floods run.
  let worst = 0;
  let flooding = true;
  const pinger = (async () => {
    while (flooding) {
      const t = performance.now();
      await ipc.invoke('e2e_mark', {});
      worst = Math.max(worst, performance.now() - t);
      await sleep(50);
    }
  })();
  const report = await outsidePage(cfg, '/sel', 'floods');
  flooding = false;
  await pinger;
  const after = await memory();
  await sleep(10000);
  const later = await memory();
  return { idle, after, later, worst_answer_ms: Math.round(worst), floods: report && report.figures };
}

async function main() {
  const cfg = await ipc.invoke('e2e_config', {});
  await ipc.listen('kotu-olay', (e) => leaked.push(e.payload));
  if (cfg.mode === 'bench') {
    await ipc.invoke('e2e_report', { bench: await bench(cfg), results });
    return;
  }
  await ownBodies();
  const bodies = await outsidePage(cfg, '/kotu', 'bodies');
  if (bodies) record('bodies: every kind was sent every way', bodies.tried >= 5 * 5 * 4, bodies.tried);
  const floods = await outsidePage(cfg, '/sel', 'floods');
  if (floods) record('floods: every flood call settled', floods.figures.settled === floods.figures.sent, floods.figures);
  await ipc.invoke('e2e_report', { results });
}

window.addEventListener('load', () => {
  main().catch((e) => ipc.invoke('e2e_report', { results, error: String((e && e.stack) || e) }));
});
