// Bridge benchmarks, run from the page; figures go back through bench_report.
const ipc = window.__TAVU_IPC__;
const MiB = 1024 * 1024;

function quantile(sorted, q) {
  return sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
}

// The page's clock ticks in whole milliseconds, so single calls are timed to
// 1 ms only; batches of 50 give the per-call time to 0.02 ms.
async function smallCalls(n) {
  const BATCH = 50;
  for (let i = 0; i < 50; i++) await ipc.invoke('cursor_tool_output', {});
  const single = [];
  for (let i = 0; i < n; i++) {
    const t = performance.now();
    await ipc.invoke('cursor_tool_output', {});
    single.push(performance.now() - t);
  }
  single.sort((a, b) => a - b);
  const batches = [];
  for (let b = 0; b < n / BATCH; b++) {
    const t = performance.now();
    for (let i = 0; i < BATCH; i++) await ipc.invoke('cursor_tool_output', {});
    batches.push((performance.now() - t) / BATCH);
  }
  batches.sort((a, b) => a - b);
  return {
    calls: n,
    median_ms: quantile(single, 0.5),
    p99_ms: quantile(single, 0.99),
    batch_median_ms: quantile(batches, 0.5),
    batch_max_ms: batches[batches.length - 1],
  };
}

async function pageToNative(size, reps) {
  const data = new Uint8Array(size);
  for (let i = 0; i < size; i += 4096) data[i] = i & 255;
  let best = Infinity;
  for (let r = 0; r < reps; r++) {
    const t = performance.now();
    const got = await ipc.invoke('bench_sink', data);
    const ms = performance.now() - t;
    if (got !== size) throw new Error('sink got ' + got);
    best = Math.min(best, ms);
  }
  return { bytes: size, best_ms: best, mb_per_s: size / 1e6 / (best / 1000) };
}

async function nativeToPage(size, reps) {
  let best = Infinity;
  for (let r = 0; r < reps; r++) {
    await ipc.invoke('bench_prepare', { size });
    const t = performance.now();
    const buf = await ipc.invoke('bench_bytes', {});
    const ms = performance.now() - t;
    if (buf.byteLength !== size) throw new Error('got ' + buf.byteLength);
    best = Math.min(best, ms);
  }
  return { bytes: size, best_ms: best, mb_per_s: size / 1e6 / (best / 1000) };
}

async function main() {
  const mode = await ipc.invoke('bench_mode', {});
  if (mode === 'startup') {
    await ipc.invoke('bench_loaded', { time_origin: performance.timeOrigin });
    return;
  }
  const report = { small: await smallCalls(1000), page_to_native: [], native_to_page: [] };
  for (const [size, reps] of [[1 * MiB, 5], [16 * MiB, 3], [100 * MiB, 2]]) {
    report.page_to_native.push(await pageToNative(size, reps));
    report.native_to_page.push(await nativeToPage(size, reps));
  }
  await ipc.invoke('bench_report', report);
}

window.addEventListener('load', () => {
  main().catch((e) => ipc.invoke('bench_report', { error: String(e && e.stack || e) }));
});
