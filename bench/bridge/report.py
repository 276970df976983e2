"""Formats the figures that the benchmark program printed."""
import json
import statistics
import sys

kind, path = sys.argv[1], sys.argv[2]
if kind == "bridge":
    r = json.load(open(path))
    if "error" in r:
        sys.exit("bench failed: " + r["error"])
    s = r["small"]
    print(f"small call round trip: median {s['median_ms']:.3f} ms, p99 {s['p99_ms']:.3f} ms "
          f"over {s['calls']} calls (the page clock ticks in whole ms)")
    print(f"  per call in batches of 50: median {s['batch_median_ms']:.3f} ms, "
          f"slowest batch {s['batch_max_ms']:.3f} ms per call")
    for k in ("page_to_native", "native_to_page"):
        for e in r[k]:
            print(f"{k:15} {e['bytes'] / 2**20:4.0f} MiB: {e['best_ms']:8.1f} ms "
                  f"{e['mb_per_s']:8.1f} MB/s")
else:
    rows = [json.loads(l) for l in open(path) if l.strip()]
    t = sorted(r["start_to_load_ms"] for r in rows)
    print(f"start to load: median {statistics.median(t):.0f} ms "
          f"(min {t[0]:.0f}, max {t[-1]:.0f}) over {len(t)} runs")
    if "phases_ms" in rows[0]:
        for k in rows[0]["phases_ms"]:
            v = statistics.median(r["phases_ms"][k] for r in rows)
            print(f"  {k:20} median {v:7.0f} ms")
    last = rows[-1]
    print(f"memory after load (PSS of all processes): {last['pss_total_kb'] / 1024:.1f} MiB")
    for p in last["processes"]:
        print(f"  {p['name']:22} {p['pss_kb'] / 1024:7.1f} MiB")
