// Downloads started by an outside page in the viewer, and a failed download
// decision in the main window, driven from the main page; every check goes
// to the test through e2e_report, which checks the files themselves.
const ipc = window.__TAVU_IPC__;
const results = [];

function record(name, ok, got, want) {
  results.push({ name, ok: !!ok, got: got === undefined ? null : got, want: want === undefined ? null : want });
}
function same(a, b) { return JSON.stringify(a) === JSON.stringify(b); }
function sleep(ms) { return new Promise((r) => setTimeout(r, ms)); }
function bare(dir) { return dir.replace(/\/+$/, ''); }

// Polls until pred answers something truthy; gives up after a generous deadline.
async function until(pred, limitMs = 60000) {
  const end = Date.now() + limitMs;
  for (;;) {
    const v = await pred();
    if (v || Date.now() > end) return v;
    await sleep(50);
  }
}

const notices = [];

// Each download of the outside page, one after the other: the new file is
// the one of the download's size that was not there before.
async function viewerDownloads(cfg, plan) {
  for (const phase of plan.phases) {
    await ipc.invoke('e2e_user_dirs', { text: phase.user_dirs });
    for (const c of phase.cases) {
      const label = `${phase.user_dirs === null ? 'no user-dirs file' : phase.user_dirs.trim()}: ` +
        `${c.kind} "${c.label}"`;
      const before = (await ipc.invoke('e2e_downloads', {})).files.map((f) => f.name);
      const query = new URLSearchParams({ kind: c.kind, name: c.name, size: c.size, seed: c.seed });
      await ipc.invoke('viewer_open', { url: cfg.viewer + '/indir?' + query, title: c.name });
      const got = await until(async () => {
        const dl = await ipc.invoke('e2e_downloads', {});
        const f = dl.files.find((x) => x.size === c.size && !before.includes(x.name));
        return f ? { dir: bare(dl.dir), name: f.name } : null;
      });
      const want = { dir: phase.dir, name: c.want };
      record(label + ' saved in the Downloads folder as "' + c.want + '"', same(got, want), got, want);
    }
  }
  // Each file was whole before its next download began; a notice would have
  // come with its end.
  record('the main page received no notice', same(notices, []), notices);
  const shot = await ipc.invoke('e2e_shot', {});
  record('screenshot of the viewer', shot === true);
}

// The main window's decision fails (a test hook): WebKit saves nothing, the
// table keeps no entry, and the same address downloads afterwards.
async function failedDecision(plan) {
  const m = plan.main;
  await ipc.invoke('e2e_user_dirs', { text: m.user_dirs });
  await ipc.invoke('e2e_download_ends', {});
  const before = (await ipc.invoke('e2e_downloads', {})).files;
  await ipc.invoke('e2e_fail_decisions', { on: true });
  const a = document.getElementById('ek');
  a.href = m.url;
  a.click();
  const ended = await until(async () =>
    (await ipc.invoke('e2e_download_ends', {})).find((e) => e.url === m.url) || null);
  const fired = await ipc.invoke('e2e_fail_decisions', { on: false });
  record('failed decision: the hook failed it once', fired === 1, fired);
  record('failed decision: the download ended without a destination', ended && ended.destination === '', ended);
  const inFlight = await ipc.invoke('e2e_in_flight', {});
  record('failed decision: no entry left in the table', !inFlight.includes(m.url), inFlight);
  const after = (await ipc.invoke('e2e_downloads', {})).files;
  record('failed decision: nothing written in the Downloads folder', same(after, before), after, before);
  record('failed decision: no notice', same(notices, []), notices);

  a.click();
  await until(() => notices.length >= 1);
  const want = { path: m.dir + '/' + m.want, name: m.want, ok: true };
  record('the same address later: saved, with its notice', same(notices, [want]), notices, [want]);
  const saved = (await ipc.invoke('e2e_downloads', {})).files.find((f) => f.name === m.want);
  record('the same address later: the whole file', saved && saved.size === m.size, saved);
  record('the same address later: no entry left', !(await ipc.invoke('e2e_in_flight', {})).includes(m.url));
}

async function main() {
  await ipc.listen('tavu-download', (e) => notices.push(e.payload));
  const cfg = await ipc.invoke('e2e_config', {});
  const plan = await ipc.invoke('e2e_ctl_json', { name: 'plan.json' });
  await viewerDownloads(cfg, plan);
  await failedDecision(plan);
  const after = await ipc.invoke('e2e_config', {});
  record('the program still answers the main window', same(after, cfg), after);
  document.getElementById('out').textContent = results.map((r) => (r.ok ? 'ok   ' : 'FAIL ') + r.name).join('\n');
  await ipc.invoke('e2e_report', { results });
}

main().catch((e) => {
  record('checks ran to the end', false, String(e && e.stack || e));
  ipc.invoke('e2e_report', { results });
});
