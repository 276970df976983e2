// The source viewer window with an outside page: its title while the page
// moves between hosts, and closing the window while a dialog of the page is
// open; every check goes to the test through e2e_report.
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

async function win(label) { return ipc.invoke('e2e_window', { label }); }
async function report(path, k) {
  return (await ipc.invoke('e2e_viewer_reports', {})).find((r) => r.path === path && r.k === k) || null;
}

// Opens the viewer at url and waits until it shows an address starting with shown.
async function open(url, title, shown) {
  await ipc.invoke('viewer_open', { url, title });
  return until(async () => {
    const s = await win('kaynak');
    return s.count === 1 && s.uri.startsWith(shown) ? s : null;
  });
}

async function titleOnceAt(prefix, want) {
  return until(async () => {
    const s = await win('kaynak');
    return s.uri.startsWith(prefix) && s.title === want ? s : null;
  });
}

async function titles(cfg) {
  const base = cfg.viewer, other = cfg.other;

  // The page sends the viewer to another host: the title names that host alone.
  await open(base + '/gezinti', 'Yargıtay kararı', base);
  let w = await titleOnceAt(other, 'evil.test');
  record('page moves itself to another host: the title is that host', w, w || await win('kaynak'), 'evil.test');
  record('screenshot after the move', await ipc.invoke('e2e_shot', { name: 'viewer-moved' }));

  // Opened on the other host, sent back by its page: the first host alone.
  await ipc.invoke('viewer_open', { url: other + '/sahte?geri=' + encodeURIComponent(base + '/sayfa'), title: 'Karar' });
  w = await titleOnceAt(base + '/sayfa', 'kaynak.test');
  record('opened on another host and sent away: the caller title goes', w, w || await win('kaynak'), 'kaynak.test');

  // Away and back to the host it was opened for: the caller's title part again.
  await ipc.invoke('viewer_open', { url: base + '/gezinti?geri=1', title: 'Yargıtay kararı' });
  w = await titleOnceAt(base + '/sayfa2', 'kaynak.test · Yargıtay kararı');
  record('back on the host it was opened for: the caller title again', w, w || await win('kaynak'),
    'kaynak.test · Yargıtay kararı');

  // A server redirect to another host.
  await open(base + '/yonlendir', 'Karar', base);
  w = await titleOnceAt(other, 'evil.test');
  record('redirect to another host: the title is that host', w, w || await win('kaynak'), 'evil.test');

  // Moving within the host keeps the caller's title.
  await open(base + '/ic', 'Karar', base);
  w = await titleOnceAt(base + '/sayfa', 'kaynak.test · Karar');
  record('move within the host: the caller title stays', w, w || await win('kaynak'), 'kaynak.test · Karar');

  // A navigation to another host that never shows a page (an answer of 204,
  // held a second) leaves the title alone.
  await open(base + '/bos204', 'Karar', base + '/bos204');
  const served = await until(() => report('/bos204', 'served'));
  await sleep(300);
  w = await win('kaynak');
  record('a move that shows nothing keeps the title', served && w.title === 'kaynak.test · Karar' &&
    w.uri === base + '/bos204', [served, w]);
  record('screenshot of the viewer', await ipc.invoke('e2e_shot', { name: 'viewer-title' }));
}

// Opens the dialog page for kind k in a viewer whose script dialogs the test
// holds, and waits for the dialog.
async function dialogUp(cfg, k) {
  const s = await win('kaynak');
  if (s.count === 0) await open(cfg.viewer + '/bos', 'Diyalog', cfg.viewer);
  await ipc.invoke('e2e_hold_script_dialogs', {});
  const ready = async () => (await ipc.invoke('e2e_viewer_reports', {})).filter((r) => r.k === 'file-ready').length;
  const before = await ready();
  await open(cfg.viewer + '/diyalog?k=' + k, 'Diyalog', cfg.viewer + '/diyalog?k=' + k);
  if (k === 'file') {
    await until(async () => (await ready()) > before);
    await ipc.invoke('e2e_click_file', {});
  }
  return until(async () => {
    const d = await ipc.invoke('e2e_dialogs', {});
    return (k === 'print' ? d.print > 0 : k === 'file' ? d.file > 0 : d.script.includes(k)) ? d : null;
  });
}

async function answer(cfg, k, out) {
  return until(async () => {
    const r = await ipc.invoke('e2e_answer', { kind: k, out, path: cfg.upload, text: 'cevap' });
    return r === 'waiting' ? null : r;
  });
}

async function alive(cfg, what) {
  const after = await ipc.invoke('e2e_config', {});
  const m = await win('main');
  record(what + ': the program lives and the main window answers', same(after, cfg) && m.count === 1, [after, m]);
}

const WANT = { alert: 'done', confirm: true, prompt: 'cevap', file: 'secim.txt:9', print: 'printed' };

async function dialogs(cfg) {
  for (const k of ['print', 'alert', 'confirm', 'prompt', 'file']) {
    // Answered while the viewer is open: the page gets the answer.
    const out = cfg.prints + '/' + k + '-acik.pdf';
    let d = await dialogUp(cfg, k);
    record(k + ': the dialog opens', d, d || await ipc.invoke('e2e_dialogs', {}));
    if (k === 'print') record('screenshot of the print dialog', await ipc.invoke('e2e_shot', { name: 'viewer-print' }));
    // A print dialog that opens soon after a print to file can stall WebKit's
    // print path, so the one print to file is the closed viewer's, last of
    // the print cases; here the print dialog is cancelled.
    let a = await answer(cfg, k === 'print' ? 'cancel' : k, out);
    const rep = await until(() => report('/diyalog', k));
    record(k + ': answered with the viewer open, the page has the answer', rep && same(rep.result, WANT[k]),
      [a, rep], WANT[k]);

    await ipc.invoke('e2e_close', { label: 'kaynak' });
    await until(async () => (await win('kaynak')).count === 0);

    if (k === 'print') {
      // Closed, then the print dialog cancelled.
      await dialogUp(cfg, 'print');
      await ipc.invoke('e2e_close', { label: 'kaynak' });
      await until(async () => (await win('kaynak')).count === 0);
      await answer(cfg, 'cancel');
      await sleep(500);
      await alive(cfg, 'print cancelled after the close');
    }

    // Closed while the dialog is open, answered afterwards.
    const late = cfg.prints + '/' + k + '-kapali.pdf';
    d = await dialogUp(cfg, k);
    record(k + ': the dialog opens again', d, d || await ipc.invoke('e2e_dialogs', {}));
    await ipc.invoke('e2e_close', { label: 'kaynak' });
    const gone = await until(async () => (await win('kaynak')).count === 0);
    record(k + ': the viewer closes while the dialog is open', gone, await win('kaynak'));
    a = await answer(cfg, k, late);
    record(k + ': the dialog answered after the close', a === 'answered' || a === 'no script dialog' ||
      a === 'no file chooser', a);
    await sleep(500);
    await alive(cfg, k + ' answered after the close');
    if (k === 'print') {
      const size = await until(async () => { const n = await ipc.invoke('e2e_file_size', { path: late }); return n > 0 ? n : null; });
      record('print after the close: the document still printed', size > 0, size);
    }
    d = await ipc.invoke('e2e_dialogs', {});
    record(k + ': no dialog left behind', d.print === 0 && d.file === 0 && d.script.length === 0, d);
  }

  // The viewer opens again afterwards.
  const w = await open(cfg.viewer + '/sayfa', 'Son', cfg.viewer);
  record('a new viewer opens afterwards', w && w.title === 'kaynak.test · Son', w);
}

async function main() {
  const cfg = await ipc.invoke('e2e_config', {});
  await titles(cfg);
  await dialogs(cfg);
  await alive(cfg, 'at the end');
  document.getElementById('out').textContent = results.map((r) => (r.ok ? 'ok   ' : 'FAIL ') + r.name).join('\n');
  await ipc.invoke('e2e_report', { results });
}

main().catch((e) => {
  record('checks ran to the end', false, String(e && e.stack || e));
  ipc.invoke('e2e_report', { results });
});
