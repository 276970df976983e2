// Asks doc_fetch for the document and reports what the page received.
const ipc = window.__TAVU_IPC__;
const results = [];

function record(name, ok, got) {
  results.push({ name, ok: !!ok, got: got === undefined ? null : got });
}

function bytesEqual(a, b) {
  if (a.byteLength !== b.byteLength) return false;
  const x = new Uint8Array(a), y = new Uint8Array(b);
  for (let i = 0; i < x.length; i++) if (x[i] !== y[i]) return false;
  return true;
}

async function main() {
  const target = await ipc.invoke('e2e_target', {});
  const expected = await ipc.invoke('e2e_expected', {});
  try {
    const got = await ipc.invoke('doc_fetch', { url: target.url });
    record('doc_fetch answers a byte buffer', got instanceof ArrayBuffer,
      Object.prototype.toString.call(got));
    record('the bytes are the document', got instanceof ArrayBuffer && bytesEqual(got, expected),
      got instanceof ArrayBuffer ? got.byteLength : null);
  } catch (e) {
    record('doc_fetch answers a byte buffer', false, e);
  }
  try {
    await ipc.invoke('doc_fetch', { url: target.local });
    record('a loopback address is refused', false, 'answered');
  } catch (e) {
    record('a loopback address is refused', e === 'yerel ağ adreslerine erişilemez', e);
  }
  document.getElementById('out').textContent = JSON.stringify(results, null, 1);
  // Let the results be drawn before the screenshot.
  await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  await ipc.invoke('e2e_report', { results });
}

main().catch((e) => ipc.invoke('e2e_report', { results: [{ name: 'page failed', ok: false, got: String(e) }] }));
