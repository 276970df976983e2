// Figures for doc_fetch, printed; nothing here passes or fails.
//  1. a 100 MiB PDF from a server in a private network namespace, next to
//     `curl -s -o /dev/null` on the same address in the same run;
//  2. 200 calls at once against a server that answers slowly: the thread
//     count of this process and the round trip of a small command meanwhile.
#include <httplib.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "src/docfetch/doc_fetch.hpp"
#include "src/docfetch/testing.hpp"
#include "tests/support/netns.hpp"
#include "tests/support/pki.hpp"
#include "tests/support/server_timeouts.hpp"

using namespace tavu;
using Clock = std::chrono::steady_clock;

namespace {

// The fast server listens on this port and the slow server on the next one up, both at the
// namespace address NS_V4.
constexpr int PORT = 8181;
// 100 << 20 is 104,857,600 bytes. A fetch counts only if its body has exactly this length.
constexpr std::size_t BIG = 100u << 20;
// The slow server gets this as its third argument and sleeps this long before each answer.
constexpr int SLOW_MS = 3000;
constexpr int CONCURRENT = 200;

double ms_since(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// Reads the "Threads:" line of this process's status. stoi skips the blanks after the colon, and
// -1 means the line was not found.
int thread_count() {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line)) {
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  }
  return -1;
}

// A server that answers every request after SLOW_MS, on its own port. Its
// listen queue is deep enough for all calls at once.
const char* SLOW_SERVER = R"(
import asyncio, sys
BODY = b"%PDF-1.4\nsmall\n"
async def handle(r, w):
    try:
        while True:
            await r.readuntil(b"\r\n\r\n")
            await asyncio.sleep(int(sys.argv[3]) / 1000)
            w.write(b"HTTP/1.1 200 OK\r\nContent-Type: application/pdf\r\nContent-Length: %d\r\n\r\n" % len(BODY) + BODY)
            await w.drain()
    except Exception:
        pass
    w.close()
async def main():
    server = await asyncio.start_server(handle, sys.argv[1], int(sys.argv[2]), backlog=1024)
    async with server:
        await server.serve_forever()
asyncio.run(main())
)";

// The parent gets the child's pid back at once. The child replaces itself with python3, which
// receives the address, port and delay as its arguments. _exit(127) ends a child whose exec failed
// without flushing stdio buffers copied from the parent.
pid_t start_slow_server(int port) {
  pid_t pid = fork();
  if (pid != 0) return pid;
  std::string p = std::to_string(port), ms = std::to_string(SLOW_MS);
  execlp("python3", "python3", "-c", SLOW_SERVER, tavu::testing::NS_V4, p.c_str(), ms.c_str(),
         static_cast<char*>(nullptr));
  _exit(127);
}

// The servers live in child processes, so that their threads are not counted.
pid_t start_server() {
  // The string is static so that the capture-less handlers can reach it. Its first 9 bytes are
  // replaced with a PDF header, and the provider sends at most 1 MiB per callback from the offset
  // it is given. listen blocks for the child's whole life.
  pid_t pid = fork();
  if (pid != 0) return pid;
  httplib::Server s;
  tavu::testing::allow_slow_peers(s);
  static std::string big(BIG, 'x');
  big.replace(0, 9, "%PDF-1.7\n");
  s.Get("/big.pdf", [](const httplib::Request&, httplib::Response& rs) {
    rs.set_content_provider(big.size(), "application/pdf",
                            [](size_t off, size_t len, httplib::DataSink& sink) {
                              return sink.write(big.data() + off, std::min<size_t>(len, 1 << 20));
                            });
  });
  s.listen(tavu::testing::NS_V4, PORT);
  _exit(0);
}

// Blocks the calling thread until the task finishes. A wrapper coroutine owns the moved task and
// fills the promise. The promise is held by reference, which holds only because f.get() waits for
// it.
template <class T>
T run(runtime::Runtime& rt, runtime::Task<T> t) {
  std::promise<T> p;
  auto f = p.get_future();
  rt.spawn([](runtime::Task<T> t, std::promise<T>& p) -> runtime::Task<void> {
    p.set_value(co_await std::move(t));
  }(std::move(t), p));
  return f.get();
}

// A command that answers at once: the round trip through the worker pool.
double small_command_ms(runtime::Runtime& rt) {
  // The result is thrown away; only the time from spawn to answer is kept.
  auto t0 = Clock::now();
  auto r = run(rt, docfetch::doc_fetch(rt, "ftp://198.18.0.1/x"));
  (void)r;
  return ms_since(t0);
}

struct Stats {
  double median, p99, max;
};
// Sorts its own copy. With 200 samples it takes the median at index 100, p99 at index 198 and the
// max at index 199. With 5 samples, p99 and max are both index 4.
Stats stats(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v[v.size() / 2], v[std::min(v.size() - 1, v.size() * 99 / 100)], v.back()};
}

}  // namespace

int main(int argc, char** argv) {
  // The optional argument "throughput" or "concurrency" picks one part, and no argument runs both.
  const std::string only = argc > 1 ? argv[1] : "";
  if (!tavu::testing::enter_private_network()) return 1;
  pid_t server = start_server();
  pid_t slow_server = start_slow_server(PORT + 1);
  std::string base = std::string("http://") + tavu::testing::NS_V4 + ":" + std::to_string(PORT);
  std::string slow_base =
      std::string("http://") + tavu::testing::NS_V4 + ":" + std::to_string(PORT + 1);
  // Each server gets up to 100 probes 100 ms apart. curl without --fail exits 0 on any HTTP
  // answer, even a 404 for "/". Each probe of the slow server takes at least SLOW_MS.
  for (const auto& b : {base, slow_base}) {
    for (int i = 0; i < 100; ++i) {
      if (std::system(("curl -s -o /dev/null " + b + "/ 2>/dev/null").c_str()) == 0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }

  runtime::Runtime rt(0);
  runtime::Runtime::set_global(&rt);
  std::printf("threads at start: %d (workers %u)\n", thread_count(), rt.worker_count());

  // 1. Throughput.
  if (only.empty() || only == "throughput") {
    std::vector<double> ours, theirs;
    // Six rounds, each timing doc_fetch and then curl. Round 0 is dropped once both have run, so
    // both sets hold 5 samples from equally warm caches. curl's time includes starting its
    // process.
    for (int i = 0; i < 6; ++i) {
      auto t0 = Clock::now();
      auto r = run(rt, docfetch::doc_fetch(rt, base + "/big.pdf"));
      double a = ms_since(t0);
      if (!r.ok() || r.value().size() != BIG) {
        std::printf("doc_fetch failed: %s\n", r.ok() ? "wrong size" : r.error().c_str());
        return 1;
      }
      t0 = Clock::now();
      int rc = std::system(("curl -s -o /dev/null " + base + "/big.pdf").c_str());
      double b = ms_since(t0);
      if (rc != 0) std::printf("curl failed\n");
      if (i == 0) continue;  // warm-up
      ours.push_back(a);
      theirs.push_back(b);
    }
    auto so = stats(ours), st = stats(theirs);
    // Bytes divided by ms, then by 1e3, gives decimal MB/s. For example, 104,857,600 bytes in 100
    // ms is about 1049 MB/s.
    std::printf(
        "100 MiB PDF: doc_fetch median %.1f ms (%.0f MB/s), curl median %.1f ms (%.0f MB/s), "
        "ratio %.2f (best %.1f vs %.1f ms)\n",
        so.median, BIG / so.median / 1e3, st.median, BIG / st.median / 1e3, so.median / st.median,
        *std::min_element(ours.begin(), ours.end()),
        *std::min_element(theirs.begin(), theirs.end()));
  }
  // Any choice other than "concurrency" stops and reaps both servers here, so an unknown argument
  // runs neither part.
  if (!only.empty() && only != "concurrency") {
    kill(server, SIGTERM);
    waitpid(server, nullptr, 0);
    kill(slow_server, SIGTERM);
    waitpid(slow_server, nullptr, 0);
    return 0;
  }

  // 2. Many slow calls at once.
  std::vector<double> idle;
  // Spaced as the samples under load are, so that both see sleeping workers alike.
  for (int i = 0; i < 200; ++i) {
    idle.push_back(small_command_ms(rt));
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  auto si = stats(idle);
  std::printf("small command round trip, idle: median %.3f ms, p99 %.3f ms, max %.3f ms\n",
              si.median, si.p99, si.max);

  // The first pass uses the address directly. The second uses a host name that the override
  // resolves to NS_V4 whatever name is asked, so each call also goes through a lookup.
  for (bool by_name : {false, true}) {
    if (by_name) {
      docfetch::testing::Overrides o;
      o.lookup = [](const std::string&) -> Result<http::Addresses> {
        return http::Addresses{*http::IpAddress::parse(tavu::testing::NS_V4)};
      };
      docfetch::testing::set_overrides(o);
    }
    std::string url = by_name ? "http://slow.test:" + std::to_string(PORT + 1) + "/slow.pdf"
                              : slow_base + "/slow.pdf";
    // The counters are atomic because the coroutines finish on worker threads. The references to
    // them and to rt stay valid only because the loop below waits for all CONCURRENT calls. The
    // url is copied into each frame.
    std::atomic<int> done{0}, ok{0};
    auto t0 = Clock::now();
    for (int i = 0; i < CONCURRENT; ++i) {
      rt.spawn([](runtime::Runtime& rt, std::string url, std::atomic<int>& done,
                  std::atomic<int>& ok) -> runtime::Task<void> {
        auto r = co_await docfetch::doc_fetch(rt, url);
        if (r.ok()) {
          ++ok;
        } else {
          std::fprintf(stderr, "failed: %s\n", r.error().c_str());
        }
        ++done;
      }(rt, url, done, ok));
    }
    int peak = 0;
    std::vector<double> busy;
    // Threads and the small command are sampled every 10 ms or so. Peak is therefore the most
    // threads seen at a sample, and the sample count depends on how long the slow calls last.
    while (done.load() < CONCURRENT) {
      peak = std::max(peak, thread_count());
      busy.push_back(small_command_ms(rt));
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Total runs from before the first spawn until the loop notices the last call, so it can
    // overshoot by up to one sampling step.
    double total = ms_since(t0);
    auto sb = stats(busy);
    std::printf(
        "%d slow calls at once (%s, server answers after %d ms): all done in %.0f ms, %d ok; "
        "peak threads %d; small command meanwhile: median %.3f ms, p99 %.3f ms, max %.3f ms "
        "(%zu samples)\n",
        CONCURRENT, by_name ? "by name, lookups on the blocking pool" : "by address", SLOW_MS,
        total, ok.load(), peak, sb.median, sb.p99, sb.max, busy.size());
  }
  // Compared with the start count, this shows whether threads made for the calls are still alive.
  std::printf("threads at end: %d\n", thread_count());

  kill(server, SIGTERM);
  waitpid(server, nullptr, 0);
  kill(slow_server, SIGTERM);
  waitpid(slow_server, nullptr, 0);
  return 0;
}
