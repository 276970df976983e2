// The fetch bridge's native side inside a private network namespace, over TLS:
//  1. latency from the server writing a streamed line to the page's read
//     answering with it (median and spread over 1,000 lines, one at a time);
//  2. a 100 MiB response read through fetch_read_body, next to curl fetching
//     the same address.
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "tests/support/fetch_support.hpp"
#include "tests/support/netns.hpp"
#include "tests/support/pki.hpp"
#include "tests/support/server_timeouts.hpp"

using namespace tavu;
using namespace tavu::plugins::http_fetch;
using namespace tavu::plugins::http_fetch::testing;
using Clock = std::chrono::steady_clock;

namespace {

// LINES sizes both the stream and sent_at. BIG is 100 << 20 = 104,857,600 bytes.
constexpr int LINES = 1000;
constexpr size_t BIG = 100u << 20;

// mu, cv and next_line let the main thread release one streamed line at a time: the provider for
// line i waits until next_line > i. sent_at is written by the server thread before each write and
// read by the main thread after the matching read.
std::mutex mu;
std::condition_variable cv;
int next_line = 0;  // the line the server may send
Clock::time_point sent_at[LINES];

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

}  // namespace

int main() {
  if (!tavu::testing::enter_private_network()) return 1;
  TestPki pki;
  // Shared so the /big handler and every provider call read one buffer.
  auto big = std::make_shared<std::string>(BIG, 'x');
  httplib::SSLServer server(pki.cert().c_str(), pki.key().c_str());
  tavu::testing::allow_slow_peers(server);
  server.Get("/lines", [](const httplib::Request&, httplib::Response& rs) {
    rs.set_chunked_content_provider(
        "text/event-stream", [i = 0](size_t, httplib::DataSink& sink) mutable {
          std::unique_lock lk(mu);
          cv.wait(lk, [&] { return next_line > i; });
          lk.unlock();
          if (i == LINES) {
            sink.done();
            return true;
          }
          std::string line = "data: {\"type\":\"token\",\"i\":" + std::to_string(i) + "}\n\n";
          // Stamped just before the write, so the measured latency covers the write, TLS, the
          // bridge and the page read.
          sent_at[i] = Clock::now();
          ++i;
          return sink.write(line.data(), line.size());
        });
  });
  server.Get("/big", [big](const httplib::Request&, httplib::Response& rs) {
    rs.set_content_provider(big->size(), "application/octet-stream",
                            [big](size_t off, size_t len, httplib::DataSink& sink) {
                              // At most 1 << 18 = 262,144 bytes go out per call; httplib calls
                              // again at the advanced offset until the length is sent.
                              return sink.write(big->data() + off, std::min<size_t>(len, 1 << 18));
                            });
  });
  // Bound before the listener thread starts, so the socket exists before the page connects.
  if (!server.bind_to_port(tavu::testing::NS_V4, 443)) return 1;
  std::thread th([&] { server.listen_after_bind(); });

  http::ClientOptions o;
  o.resolver = std::make_shared<TestResolver>();
  o.ca_file = pki.ca();
  o.proxy = http::ProxyMatcher();
  Page page(o);

  // 1. Line latency.
  {
    bridge::Json rid = page.ok("fetch", bridge::Json{{"url", "https://api.quodrix.ai/lines"}});
    {
      std::lock_guard lk(mu);
      // Released before fetch_send, which is called on this same thread.
      next_line = 1;  // the head goes out with the first line
    }
    cv.notify_all();
    page.ok("fetch_send", bridge::Json{{"rid", rid}});
    std::vector<double> lat;
    for (int i = 0; i < LINES; ++i) {
      if (i > 0) {
        {
          std::lock_guard lk(mu);
          next_line = i + 1;
        }
        cv.notify_all();
      }
      Bytes b = page.read(rid);
      auto now = Clock::now();
      lat.push_back(ms(now - sent_at[i]));
      // For example, i=7 must contain "\"i\":7}"; anything else means a read carried the wrong
      // line.
      if (b.find("\"i\":" + std::to_string(i) + "}") == std::string::npos) {
        std::fprintf(stderr, "line %d out of order\n", i);
        return 1;
      }
    }
    {
      std::lock_guard lk(mu);
      // LINES + 1 lets the provider reach i == LINES and finish the stream; the following read
      // drains that end.
      next_line = LINES + 1;
    }
    cv.notify_all();
    page.read(rid);
    std::sort(lat.begin(), lat.end());
    std::printf("line latency (server write -> fetch_read_body answer), %d lines:\n", LINES);
    // On the sorted 1,000 values: median lat[500], p90 lat[900], p99 lat[990].
    std::printf("  median %.3f ms, p90 %.3f ms, p99 %.3f ms, max %.3f ms\n", lat[LINES / 2],
                lat[LINES * 9 / 10], lat[LINES * 99 / 100], lat.back());
  }

  // 2. 100 MiB through the bridge's reads, then curl on the same address.
  for (int round = 0; round < 3; ++round) {
    // The clock starts before fetch, so request setup counts in the time.
    auto t0 = Clock::now();
    bridge::Json rid = page.ok("fetch", bridge::Json{{"url", "https://api.quodrix.ai/big"}});
    page.ok("fetch_send", bridge::Json{{"rid", rid}});
    size_t total = 0, reads = 0;
    for (;;) {
      Bytes b = page.read(rid);
      // An empty read marks the end of the body.
      if (b.empty()) break;
      total += b.size();
      ++reads;
    }
    double t = ms(Clock::now() - t0);
    // For example, 104,857,600 bytes in 500 ms prints about 210 MB/s.
    std::printf("100 MiB via fetch_read_body: %.0f ms, %.0f MB/s (%zu reads)%s\n", t,
                total / 1e6 / (t / 1000), reads, total == BIG ? "" : " SIZE MISMATCH");

    // curl trusts the test CA, pins the host to a fixed address, discards the body and prints only
    // the downloaded byte count.
    std::string cmd = "curl -s -o /dev/null --cacert '" + pki.ca() +
                      "' --resolve api.quodrix.ai:443:198.18.0.1 https://api.quodrix.ai/big -w "
                      "'%{size_download}'";
    t0 = Clock::now();
    FILE* p = popen(cmd.c_str(), "r");
    char buf[64] = {};
    // At most 63 bytes are kept, and buf is terminated at n.
    size_t n = std::fread(buf, 1, sizeof buf - 1, p);
    buf[n] = 0;
    pclose(p);
    t = ms(Clock::now() - t0);
    std::printf("100 MiB via curl:            %.0f ms, %.0f MB/s (%s bytes)\n", t,
                std::atof(buf) / 1e6 / (t / 1000), buf);
  }
  // stop ends listen_after_bind, so the thread can then be joined.
  server.stop();
  th.join();
  return 0;
}
