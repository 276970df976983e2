// Web-view downloads of the main window and the source viewer window, driven
// from the page; every check goes to the test through e2e_report.
const ipc = window.__TAVU_IPC__;
const results = [];

function record(name, ok, got, want) {
  results.push({ name, ok: !!ok, got: got === undefined ? null : got, want: want === undefined ? null : want });
}
function same(a, b) { return JSON.stringify(a) === JSON.stringify(b); }
function sleep(ms) { return new Promise((r) => setTimeout(r, ms)); }

// Polls until pred answers something truthy; gives up after a generous deadline.
async function until(pred, limitMs = 30000) {
  const end = Date.now() + limitMs;
  for (;;) {
    const v = await pred();
    if (v || Date.now() > end) return v;
    await sleep(50);
  }
}

const notices = [];
function click(id, href) {
  const a = document.getElementById(id);
  a.href = href;
  a.click();
}
async function files() { return (await ipc.invoke('e2e_downloads', {})).files; }
async function win(label) { return ipc.invoke('e2e_window', { label }); }

async function downloads(cfg) {
  const dl = await ipc.invoke('e2e_downloads', {});
  const dir = dl.dir;

  // An attachment goes to the Downloads folder under its sanitized name.
  click('karar', cfg.http + '/karar');
  await until(() => notices.length >= 1);
  const want = { path: dir + '/Karar_ 2023_15.pdf', name: 'Karar_ 2023_15.pdf', ok: true };
  record('attachment: notice with the path and ok true', same(notices[0], want), notices[0], want);
  let list = await files();
  record('attachment: saved under its sanitized name, whole',
    same(list, [{ name: 'Karar_ 2023_15.pdf', size: 30000 }]), list);

  // The same name again is numbered.
  notices.length = 0;
  click('karar', cfg.http + '/karar?2');
  await until(() => notices.length >= 1);
  const want2 = { path: dir + '/Karar_ 2023_15 (1).pdf', name: 'Karar_ 2023_15 (1).pdf', ok: true };
  record('attachment again: numbered name', same(notices[0], want2), notices[0], want2);

  // Two clicks of one link while the first transfer is held by the server.
  notices.length = 0;
  click('yavas', cfg.http + '/yavas');
  const started = await until(async () => (await ipc.invoke('e2e_in_flight', {})).includes(cfg.http + '/yavas'));
  record('slow download: started', !!started, await ipc.invoke('e2e_in_flight', {}));
  click('yavas', cfg.http + '/yavas');
  await until(() => notices.length >= 1);
  const refused = { path: null, name: 'Yavaş belge.pdf', ok: false };
  record('second click: refused notice at once', same(notices, [refused]), notices, [refused]);
  await ipc.invoke('e2e_signal', { name: 'release-yavas' });
  await until(() => notices.length >= 2);
  const done = { path: dir + '/Yavaş belge.pdf', name: 'Yavaş belge.pdf', ok: true };
  record('first click: its own notice once the transfer ends', same(notices[1], done), notices[1], done);
  list = (await files()).filter((f) => f.name.startsWith('Yavaş'));
  record('two clicks: one file', same(list, [{ name: 'Yavaş belge.pdf', size: 20000 }]), list);

  // A transfer cut short: ok false with the chosen path, and no partial file.
  notices.length = 0;
  click('kesik', cfg.http + '/kesik');
  await until(() => notices.length >= 1);
  const cut = { path: dir + '/Kesik.pdf', name: 'Kesik.pdf', ok: false };
  record('interrupted transfer: ok false', same(notices[0], cut), notices[0], cut);
  list = (await files()).filter((f) => f.name.startsWith('Kesik') || f.name.startsWith('.tavu-indirme-'));
  record('interrupted transfer: no partial file', list.length === 0, list);
  await sleep(300);
  record('one notice for each download', notices.length === 1, notices);
}

// Names that would show as something else lose their invisible characters;
// a quoted name sent as raw UTF-8 is read as UTF-8.
async function names(cfg) {
  const dir = (await ipc.invoke('e2e_downloads', {})).dir;
  const cases = [
    ['star', 'photo\u202egpj.sh', 'photo_gpj.sh', 'filename* with U+202E'],
    ['star', '\u202e', '_', 'filename* of U+202E alone'],
    ['quoted', 'Karar ğüşıöçİ.pdf', 'Karar ğüşıöçİ.pdf', 'quoted raw UTF-8 Turkish name'],
  ];
  let size = 3000;
  for (const [form, name, want, label] of cases) {
    notices.length = 0;
    size += 11;
    click('karar', cfg.http + '/ad?' + new URLSearchParams({ form, name, size }));
    await until(() => notices.length >= 1);
    const notice = { path: dir + '/' + want, name: want, ok: true };
    record(label + ': saved as "' + want + '"', same(notices, [notice]), notices, [notice]);
    const saved = (await files()).find((f) => f.name === want);
    record(label + ': the whole file', saved && saved.size === size, saved);
  }
}

async function viewer(cfg) {
  const base = cfg.viewer;
  let r = await ipc.invoke('viewer_open', { url: base + '/sayfa1', title: 'Yargıtay kararı' });
  record('viewer_open answers null', r === null, r);
  let w = await until(async () => {
    const s = await win('kaynak');
    return s.count === 1 && s.uri === base + '/sayfa1' && s.width > 0 ? s : null;
  });
  record('viewer opens with its title', w && w.title === 'kaynak.test · Yargıtay kararı', w);
  record('viewer opens at 1000 x 900', w && w.width === 1000 && w.height === 900, w, [1000, 900]);
  record('viewer minimum 600 x 400', w && w.min_width >= 600 && w.min_width < 700 &&
    w.min_height >= 400 && w.min_height < 500, w);

  // The viewer's page reports to its server; it has no bridge and is refused.
  const reports = await until(async () => {
    const all = await ipc.invoke('e2e_viewer_reports', {});
    return all.length ? all : null;
  });
  const rep = reports && reports[0];
  record('viewer page loaded and reported', !!rep, reports);
  if (rep) {
    record('viewer page has no bridge script', rep.ipc === 'undefined' && rep.channel === 'undefined', rep);
    record('viewer page calls are refused', !rep.calls.some((c) => c.ok), rep.calls);
  }
  record('no call from the viewer reached the dispatcher', same(await ipc.invoke('e2e_marks', {}), []),
    await ipc.invoke('e2e_marks', {}));
  w = await win('kaynak');
  record('the viewer page could not retitle its window', w.title === 'kaynak.test · Yargıtay kararı', w);
  const dup = await ipc.invoke('e2e_create_window', { label: 'kaynak', url: base + '/sayfa4' });
  w = await win('kaynak');
  record('a second window under "kaynak" is refused', dup === 'a window with the label `kaynak` already exists' &&
    w.count === 1 && w.uri === base + '/sayfa1', [dup, w]);
  const shot = await ipc.invoke('e2e_shot', {});
  record('screenshot of the viewer', shot === true);

  // A second call reuses the window (the size the user gave it stays).
  await ipc.invoke('e2e_window_do', { label: 'kaynak', do: 'resize', width: 1100, height: 950 });
  await until(async () => (await win('kaynak')).width === 1100);
  r = await ipc.invoke('viewer_open', { url: base + '/sayfa2', title: ' İkinci' });
  w = await until(async () => {
    const s = await win('kaynak');
    return s.uri === base + '/sayfa2' ? s : null;
  });
  record('second call: same window, new address and title', r === null && w && w.count === 1 &&
    w.width === 1100 && w.title === 'kaynak.test ·  İkinci', w);

  // Hidden, then reused: shown again.
  await ipc.invoke('e2e_window_do', { label: 'kaynak', do: 'hide' });
  w = await win('kaynak');
  record('viewer hidden', w.visible === false, w);
  await ipc.invoke('e2e_window_do', { label: 'kaynak', do: 'minimize' });
  r = await ipc.invoke('viewer_open', { url: base + '/sayfa3', title: null });
  w = await until(async () => {
    const s = await win('kaynak');
    return s.uri === base + '/sayfa3' && s.visible ? s : null;
  });
  record('hidden viewer reused and shown', r === null && w && w.count === 1 && w.width === 1100 &&
    w.title === 'kaynak.test', w);

  // Closed by the user: the next call opens a new one at the initial size.
  await ipc.invoke('e2e_window_do', { label: 'kaynak', do: 'close' });
  await until(async () => (await win('kaynak')).count === 0);
  r = await ipc.invoke('viewer_open', { url: base + '/sayfa1', title: '' });
  w = await until(async () => {
    const s = await win('kaynak');
    return s.count === 1 && s.width > 0 ? s : null;
  });
  record('after close: a new viewer at 1000 x 900', r === null && w && w.width === 1000 && w.height === 900 &&
    w.title === 'kaynak.test', w);

  // Refusals answer at once and open nothing.
  for (const [url, msg] of [['http://www.kaynak.test/', 'yalnız https açılır'], ['not a url', 'geçersiz adres']]) {
    let got;
    try { got = await ipc.invoke('viewer_open', { url, title: 'x' }); } catch (e) { got = { rejected: e }; }
    record('viewer_open ' + url, same(got, { rejected: msg }), got, { rejected: msg });
  }
}

// An outside page in the viewer asks for bridge calls by image and by fetch,
// with names that are not UTF-8: all refused, and the program goes on.
async function outsidePage(cfg) {
  await ipc.invoke('viewer_open', { url: cfg.viewer + '/boz', title: 'boz' });
  const rep = await until(async () =>
    (await ipc.invoke('e2e_viewer_reports', {})).find((r) => r.path === '/boz') || null, 60000);
  record('outside page loaded and reported', !!rep, rep);
  if (rep) {
    record('outside page has no bridge script', rep.ipc === 'undefined' && rep.channel === 'undefined', rep);
    record('outside page made every call', rep.images.length === 6 && rep.calls.length === 16, rep);
    record('outside page calls are all refused', !rep.calls.some((c) => c.ok) && !rep.images.some((i) => i.loaded),
      rep);
  }
  record('no call from the outside page reached the dispatcher', same(await ipc.invoke('e2e_marks', {}), []),
    await ipc.invoke('e2e_marks', {}));
  const after = await ipc.invoke('e2e_config', {});
  record('the program still answers the main window', same(after, cfg), after);
}

async function main() {
  await ipc.listen('tavu-download', (e) => notices.push(e.payload));
  const cfg = await ipc.invoke('e2e_config', {});
  await downloads(cfg);
  await names(cfg);
  await viewer(cfg);
  await outsidePage(cfg);
  const w = await win('main');
  record('main window still one', w.count === 1, w);
  const ids = await ipc.invoke('e2e_app_id', {});
  const wantIds = { prgname: 'ai.quodrix.tavu', application_id: 'ai.quodrix.tavu' };
  record('window class and application id are the bundle identifier', same(ids, wantIds), ids, wantIds);
  document.getElementById('out').textContent = results.map((r) => (r.ok ? 'ok   ' : 'FAIL ') + r.name).join('\n');
  await ipc.invoke('e2e_report', { results });
}

main().catch((e) => {
  record('checks ran to the end', false, String(e && e.stack || e));
  ipc.invoke('e2e_report', { results });
});
