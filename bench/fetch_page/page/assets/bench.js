// Measures the fetch bridge as the web interface uses it (the product's fetch
// module): the time from the server writing a streamed line to the page
// holding it, and the rate of a large response body read from its stream.
import { fetch as bridgeFetch } from './fetch.js';

const ipc = window.__TAVU_IPC__;
const API = 'https://api.quodrix.ai';
// The smallest step performance.now() takes here.
function clockStep() {
  let step = Infinity;
  let last = performance.now();
  for (let i = 0; i < 200000; i++) {
    const t = performance.now();
    if (t !== last) {
      step = Math.min(step, t - last);
      last = t;
    }
  }
  return step;
}

// Each line is marked on the native side as soon as the page holds it: the
// page's own clock is too coarse (1 ms) for these delays.
async function lineLatency(n) {
  const res = await bridgeFetch(`${API}/v1/lines?n=${n}`);
  const reader = res.body.getReader();
  const decoder = new TextDecoder();
  let lines = 0;
  let buf = '';
  for (;;) {
    const { value, done } = await reader.read();
    if (done) break;
    buf += decoder.decode(value, { stream: true });
    let k;
    while ((k = buf.indexOf('\n\n')) >= 0) {
      const line = buf.slice(0, k);
      buf = buf.slice(k + 2);
      ipc.invoke('bench_mark', { i: JSON.parse(line.slice(6)).i });
      lines += 1;
    }
  }
  return lines;
}

async function bodyRate(n) {
  const t0 = performance.now();
  const res = await bridgeFetch(`${API}/v1/big?n=${n}`);
  const reader = res.body.getReader();
  let got = 0;
  let pieces = 0;
  for (;;) {
    const { value, done } = await reader.read();
    if (done) break;
    got += value.length;
    pieces += 1;
  }
  return { ms: performance.now() - t0, bytes: got, pieces };
}

(async () => {
  const out = { step_ms: clockStep() };
  try {
    await lineLatency(20);  // warm-up: connection and code paths
    await lineLatency(1000);
    // What one small call costs the page, to read the marks against.
    const t0 = performance.now();
    for (let i = 0; i < 1000; i++) await ipc.invoke('bench_mark', { i: -2 });
    out.small_call_ms = (performance.now() - t0) / 1000;
    out.body = [];
    for (let i = 0; i < 3; i++) out.body.push(await bodyRate(100 << 20));
  } catch (e) {
    out.error = String(e);
  }
  await ipc.invoke('bench_report', out);
})();
