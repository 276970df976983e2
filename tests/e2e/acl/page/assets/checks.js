// Drives the rights and the plugins from the main window's local page and
// reports every check through e2e_report.
const ipc = window.__TAVU_IPC__;
const results = [];

function record(name, ok, got, want) {
  results.push({ name, ok: !!ok, got: got === undefined ? null : got, want: want === undefined ? null : want });
}

async function outcome(cmd, args) {
  try {
    return { ok: true, value: await ipc.invoke(cmd, args || {}) };
  } catch (e) {
    return { ok: false, error: e };
  }
}

async function expectAnswered(name, cmd, args, check) {
  const r = await outcome(cmd, args);
  record(name, r.ok && (!check || check(r.value)), r, 'answered');
}

async function expectNotAllowed(cmd, args) {
  const r = await outcome(cmd, args);
  const want = { ok: false, error: `command ${cmd} not allowed by the access list` };
  record(`${cmd} refused`, JSON.stringify(r) === JSON.stringify(want), r, want);
}

const isSize = (v) => v && Number.isInteger(v.width) && Number.isInteger(v.height) && v.width > 0;
const isPoint = (v) => v && Number.isInteger(v.x) && Number.isInteger(v.y);

async function windowChecks() {
  await expectAnswered('start_dragging', 'plugin:window|start_dragging');
  await expectAnswered('internal_toggle_maximize', 'plugin:window|internal_toggle_maximize');
  await expectAnswered('internal_toggle_maximize back', 'plugin:window|internal_toggle_maximize');
  await expectAnswered('inner_size', 'plugin:window|inner_size', {}, isSize);
  await expectAnswered('outer_size', 'plugin:window|outer_size', {}, isSize);
  await expectAnswered('inner_position', 'plugin:window|inner_position', {}, isPoint);
  await expectAnswered('scale_factor', 'plugin:window|scale_factor', {}, (v) => v >= 1);
  await expectAnswered('title', 'plugin:window|title', {}, (v) => v === 'quodrix');
  await expectAnswered('is_resizable', 'plugin:window|is_resizable', {}, (v) => v === true);
  await expectAnswered('is_visible', 'plugin:window|is_visible', {}, (v) => v === true);
  await expectAnswered('is_fullscreen', 'plugin:window|is_fullscreen', {}, (v) => v === false);
  await expectAnswered('get_all_windows', 'plugin:window|get_all_windows', {},
    (v) => JSON.stringify(v) === '["main"]');
  await expectAnswered('available_monitors', 'plugin:window|available_monitors', {},
    (v) => v.length >= 1 && isSize(v[0].size));
  await expectAnswered('current_monitor', 'plugin:window|current_monitor', {}, (v) => v === null || isSize(v.size));
  await expectAnswered('webview_size', 'plugin:webview|webview_size', {}, isSize);
  for (const cmd of ['set_size', 'close', 'minimize', 'toggle_maximize', 'set_title', 'start_resize_dragging']) {
    await expectNotAllowed(`plugin:window|${cmd}`);
  }
  await expectAnswered('app version', 'plugin:app|version', {}, (v) => v === '0.1.61');
}

async function openerChecks() {
  const allowed = ['https://quodrix.ai/fiyatlar', 'https://www.yargitay.gov.tr/', 'http://example.org/a',
    'mailto:destek@quodrix.ai', 'tel:+902120000000', 'vscode:extension/x', 'cursor://deeplink/mcp'];
  for (const url of allowed) await expectAnswered(`open_url ${url}`, 'plugin:opener|open_url', { url });
  const r = await outcome('plugin:opener|open_url', { url: 'file:///etc/hostname' });
  record('open_url file refused', !r.ok && r.error === 'not allowed to open url file:///etc/hostname', r);
  await expectNotAllowed('plugin:opener|open_path', { path: '/etc' });
  const reveal = await ipc.invoke('e2e_env', { name: 'TAVU_E2E_REVEAL' });
  await expectAnswered('reveal_item_in_folder', 'plugin:opener|reveal_item_in_folder', { paths: [reveal] });
}

function clickOn(id, init) {
  const ev = new MouseEvent('click', Object.assign({ bubbles: true, cancelable: true, button: 0 }, init || {}));
  let seen = null;
  // Runs after the opener's listener: see what it did, and keep this page here.
  const after = (e) => { seen = e.defaultPrevented; e.preventDefault(); };
  window.addEventListener('click', after);
  document.getElementById(id).dispatchEvent(ev);
  window.removeEventListener('click', after);
  return seen;
}

async function linkChecks() {
  record('blank link taken over', clickOn('blank') === true);
  record('plain link left to the page', clickOn('plain') === false);
  record('ctrl link taken over', clickOn('ctrl', { ctrlKey: true }) === true);
  record('file link left to the page', clickOn('file') === false);
}

async function notificationChecks() {
  record('Notification.permission granted', Notification.permission === 'granted', Notification.permission);
  const shown = await new Promise((resolve) => {
    const n = new Notification('Rapor hazır', { body: 'Karar analizi tamamlandı' });
    n.onshow = () => resolve(true);
    n.onerror = () => resolve(false);
  });
  record('notification shown', shown);
  record('requestPermission', (await Notification.requestPermission()) === 'granted');
}

async function dragRegionChecks() {
  // A double press on the marked bar goes through the page script to the toggle.
  const bar = document.getElementById('bar');
  bar.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, cancelable: true, button: 0, detail: 2 }));
  bar.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, cancelable: true, button: 0, detail: 2 }));
  const single = new MouseEvent('mousedown', { bubbles: true, cancelable: true, button: 0, detail: 1 });
  bar.dispatchEvent(single);
  record('drag region press handled', single.defaultPrevented);
}

async function main() {
  const mode = await ipc.invoke('e2e_mode', {});
  if (mode === 'restart-first') {
    await expectNotAllowed('plugin:process|exit', { code: 0 });
    await ipc.invoke('e2e_report', { results, phase: 'first' });
    await ipc.invoke('plugin:process|restart', {});
    return;
  }
  if (mode === 'restart-second') {
    record('restarted', true);
    await ipc.invoke('e2e_report', { results, phase: 'second' });
    return;
  }
  await windowChecks();
  await openerChecks();
  await linkChecks();
  await notificationChecks();
  await dragRegionChecks();
  await expectAnswered('doc-less own command from main', 'e2e_probe', { who: 'main-local' });
  const probe = await ipc.invoke('e2e_env', { name: 'TAVU_E2E_PROBE' });
  await expectAnswered('viewer window opened', 'e2e_open', { url: probe + '?who=kaynak' });
  document.getElementById('out').textContent = JSON.stringify(results, null, 1);
  await ipc.invoke('e2e_report', { results });
  // Last: the main window leaves the asset origin; its calls from there are refused.
  location.href = probe + '?who=main';
}

main().catch((e) => ipc.invoke('e2e_report', { results, error: String(e && e.stack || e) }));
