// Drives the real bridge and reports every check to the test through e2e_report.
const ipc = window.__TAVU_IPC__;
const results = [];
const UNSUPPORTED = "Bu özellik Windows'ta henüz desteklenmiyor";

function record(name, ok, got, want) {
  results.push({ name, ok: !!ok, got: got === undefined ? null : got, want: want === undefined ? null : want });
}

async function outcome(cmd, args, options) {
  try {
    return { ok: true, value: await ipc.invoke(cmd, args, options) };
  } catch (e) {
    return { ok: false, error: e };
  }
}

async function expectAnswer(name, cmd, args, want) {
  const r = await outcome(cmd, args);
  const got = JSON.stringify(r);
  const expected = JSON.stringify({ ok: true, value: want });
  record(name, got === expected, got, expected);
}

async function expectRejection(name, cmd, args, want) {
  const r = await outcome(cmd, args);
  const got = JSON.stringify(r);
  const expected = JSON.stringify({ ok: false, error: want });
  record(name, got === expected, got, expected);
}

function bytesEqual(a, b) {
  if (a.byteLength !== b.byteLength) return false;
  const x = new Uint8Array(a), y = new Uint8Array(b);
  for (let i = 0; i < x.length; i++) if (x[i] !== y[i]) return false;
  return true;
}

function sleep(ms) { return new Promise((r) => setTimeout(r, ms)); }

// Polls until pred holds; the limit only catches a hang, so it is generous.
async function waitFor(pred, limitMs = 60000) {
  const end = Date.now() + limitMs;
  while (Date.now() < end) {
    if (pred()) return true;
    await sleep(20);
  }
  return pred();
}

// The restart test: the first start asks for a relaunch, whose promise must
// never settle; the second start reports its arguments and what it kept.
async function relaunch(mode) {
  if (mode === 'relaunch-first') {
    localStorage.setItem('tavu-e2e', 'kept');
    ipc.invoke('relaunch_app', {}).then(
      () => ipc.invoke('e2e_report', { results: [{ name: 'relaunch_app settled', ok: false }] }),
      () => ipc.invoke('e2e_report', { results: [{ name: 'relaunch_app rejected', ok: false }] }));
    return;
  }
  const args = await ipc.invoke('e2e_args', {});
  record('started again with the same arguments',
    JSON.stringify(args) === JSON.stringify(['--e2e-arg', 'ikinci değer']), args);
  record('local storage kept across the restart', localStorage.getItem('tavu-e2e') === 'kept',
    localStorage.getItem('tavu-e2e'));
  await ipc.invoke('e2e_report', { results });
}

async function main() {
  const mode = await ipc.invoke('e2e_mode', {});
  if (mode !== 'checks') return relaunch(mode);
  record('bridge script present', typeof ipc === 'object' && typeof ipc.invoke === 'function');
  record('module from the origin runs', true);
  record('fast channel present', typeof window.__TAVU_CHANNEL__ === 'function');

  // The policy: the inline script was refused, with a violation event.
  record('inline script refused', window.inlineRan !== true, String(window.inlineRan));
  await waitFor(() => window.violations.length > 0);
  record('securitypolicyviolation for the inline script',
    window.violations.some((v) => v.directive === 'script-src-elem' || v.directive === 'script-src'),
    window.violations);
  let evalRan = false;
  try { evalRan = eval('true'); } catch (e) { evalRan = false; }
  record('eval refused', !evalRan);

  // Fixed answers, sync and async arms.
  await expectRejection('fixed rejection', 'byo_send', {}, UNSUPPORTED);
  await expectRejection('fixed rejection ignores a malformed argument object', 'byo_send', 'not an object', UNSUPPORTED);
  await expectRejection('fixed rejection ignores a raw body', 'connect_reveal', new Uint8Array([1, 2, 3]), UNSUPPORTED);
  await expectAnswer('fixed null', 'cursor_tool_output', { anything: [1, 2] }, null);
  await expectAnswer('fixed null 2', 'agy_step_output', undefined, null);
  await expectAnswer('async status keeps its key order', 'byo_status', {},
    { found: false, logged_in: false, error: UNSUPPORTED });
  await expectAnswer('async empty list', 'claude_models', {}, []);
  await expectAnswer('async null with conv', 'byo_stop', { conv: 'c1', extra: true }, null);
  await expectRejection('async rejection', 'connect_cli', {}, UNSUPPORTED);
  const loc = await outcome('app_location', {});
  record('app_location answers the executable path',
    loc.ok && typeof loc.value === 'string' && loc.value.endsWith('/quodrix-tavu-e2e'), loc);

  // Decode errors name the key and the command.
  await expectRejection('missing key', 'byo_stop', {},
    'invalid argument `conv` for command `byo_stop`: command byo_stop missing required key conv');
  await expectRejection('wrong type', 'byo_stop', { conv: 5 },
    'invalid argument `conv` for command `byo_stop`: invalid type: a number, expected a string');
  await expectRejection('raw body where a value was expected', 'byo_stop', new Uint8Array([7]),
    'invalid argument `conv` for command `byo_stop`: expected a value for the key, but the call carried a raw body');
  await expectRejection('first bad key stops decoding', 'cursor_stop', { conv: null },
    'invalid argument `conv` for command `cursor_stop`: invalid type: null, expected a string');

  // A text cut inside an emoji: JSON.stringify writes its lone surrogate as
  // "\ud83d"; the call answers as for the text with U+FFFD in its place.
  const cut = 'Kira artışı 😀'.slice(0, -1);
  const mended = cut.slice(0, -1) + '\ufffd';
  const classifyWant = await outcome('classify_engine_error', { engine: 'claude', text: mended });
  const classifyCut = await outcome('classify_engine_error', { engine: 'claude', text: cut });
  record('classify_engine_error with a text cut inside an emoji',
    classifyWant.ok && JSON.stringify(classifyCut) === JSON.stringify(classifyWant), classifyCut, classifyWant);
  await expectAnswer('byo_stop with conv cut inside an emoji', 'byo_stop', { conv: cut }, null);
  const echoed = await outcome('e2e_echo', { text: cut, low: '\ude00x' });
  record('lone surrogates reach the command as U+FFFD', echoed.ok &&
    echoed.value.text === mended && echoed.value.low === '\ufffdx', echoed);
  if (typeof window.__TAVU_CHANNEL__ === 'function') {
    const viaChannel = await new Promise((resolve) =>
      window.__TAVU_CHANNEL__('byo_stop', '{"conv": nope', null, (ok, json) => resolve({ ok, json })));
    record('channel: a body that is not JSON is refused, naming the command', !viaChannel.ok &&
      JSON.parse(viaChannel.json).startsWith("invalid arguments for command `byo_stop`: the call's body is not JSON"),
      viaChannel);
  }

  // Unknown names.
  for (const name of ['BYO_STATUS', 'byo_status ', 'byo-status', 'nope', '']) {
    await expectRejection('unknown name ' + JSON.stringify(name), name, {}, 'command ' + name + ' not found');
  }
  await expectRejection('unknown plugin command', 'plugin:nothing|here', {},
    'command plugin:nothing|here not found');

  // Raw bodies both ways, with headers.
  const sizes = [0, 1, 8191, 8193, 1 << 20];
  for (const n of sizes) {
    const data = new Uint8Array(n);
    for (let i = 0; i < n; i++) data[i] = (i * 131 + 7) & 255;
    const r = await outcome('e2e_echo', data.buffer);
    record('raw round trip ' + n, r.ok && r.value instanceof ArrayBuffer && bytesEqual(r.value, data.buffer),
      r.ok ? (r.value instanceof ArrayBuffer ? r.value.byteLength : typeof r.value) : r.error);
  }
  // A 200 MiB file saved from the page lands in Downloads; one byte more is refused.
  {
    let big = new Uint8Array(209715200);
    big[0] = 37;
    big[big.length - 1] = 42;
    const name = 'büyük rapor.pdf';
    const saved = await outcome('save_download', big, { headers: { 'x-name': encodeURIComponent(name) } });
    record('save_download of 200 MiB answers the new path',
      saved.ok && typeof saved.value === 'string' && saved.value.endsWith('/Downloads/' + name), saved);
    big = null;
    const tooBig = await outcome('save_download', new Uint8Array(209715201), { headers: { 'x-name': 'x.pdf' } });
    record('save_download of one byte more is refused', !tooBig.ok && tooBig.error === 'Dosya çok büyük.', tooBig);
  }
  const view = new Uint8Array([9, 8, 7, 6, 5]).subarray(1, 4);
  const rv = await outcome('e2e_echo', view);
  record('typed array view sends only its bytes', rv.ok && bytesEqual(rv.value, new Uint8Array([8, 7, 6]).buffer));
  const rb = await outcome('e2e_echo', new Blob([new Uint8Array([1, 2, 3])]));
  record('a Blob is sent as its bytes', rb.ok && bytesEqual(rb.value, new Uint8Array([1, 2, 3]).buffer));
  const h = await outcome('e2e_headers', new Uint8Array([1]), { headers: { 'x-name': 'Karar%3A%202023%2F15.pdf', 'x-other': '5' } });
  record('call headers reach the command (given)', h.ok && h.value['x-name'] === 'Karar%3A%202023%2F15.pdf' && h.value['x-other'] === '5', h);
  const json = await outcome('e2e_echo', { text: 'İstanbul ğüşıöç', n: [1, 2.5, null, true] });
  record('JSON echo keeps Unicode and types',
    json.ok && JSON.stringify(json.value) === JSON.stringify({ text: 'İstanbul ğüşıöç', n: [1, 2.5, null, true] }), json);

  // The bridge scheme itself, which serves when the fast channel is absent.
  const scheme = async (cmd, body, headers) => {
    const r = await fetch('ipc://localhost/' + encodeURIComponent(cmd), { method: 'POST', body, headers });
    const type = r.headers.get('content-type') || '';
    return { status: r.headers.get('x-tavu-status'), type,
      value: type.startsWith('application/octet-stream') ? await r.arrayBuffer() : await r.json() };
  };
  let sr = await scheme('byo_send', '{}', { 'Content-Type': 'application/json' });
  record('scheme: fixed rejection', sr.status === 'error' && sr.value === UNSUPPORTED, sr);
  sr = await scheme('byo_stop', '{"conv":1}', { 'Content-Type': 'application/json' });
  record('scheme: decode error', sr.status === 'error' &&
    sr.value === 'invalid argument `conv` for command `byo_stop`: invalid type: a number, expected a string', sr);
  sr = await scheme('byo-stop', '{}', { 'Content-Type': 'application/json' });
  record('scheme: unknown name', sr.status === 'error' && sr.value === 'command byo-stop not found', sr);
  sr = await scheme('byo_stop', JSON.stringify({ conv: cut }), { 'Content-Type': 'application/json' });
  record('scheme: conv cut inside an emoji', sr.status === 'ok' && sr.value === null, sr);
  sr = await scheme('classify_engine_error', JSON.stringify({ engine: 'claude', text: cut }),
    { 'Content-Type': 'application/json' });
  record('scheme: classify_engine_error with a text cut inside an emoji',
    classifyWant.ok && sr.status === 'ok' && JSON.stringify(sr.value) === JSON.stringify(classifyWant.value), sr);
  sr = await scheme('byo_stop', 'conv=c1', { 'Content-Type': 'application/json' });
  record('scheme: a body that is not JSON is refused, naming the command', sr.status === 'error' &&
    sr.value.startsWith("invalid arguments for command `byo_stop`: the call's body is not JSON"), sr);
  {
    const r = await fetch('ipc://localhost/%C3%28', { method: 'POST', body: '{}', headers: { 'Content-Type': 'application/json' } });
    sr = { status: r.headers.get('x-tavu-status'), value: await r.json() };
    record('scheme: a name that is not UTF-8 is not found, as U+FFFD', sr.status === 'error' &&
      sr.value === 'command \ufffd( not found', sr);
  }
  for (const path of ['byo_status%00', 'byo_status%00x', '%00', 'byo_status%zz']) {
    const r = await fetch('ipc://localhost/' + path, { method: 'POST', body: '{}', headers: { 'Content-Type': 'application/json' } });
    sr = { status: r.headers.get('x-tavu-status'), value: await r.json() };
    record('scheme: a name with a NUL or a broken escape is malformed: ' + path,
      sr.status === 'error' && sr.value === 'command  not found', sr);
  }
  sr = await scheme('byo_status', '', { 'Content-Type': 'application/json' });
  record('scheme: async answer', sr.status === 'ok' && JSON.stringify(sr.value) ===
    JSON.stringify({ found: false, logged_in: false, error: UNSUPPORTED }), sr);
  for (const n of [8193, 1 << 20]) {
    const data = new Uint8Array(n);
    for (let i = 0; i < n; i++) data[i] = (i * 7 + 3) & 255;
    sr = await scheme('e2e_echo', data, { 'Content-Type': 'application/octet-stream' });
    record('scheme: raw round trip ' + n, sr.status === 'ok' && sr.value instanceof ArrayBuffer && bytesEqual(sr.value, data.buffer),
      sr.value instanceof ArrayBuffer ? sr.value.byteLength : sr);
  }
  sr = await scheme('e2e_headers', new Uint8Array([1]), { 'Content-Type': 'application/octet-stream', 'X-Name': 'a%20b.pdf' });
  record('scheme: call headers', sr.status === 'ok' && sr.value['x-name'] === 'a%20b.pdf', sr);

  // Hostile JSON: 100,000 levels (200 KB) are refused before any command
  // runs, naming it, over both transports; the program lives on.
  {
    const TOO_DEEP = 'the arguments nest deeper than 128 levels';
    const deep = '['.repeat(100000) + ']'.repeat(100000);
    const deepSeen = [];
    const stopDeep = await ipc.listen('e2e-deep', (e) => deepSeen.push(e.payload));
    const calls = [['plugin:event|emit', '{"event":"e2e-deep","payload":' + deep + '}'],
      ['e2e_echo', '{"value":' + deep + '}']];
    for (const [cmd, text] of calls) {
      const want = 'invalid arguments for command `' + cmd + '`: ' + TOO_DEEP;
      if (typeof window.__TAVU_CHANNEL__ === 'function') {
        const r = await new Promise((resolve) =>
          window.__TAVU_CHANNEL__(cmd, text, null, (ok, json) => resolve({ ok, json })));
        record('channel: 100,000 levels refused for ' + cmd, !r.ok && JSON.parse(r.json) === want,
          r.ok ? r : JSON.parse(r.json), want);
      }
      sr = await scheme(cmd, text, { 'Content-Type': 'application/json' });
      record('scheme: 100,000 levels refused for ' + cmd, sr.status === 'error' && sr.value === want, sr, want);
    }
    const limit = '['.repeat(127) + ']'.repeat(127);
    await expectAnswer('128 levels pass', 'e2e_echo', JSON.parse('{"value":' + limit + '}'),
      JSON.parse('{"value":' + limit + '}'));
    const alive = await outcome('e2e_window', {});
    record('the main window answers after deep calls', alive.ok && alive.value.width > 0, alive);
    await stopDeep();
    record('no deep event delivered', deepSeen.length === 0, deepSeen.length);
  }

  // The order of keys as the page wrote them reaches listeners and answers,
  // also past the size where the decoder indexes keys; a repeated key keeps
  // its first place and its last value.
  {
    const many = {};
    for (let i = 0; i < 300; i++) many['k' + (300 - i).toString(36)] = i;
    const payload = { zeta: 1, alpha: { y: 1, b: [{ k: 1, a: 2 }] }, mu: many, beta: null };
    const ordered = [];
    const stopOrder = await ipc.listen('e2e-order', (e) => ordered.push(JSON.stringify(e.payload)));
    await ipc.invoke('plugin:event|emit', { event: 'e2e-order', payload });
    sr = await scheme('plugin:event|emit', '{"event":"e2e-order","payload":{"z":1,"a":2,"z":3}}',
      { 'Content-Type': 'application/json' });
    await waitFor(() => ordered.length >= 2);
    record('event payload keeps its key order', ordered[0] === JSON.stringify(payload),
      ordered[0] && ordered[0].slice(0, 120));
    record('event payload with a repeated key', sr.status === 'ok' && ordered[1] === '{"z":3,"a":2}', ordered[1]);
    const echoedOrder = await outcome('e2e_echo', payload);
    record('answer keeps the key order', echoedOrder.ok && JSON.stringify(echoedOrder.value) === JSON.stringify(payload));
    await stopOrder();
  }

  // Native-to-page events.
  const seen = [];
  const stop = await ipc.listen('e2e-event', (e) => seen.push(e.payload));
  await ipc.invoke('e2e_emit', { event: 'e2e-event', payload: { path: null, name: 'a.pdf', ok: true } });
  await waitFor(() => seen.length > 0);
  record('event delivered to the listening page', JSON.stringify(seen) === JSON.stringify([{ path: null, name: 'a.pdf', ok: true }]), seen);
  await stop();
  await ipc.invoke('e2e_emit', { event: 'e2e-event', payload: 2 });
  await ipc.invoke('e2e_emit', { event: 'e2e-barrier', payload: 0 });
  await sleep(200);
  record('no delivery after unlisten', seen.length === 1, seen);

  // The asset origin's fallbacks and the policy header.
  const cases = [['/docs', 'docs page'], ['/docs.html', 'docs page'], ['/guide', 'guide page'],
    ['/guide/index.html', 'guide page'], ['/nowhere/at/all', 'Köprü sınaması'], ['/', 'Köprü sınaması']];
  for (const [path, marker] of cases) {
    const r = await fetch(path);
    const text = await r.text();
    const csp = r.headers.get('content-security-policy') || '';
    record('asset fallback ' + path, r.ok && text.includes(marker), text.slice(0, 80));
    record('policy header on ' + path, csp.includes("script-src 'self' 'wasm-unsafe-eval' 'sha256-") && csp.includes('connect-src'), csp);
  }
  const js = await fetch('/assets/checks.js');
  record('script served as JavaScript without a policy header',
    (js.headers.get('content-type') || '').startsWith('text/javascript') && !js.headers.get('content-security-policy'));

  // The window: 1360 x 860, never smaller than 1100 x 640.
  record('initial content size', window.innerWidth === 1360 && window.innerHeight === 860,
    [window.innerWidth, window.innerHeight], [1360, 860]);
  const m = await ipc.invoke('e2e_window', {});
  record('minimum size', m.min_width >= 1100 && m.min_height >= 640 && m.min_width < 1200 && m.min_height < 700, m);
  // Asks for a size, then waits until the page has a size other than the
  // one it had (a loaded machine may take a while to lay out again).
  const resized = async (w, hh) => {
    const before = [window.innerWidth, window.innerHeight];
    await ipc.invoke('e2e_resize', { width: w, height: hh });
    await waitFor(() => window.innerWidth !== before[0] || window.innerHeight !== before[1]);
    return [window.innerWidth, window.innerHeight];
  };
  const bigger = await resized(1200, 700);
  record('resizable', bigger[0] === 1200 && bigger[1] === 700, bigger, [1200, 700]);
  const smaller = await resized(800, 500);
  record('never smaller than the minimum', smaller[0] >= 1100 && smaller[1] >= 640, smaller);

  document.getElementById('out').textContent = results.map((r) => (r.ok ? 'ok   ' : 'FAIL ') + r.name).join('\n');
  await ipc.invoke('e2e_report', { results });
}

main().catch((e) => {
  record('checks ran to the end', false, String(e && e.stack || e));
  ipc.invoke('e2e_report', { results });
});
