// Web-view downloads of both windows against links planted in the Downloads
// folder, leftovers of an earlier run, and an endless download on a small
// Downloads file system; the test checks the files themselves afterwards.
const ipc = window.__TAVU_IPC__;
const results = [];

function record(name, ok, got, want) {
  results.push({ name, ok: !!ok, got: got === undefined ? null : got, want: want === undefined ? null : want });
}
function same(a, b) { return JSON.stringify(a) === JSON.stringify(b); }
function sleep(ms) { return new Promise((r) => setTimeout(r, ms)); }

// Polls until pred answers something truthy; gives up after a generous deadline.
async function until(pred, limitMs = 120000) {
  const end = Date.now() + limitMs;
  for (;;) {
    const v = await pred();
    if (v || Date.now() > end) return v;
    await sleep(50);
  }
}

const notices = [];
async function listing() { return ipc.invoke('e2e_downloads', {}); }
function names(dl) { return dl.files.map((f) => f.name).sort(); }
function click(href) {
  const a = document.getElementById('ek');
  a.href = href;
  a.click();
}
// WebKit's own end of the download of this address.
async function ended(url) {
  return until(async () => (await ipc.invoke('e2e_download_ends', {})).find((e) => e.url === url) || null);
}
function attachment(cfg, c) {
  return cfg.http + '/ek?' + new URLSearchParams({ name: c.name, size: c.size, seed: c.seed });
}

// Links under the download's names and temporary names: the download lands
// under a new name; the test checks that no target changed.
async function plantedLinks(cfg, plan) {
  const p = plan.links;
  await ipc.invoke('e2e_user_dirs', { text: null });
  const gone = await until(async () => !names(await listing()).includes(p.leftover));
  record('start-up cleared the leftover private folder', gone, names(await listing()));

  // The viewer: an attachment in a frame of an outside page.
  const v = p.viewer;
  await ipc.invoke('viewer_open', { url: cfg.viewer + '/indir?' + new URLSearchParams(v), title: v.name });
  const got = await until(async () => (await listing()).files.find((f) => f.name === v.want && f.size === v.size));
  record(`viewer: "${v.name}" saved as "${v.want}"`, !!got, names(await listing()));

  // The main window: a link to an attachment.
  const m = p.main;
  click(attachment(cfg, m));
  await until(() => notices.length >= 1);
  const want = { path: p.dir + '/' + m.want, name: m.want, ok: true };
  record(`main window: "${m.name}" saved as "${m.want}", with its notice`, same(notices, [want]), notices, [want]);
  const saved = (await listing()).files.find((f) => f.name === m.want);
  record('main window: the whole file', saved && saved.size === m.size, saved);
  notices.length = 0;
  const left = names(await listing()).filter((n) => n.startsWith('.tavu-indirme-') && n !== p.foreign);
  record('no private folder is left', left.length === 0, left);
}

// An endless download on a small Downloads file system: stopped by the
// program (WebKit reports a cancel, not a full disk), nothing left of it; a
// later download still works.
async function endless(cfg, plan) {
  const p = plan.floor;
  await ipc.invoke('e2e_user_dirs', { text: p.user_dirs });
  const before = names(await listing());

  const url = cfg.http + '/sonsuz-ek';
  click(url);
  await until(() => notices.length >= 1);
  const want = { path: p.dir + '/sonsuz.bin', name: 'sonsuz.bin', ok: false };
  record('main window: the endless download stops with its unsuccessful notice', same(notices, [want]), notices,
    [want]);
  let end = await ended(url);
  record('main window: stopped by the program, not by a full disk', end && end.cancelled === true, end);
  record('main window: nothing of it is left', same(names(await listing()), before), names(await listing()), before);
  notices.length = 0;

  const vurl = cfg.viewer + '/sonsuz-ek';
  await ipc.invoke('viewer_open', { url: cfg.viewer + '/sonsuz', title: 'sonsuz' });
  end = await ended(vurl);
  record('viewer: stopped by the program, not by a full disk', end && end.cancelled === true, end);
  const after = await until(async () => {
    const n = names(await listing());
    return same(n, before) ? n : null;
  });
  record('viewer: nothing of it is left', !!after, names(await listing()), before);
  record('viewer: the main page received no notice', same(notices, []), notices);

  const l = p.later;
  click(attachment(cfg, l));
  await until(() => notices.length >= 1);
  const wantLater = { path: p.dir + '/' + l.name, name: l.name, ok: true };
  record('a later download still works', same(notices, [wantLater]), notices, [wantLater]);
  const saved = (await listing()).files.find((f) => f.name === l.name);
  record('the later download is whole', saved && saved.size === l.size, saved);
  await ipc.invoke('e2e_signal', { name: 'floor-done' });
}

async function main() {
  await ipc.listen('tavu-download', (e) => notices.push(e.payload));
  const cfg = await ipc.invoke('e2e_config', {});
  const plan = await ipc.invoke('e2e_ctl_json', { name: 'plan.json' });
  await ipc.invoke('e2e_download_ends', {});
  await plantedLinks(cfg, plan);
  await endless(cfg, plan);
  const after = await ipc.invoke('e2e_config', {});
  record('the program still answers the main window', same(after, cfg), after);
  document.getElementById('out').textContent = results.map((r) => (r.ok ? 'ok   ' : 'FAIL ') + r.name).join('\n');
  await ipc.invoke('e2e_report', { results });
}

main().catch((e) => {
  record('checks ran to the end', false, String(e && e.stack || e));
  ipc.invoke('e2e_report', { results });
});
