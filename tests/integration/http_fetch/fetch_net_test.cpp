// The fetch bridge against TLS servers inside a private network namespace,
// reached under the API host's name through the test's resolver.
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <condition_variable>
#include <mutex>
#include <random>

#include "framework/bridge/invoke.hpp"
#include "framework/plugins/http_fetch/register.hpp"
#include "framework/plugins/router.hpp"
#include "manifest/rights.hpp"
#include "tests/support/fetch_support.hpp"
#include "tests/support/netns.hpp"
#include "tests/support/pki.hpp"
#include "tests/support/server_timeouts.hpp"

namespace tavu::plugins::http_fetch {
namespace {

using namespace testing;
using tavu::testing::Canary;

// Returns the raw 32-byte digest as a string. It is only compared for equality, never printed.
std::string sha256(std::string_view data) {
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), d);
  return std::string(reinterpret_cast<char*>(d), sizeof d);
}

// Deterministic for a given (n, seed): the /big handler and its test both call it with seed 7 and
// get the same bytes. Each draw fills 8 bytes, so a tail shorter than 8 stays zero. For example, n
// = 13 leaves bytes 8 to 12 as zero. The sizes used here are multiples of 8.
std::string random_bytes(size_t n, unsigned seed) {
  std::mt19937_64 g(seed);
  std::string s(n, '\0');
  for (size_t i = 0; i + 8 <= n; i += 8) {
    auto v = g();
    std::memcpy(&s[i], &v, 8);
  }
  return s;
}

// One server for the whole suite: https on 198.18.0.1:443 (the API host and
// another name), plain http on port 80, and canaries where nothing may connect.
class FetchNet : public ::testing::Test {
 protected:
  // Created once in SetUpTestSuite and shared by every test of the suite. TearDownTestSuite
  // deletes them.
  static inline TestPki* pki = nullptr;
  static inline httplib::SSLServer* tls = nullptr;
  static inline httplib::Server* plain = nullptr;
  // threads[0] runs the TLS server and threads[1] runs the plain one.
  static inline std::thread* threads[2] = {};

  // What the servers saw.
  static inline std::mutex mu;
  // Guarded by mu. It is notified whenever seen, lines_allowed, stream_gone or heads_released
  // changes, so both handler threads and the test thread can wait on it.
  static inline std::condition_variable cv;
  // Each entry is the Host header, a space, then the path.
  static inline std::vector<std::string> seen;  // "host path"
  // Counts any request that reaches the plain http server. Tests expect 0, showing that nothing
  // went out over http.
  static inline int plain_hits = 0;
  // The stream: the test lets the server send one line at a time.
  static inline int lines_allowed = 0;
  // Set by the chunked providers' completion callback once the server has stopped streaming,
  // whether it finished or the client went away.
  static inline bool stream_gone = false;
  // /stall-head holds its head back until this is set.
  static inline bool heads_released = false;

  // Every TLS handler calls this first. It records the request and wakes any waiter, such as the
  // cancel test that waits for /stall-head.
  static void note(const httplib::Request& rq) {
    std::lock_guard lk(mu);
    seen.push_back(rq.get_header_value("Host") + " " + rq.path);
    cv.notify_all();
  }

  static void SetUpTestSuite() {
    pki = new TestPki();
    tls = new httplib::SSLServer(pki->cert().c_str(), pki->key().c_str());
    tavu::testing::allow_slow_peers(*tls);
    tls->Get("/hello", [](const httplib::Request& rq, httplib::Response& rs) {
      note(rq);
      // Echoing the client header lets the test check that headers given by the page are really
      // sent.
      rs.set_header("X-Echo", rq.get_header_value("X-Quodrix-Client"));
      rs.set_header("Set-Cookie", "a=1");
      rs.set_content("{\"ok\":true}", "application/json");
    });
    tls->Post("/echo", [](const httplib::Request& rq, httplib::Response& rs) {
      note(rq);
      rs.status = 201;
      // Reporting the received size in a header lets the test check a 64 MiB upload without
      // comparing bodies in the assertion message.
      rs.set_header("X-Body-Size", std::to_string(rq.body.size()));
      rs.set_header("X-Method", rq.method);
      rs.set_content(rq.body, "application/octet-stream");
    });
    tls->Put("/echo", [](const httplib::Request& rq, httplib::Response& rs) {
      note(rq);
      rs.set_header("X-Method", rq.method);
      rs.set_content(rq.body, "application/octet-stream");
    });
    tls->Get("/missing", [](const httplib::Request& rq, httplib::Response& rs) {
      note(rq);
      rs.status = 404;
      rs.set_content("{\"detail\":\"yok\"}", "application/json");
    });
    tls->Get("/big", [](const httplib::Request& rq, httplib::Response& rs) {
      note(rq);
      size_t n = std::stoull(rq.get_param_value("n"));
      // The shared_ptr keeps the body alive for as long as httplib holds copies of the provider.
      auto body = std::make_shared<std::string>(random_bytes(n, 7));
      rs.set_content_provider(
          n, "application/octet-stream", [body](size_t off, size_t len, httplib::DataSink& sink) {
            // Sends at most 64 KiB per call. httplib calls the provider again at the advanced
            // offset until n bytes are out.
            return sink.write(body->data() + off, std::min<size_t>(len, 1 << 16));
          });
    });
    tls->Get("/redirect", [](const httplib::Request& rq, httplib::Response& rs) {
      note(rq);
      rs.status = 302;
      // The redirect target comes from the `to` query parameter, so each test picks where the
      // redirect points.
      rs.set_header("Location", rq.get_param_value("to"));
    });
    // Server-sent lines, each only when the test allows it.
    tls->Get("/chat", [](const httplib::Request& rq, httplib::Response& rs) {
      note(rq);
      int total = std::stoi(rq.get_param_value("lines"));
      rs.set_chunked_content_provider(
          "text/event-stream",
          [total, sent = 0](size_t, httplib::DataSink& sink) mutable {
            std::unique_lock lk(mu);
            if (!cv.wait_for(lk, tavu::testing::HUNG_PEER_TIMEOUT,
                             [&] { return lines_allowed > sent; })) {
              return false;
            }
            lk.unlock();
            // Finishing also needs a permission: after `total` lines, lines_allowed must exceed
            // total. That is why the test calls allow_lines(LINES + 1) before its last read.
            if (sent == total) {
              sink.done();
              return true;
            }
            std::string line = "data: {\"type\":\"token\",\"i\":" + std::to_string(sent) + "}\n\n";
            ++sent;
            if (!sink.write(line.data(), line.size())) return false;
            return true;
          },
          [](bool) {
            std::lock_guard lk(mu);
            stream_gone = true;
            cv.notify_all();
          });
    });
    // No head until the test lets it go, for cancelling before the head.
    tls->Get("/stall-head", [](const httplib::Request& rq, httplib::Response& rs) {
      note(rq);
      std::unique_lock lk(mu);
      // Holds the response head back until the test sets heads_released, or until the hang timeout
      // passes.
      cv.wait_for(lk, tavu::testing::HUNG_PEER_TIMEOUT, [] { return heads_released; });
      rs.set_content("late", "text/plain");
    });
    // Endless lines, for cancelling.
    tls->Get("/endless", [](const httplib::Request& rq, httplib::Response& rs) {
      note(rq);
      rs.set_chunked_content_provider(
          "text/event-stream",
          [n = 0](size_t, httplib::DataSink& sink) mutable {
            std::string line = "data: {\"n\":" + std::to_string(n++) + "}\n\n";
            return sink.write(line.data(), line.size());
          },
          [](bool) {
            std::lock_guard lk(mu);
            stream_gone = true;
            cv.notify_all();
          });
    });
    // Aborting is the only option here, because no test can run without this server.
    if (!tls->bind_to_port(tavu::testing::NS_V4, 443)) std::abort();
    threads[0] = new std::thread([] { tls->listen_after_bind(); });

    plain = new httplib::Server();
    tavu::testing::allow_slow_peers(*plain);
    // Matches any path, so any request over plain http is counted.
    plain->Get(".*", [](const httplib::Request&, httplib::Response& rs) {
      std::lock_guard lk(mu);
      ++plain_hits;
      rs.set_content("plain", "text/plain");
    });
    if (!plain->bind_to_port(tavu::testing::NS_V4, 80)) std::abort();
    threads[1] = new std::thread([] { plain->listen_after_bind(); });
  }

  // Lifting every gate first lets handler threads still blocked in a wait return, so stop() and
  // join() do not sit out the hang timeout.
  static void TearDownTestSuite() {
    {
      std::lock_guard lk(mu);
      lines_allowed = 1 << 30;
      heads_released = true;
      cv.notify_all();
    }
    tls->stop();
    plain->stop();
    for (auto* t : threads) {
      t->join();
      delete t;
    }
    delete tls;
    delete plain;
    delete pki;
  }

  // The servers outlive each test, so the state they share is reset before every test.
  void SetUp() override {
    std::lock_guard lk(mu);
    seen.clear();
    plain_hits = 0;
    lines_allowed = 0;
    stream_gone = false;
    heads_released = false;
  }

  // Each client gets the test resolver, the suite CA file and an empty ProxyMatcher.
  http::ClientOptions options() {
    http::ClientOptions o;
    o.resolver = std::make_shared<TestResolver>();
    o.ca_file = pki->ca();
    o.proxy = http::ProxyMatcher();
    return o;
  }

  std::vector<std::string> requests_seen() {
    std::lock_guard lk(mu);
    return seen;
  }

  // Sets an absolute count rather than adding to it. Callers pass the total number of lines
  // allowed so far.
  void allow_lines(int n) {
    std::lock_guard lk(mu);
    lines_allowed = n;
    cv.notify_all();
  }

  // Waits (bounded, as a hang guard) until the server has seen the stream end.
  bool wait_stream_gone() {
    std::unique_lock lk(mu);
    return cv.wait_for(lk, tavu::testing::HUNG_PEER_TIMEOUT, [] { return stream_gone; });
  }

  Page page{options()};
  Canary canary_https{"127.0.0.1", 443};
  Canary canary_http{"127.0.0.1", 80};
};

// As the page's encodeURIComponent does it.
std::string percent_encode(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || std::strchr("-_.!~*'()", c)) {
      out += static_cast<char>(c);
    } else {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      out += buf;
    }
  }
  return out;
}

bridge::Json request(const std::string& url, const std::string& method = "GET",
                     bridge::Json headers = bridge::Json::array()) {
  return bridge::Json{{"method", method}, {"url", url}, {"headers", std::move(headers)}};
}

// head["headers"] is a list of [name, value] pairs. The first case-insensitive match wins. An
// absent header and an empty value both give "".
std::string header_of(const bridge::Json& head, const std::string& name) {
  for (const auto& h : head["headers"]) {
    std::string k = h[0];
    if (strcasecmp(k.c_str(), name.c_str()) == 0) return h[1];
  }
  return "";
}

// An empty read marks the end of the body. If `reads` is given, it counts the non-empty reads.
Bytes read_all(Page& page, std::uint32_t rid, size_t* reads = nullptr) {
  Bytes all;
  for (;;) {
    Bytes b = page.read(rid);
    if (b.empty()) return all;
    all += b;
    if (reads) ++*reads;
  }
}

TEST_F(FetchNet, SendsTheRequestAndAnswersTheHeadThenTheBody) {
  bridge::Json rid = page.ok(
      "fetch",
      request("https://api.quodrix.ai/hello", "GET",
              bridge::Json::array({bridge::Json::array({"X-Quodrix-Client", "tavu/0.1.61"})})));
  // fetch only records the request and answers with a resource id. Nothing is sent until
  // fetch_send.
  ASSERT_TRUE(rid.is_number_unsigned());
  bridge::Json head = page.ok("fetch_send", {{"rid", rid}});
  EXPECT_EQ(head["status"], 200);
  EXPECT_EQ(head["statusText"], "OK");
  EXPECT_EQ(head["url"], "https://api.quodrix.ai/hello");
  EXPECT_EQ(head["rid"], rid);
  EXPECT_EQ(header_of(head, "X-Echo"), "tavu/0.1.61");
  EXPECT_EQ(header_of(head, "Content-Type"), "application/json");
  EXPECT_EQ(read_all(page, head["rid"]), "{\"ok\":true}");
  // The body is gone once read to its end.
  EXPECT_EQ(page.rejected("fetch_read_body", {{"rid", rid}}), "invalid request id " + rid.dump());
  EXPECT_EQ(page.plugin().open_count(), 0u);

  // An error status is an answer like any other.
  rid = page.ok("fetch", request("https://api.quodrix.ai/missing"));
  head = page.ok("fetch_send", {{"rid", rid}});
  EXPECT_EQ(head["status"], 404);
  EXPECT_EQ(head["statusText"], "Not Found");
  EXPECT_EQ(read_all(page, rid), "{\"detail\":\"yok\"}");
}

TEST_F(FetchNet, OnlyHttpsOnTheApiHostLeavesTheProcess) {
  struct Case {
    std::string url;
    std::string judged;  // the address as parsed, which the message names
  } cases[] = {
      {"http://api.quodrix.ai/hello", "http://api.quodrix.ai/hello"},
      {"https://elsewhere.test/hello", "https://elsewhere.test/hello"},
      {"https://api.quodrix.ai.elsewhere.test/hello",
       "https://api.quodrix.ai.elsewhere.test/hello"},
      {"https://api.quodrix.ai:8443/hello", "https://api.quodrix.ai:8443/hello"},
      {"https://quodrix.ai/hello", "https://quodrix.ai/hello"},
      {"https://user@elsewhere.test/api.quodrix.ai/",
       "https://user@elsewhere.test/api.quodrix.ai/"},
      {"wss://api.quodrix.ai/socket", "wss://api.quodrix.ai/socket"},
      {"https://198.18.0.1/hello", "https://198.18.0.1/hello"},
  };
  for (const auto& c : cases) {
    // Each of these is refused by fetch itself, so none of them ever reaches a server.
    EXPECT_EQ(page.rejected("fetch", request(c.url)),
              "url not allowed by the configured scope: " + c.judged)
        << c.url;
  }
  // The address that is judged is the parsed one: these are the API host.
  for (std::string url : {"https://API.Quodrix.AI/hello", "https://api.quodrix.ai:443/hello",
                          "https://api.quodrix.ai/x/../hello"}) {
    bridge::Json rid = page.ok("fetch", request(url));
    bridge::Json head = page.ok("fetch_send", {{"rid", rid}});
    EXPECT_EQ(head["status"], 200) << url;
    EXPECT_EQ(head["url"], "https://api.quodrix.ai/hello");
    // The head is enough here; cancelling the body frees the resource without reading it.
    page.ok("fetch_cancel_body", {{"rid", rid}});
  }
  // One request for each of the three accepted spellings. The refused URLs added none.
  EXPECT_EQ(requests_seen().size(), 3u);
  EXPECT_EQ(plain_hits, 0);
  EXPECT_EQ(canary_https.hits() + canary_http.hits(), 0);
}

TEST_F(FetchNet, RedirectsAreFollowedOnlyWithinTheScope) {
  // The relative Location /hello is resolved against the request URL and followed, so the final
  // url is the target.
  bridge::Json rid = page.ok("fetch", request("https://api.quodrix.ai/redirect?to=/hello"));
  bridge::Json head = page.ok("fetch_send", {{"rid", rid}});
  EXPECT_EQ(head["status"], 200);
  EXPECT_EQ(head["url"], "https://api.quodrix.ai/hello");
  page.ok("fetch_cancel", {{"rid", rid}});

  for (std::string to : {"https://elsewhere.test/hello", "http://api.quodrix.ai/hello"}) {
    rid = page.ok("fetch", request("https://api.quodrix.ai/redirect?to=" + to));
    // The first request reaches the server, but fetch_send refuses to follow a hop outside the
    // scope. The seen check below shows the target host was never contacted.
    std::string err = page.rejected("fetch_send", {{"rid", rid}});
    EXPECT_NE(err.find("url not allowed by the configured scope: " + to), std::string::npos) << err;
  }
  auto seen = requests_seen();
  EXPECT_EQ(std::count_if(seen.begin(), seen.end(),
                          [](const std::string& s) { return s.starts_with("elsewhere.test"); }),
            0);
  EXPECT_EQ(plain_hits, 0);
}

TEST_F(FetchNet, StreamedLinesReachThePageOneByOne) {
  constexpr int LINES = 25;
  bridge::Json rid =
      page.ok("fetch", request("https://api.quodrix.ai/chat?lines=" + std::to_string(LINES)));
  bridge::Json head = page.ok("fetch_send", {{"rid", rid}});
  ASSERT_EQ(head["status"], 200);
  // The server sends line i only after the page has read line i-1: every
  // read must answer with exactly the line that was just sent.
  for (int i = 0; i < LINES; ++i) {
    allow_lines(i + 1);
    Bytes got = page.read(rid);
    EXPECT_EQ(got, "data: {\"type\":\"token\",\"i\":" + std::to_string(i) + "}\n\n");
  }
  allow_lines(LINES + 1);
  // An empty read after the server's done marks the end and frees the resource.
  EXPECT_EQ(page.read(rid), "");
  EXPECT_EQ(page.plugin().open_count(), 0u);
}

TEST_F(FetchNet, CancellingStopsTheTransfer) {
  // Mid-stream: the server sees its client go away.
  bridge::Json rid = page.ok("fetch", request("https://api.quodrix.ai/endless"));
  page.ok("fetch_send", {{"rid", rid}});
  EXPECT_TRUE(page.read(rid).starts_with("data: {\"n\":0}"));
  EXPECT_TRUE(page.ok("fetch_cancel_body", {{"rid", rid}}).is_null());
  // Shows that the cancel closed the connection on the server side, not only the page's handle.
  EXPECT_TRUE(wait_stream_gone());
  EXPECT_EQ(page.plugin().open_count(), 0u);
  EXPECT_EQ(page.rejected("fetch_read_body", {{"rid", rid}}), "invalid request id " + rid.dump());

  // Before the head: the send fails as cancelled.
  {
    std::lock_guard lk(mu);
    stream_gone = false;
  }
  rid = page.ok("fetch", request("https://api.quodrix.ai/stall-head"));
  // fetch_send blocks until a head arrives, so it runs on another thread while this one cancels.
  std::thread sender([&] {
    bridge::Answer a = page.call("fetch_send", bridge::Json{{"rid", rid}});
    EXPECT_EQ(a.kind, bridge::Answer::Kind::rejection);
    EXPECT_EQ(a.json, "request canceled for url (https://api.quodrix.ai/stall-head)");
  });
  // Cancel once the server has the request; its head is held back until then.
  {
    std::unique_lock lk(mu);
    // Waiting until the server has logged the request makes the cancel hit a request that is in
    // flight.
    cv.wait_for(lk, tavu::testing::HUNG_PEER_TIMEOUT, [] {
      return std::find(seen.begin(), seen.end(), "api.quodrix.ai /stall-head") != seen.end();
    });
  }
  page.ok("fetch_cancel", {{"rid", rid}});
  sender.join();
  {
    std::lock_guard lk(mu);
    // Releasing the head lets the server's handler thread return now instead of after the hang
    // timeout.
    heads_released = true;
    cv.notify_all();
  }
  EXPECT_EQ(page.plugin().open_count(), 0u);
  // Cancelling what is gone is no error.
  EXPECT_TRUE(page.ok("fetch_cancel", {{"rid", rid}}).is_null());
}

TEST_F(FetchNet, LargeBodiesBothWays) {
  // Up: 64 MiB as a raw body, echoed back.
  std::string up = random_bytes(64 << 20, 3);
  bridge::RawBody raw;
  raw.body = up;
  std::string desc =
      request(
          "https://api.quodrix.ai/echo", "POST",
          bridge::Json::array({bridge::Json::array({"Content-Type", "application/octet-stream"})}))
          .dump();
  // The request description travels percent-encoded in REQUEST_HEADER beside the raw body, as a
  // page would send it.
  raw.headers.emplace_back(REQUEST_HEADER, percent_encode(desc));
  bridge::Answer a = page.call("fetch", std::move(raw));
  ASSERT_EQ(a.kind, bridge::Answer::Kind::json) << a.json.dump();
  bridge::Json head = page.ok("fetch_send", {{"rid", a.json}});
  EXPECT_EQ(head["status"], 201);
  EXPECT_EQ(header_of(head, "X-Body-Size"), std::to_string(up.size()));
  EXPECT_EQ(header_of(head, "X-Method"), "POST");
  Bytes echoed = read_all(page, a.json);
  EXPECT_EQ(echoed.size(), up.size());
  // Comparing digests keeps a failure message short instead of dumping 64 MiB.
  EXPECT_TRUE(sha256(echoed) == sha256(up));

  // Down: 100 MiB, in pieces no larger than one read's limit.
  size_t n = 100 << 20;
  bridge::Json rid = page.ok("fetch", request("https://api.quodrix.ai/big?n=" + std::to_string(n)));
  head = page.ok("fetch_send", {{"rid", rid}});
  EXPECT_EQ(header_of(head, "Content-Length"), std::to_string(n));
  Bytes all;
  for (;;) {
    Bytes b = page.read(rid);
    if (b.empty()) break;
    // Each read is capped at MAX_READ_BYTES, so the 100 MiB body arrives over many reads.
    EXPECT_LE(b.size(), MAX_READ_BYTES);
    all += b;
  }
  EXPECT_EQ(all.size(), n);
  EXPECT_TRUE(sha256(all) == sha256(random_bytes(n, 7)));
}

TEST_F(FetchNet, MalformedCallsAreRefused) {
  struct Case {
    bridge::Json args;
    std::string message;
  } cases[] = {
      {bridge::Json{{"method", "GET"}},
       "invalid argument `url` for command `plugin:http|fetch`: command "
       "plugin:http|fetch missing required key url"},
      {request("https://api.quodrix.ai/hello", "GE T"),
       "invalid argument `method` for command `plugin:http|fetch`: invalid HTTP method"},
      {request("https://api.quodrix.ai/hello", "GET",
               bridge::Json::array({bridge::Json::array({"X-A", "b\r\nX-Injected: 1"})})),
       "invalid argument `headers` for command `plugin:http|fetch`: invalid value of header `X-A`"},
      {request("https://api.quodrix.ai/hello", "GET",
               bridge::Json::array({bridge::Json::array({"Bad Name", "x"})})),
       "invalid argument `headers` for command `plugin:http|fetch`: invalid header name `Bad "
       "Name`"},
      {request("https://api.quodrix.ai/hello", "GET", bridge::Json{{"X-A", "b"}}),
       "invalid argument `headers` for command `plugin:http|fetch`: expected a list of name and "
       "value pairs"},
      {request("not a url"),
       "invalid argument `url` for command `plugin:http|fetch`: relative URL without a base"},
  };
  // Every bad description is refused by fetch with a message naming the argument, before any
  // connection is made.
  for (const auto& c : cases) EXPECT_EQ(page.rejected("fetch", c.args), c.message) << c.args.dump();
  // A description beside a raw body is read as named arguments are, nesting limit included.
  bridge::RawBody deep;
  deep.headers.emplace_back(
      REQUEST_HEADER, percent_encode(R"({"url":"https://api.quodrix.ai/hello","x":)" +
                                     std::string(100000, '[') + std::string(100000, ']') + "}"));
  bridge::Answer refused = page.call("fetch", std::move(deep));
  EXPECT_EQ(refused.kind, bridge::Answer::Kind::rejection);
  EXPECT_EQ(refused.json,
            "invalid argument `request` for command `plugin:http|fetch`: malformed request "
            "description");
  // An unknown id and an id of the wrong type give different messages: the first is looked up, the
  // second fails argument parsing.
  EXPECT_EQ(page.rejected("fetch_send", {{"rid", 12345}}), "invalid request id 12345");
  EXPECT_EQ(page.rejected("fetch_send", {{"rid", "1"}}),
            "invalid argument `rid` for command `plugin:http|fetch_send`: invalid type: a string, "
            "expected a resource id");
  bridge::Json rid = page.ok("fetch", request("https://api.quodrix.ai/hello"));
  // Reading before fetch_send is refused; the later cancel frees the unsent request.
  EXPECT_EQ(page.rejected("fetch_read_body", {{"rid", rid}}),
            "request " + rid.dump() + " has no response yet");
  page.ok("fetch_cancel", {{"rid", rid}});
  // Nothing in this test was ever sent, so the server saw no request.
  EXPECT_TRUE(requests_seen().empty());
}

// Through the bridge's invoke handler, the router and the program's own
// rights table: the scope comes from the table, and only "main" may call.
TEST_F(FetchNet, CallsThroughTheRightsTable) {
  // Calls go through the program's own rights table. The global router is cleared at the end so
  // that later tests do not reach this local one.
  Router router(manifest::build_command_rights());
  auto plugin = std::make_shared<FetchPlugin>(page.runtime(), router.resources(), options());
  register_http_fetch_plugin(router, plugin);
  bridge::set_plugin_router(&router);
  auto app = std::make_shared<headless::HeadlessApp>(page.runtime(), manifest::IDENTIFIER);
  auto invoke = [&](const std::string& name, bridge::Json args, bridge::Caller caller) {
    auto sink = std::make_shared<PromiseSink>();
    auto fut = sink->future();
    bridge::CommandCall c;
    c.name = "plugin:http|" + name;
    c.args = std::move(args);
    c.caller = std::move(caller);
    c.app = app;
    c.responder = bridge::Responder(sink);
    // The program dispatcher here declines every name, so only the plugin router can answer.
    bridge::handle_invoke(std::move(c), [](bridge::CommandCall) { return false; });
    // Blocks until the responder has answered.
    return fut.get();
  };
  const bridge::Caller main_page{"main", "main", "tavu://localhost/index.html", true};

  bridge::Answer rid = invoke("fetch", request("https://api.quodrix.ai/hello"), main_page);
  ASSERT_EQ(rid.kind, bridge::Answer::Kind::json) << rid.json.dump();
  bridge::Answer head = invoke("fetch_send", {{"rid", rid.json}}, main_page);
  ASSERT_EQ(head.kind, bridge::Answer::Kind::json) << head.json.dump();
  EXPECT_EQ(head.json["status"], 200);
  bridge::Answer body = invoke("fetch_read_body", {{"rid", rid.json}}, main_page);
  EXPECT_EQ(body.bytes, "{\"ok\":true}");
  body = invoke("fetch_read_body", {{"rid", rid.json}}, main_page);
  EXPECT_EQ(body.kind, bridge::Answer::Kind::bytes);
  // Once the body is used up, a further read answers with empty bytes rather than a rejection.
  EXPECT_EQ(body.bytes, "");

  bridge::Answer other = invoke("fetch", request("https://elsewhere.test/hello"), main_page);
  EXPECT_EQ(other.json, "url not allowed by the configured scope: https://elsewhere.test/hello");
  other = invoke("fetch", request("http://api.quodrix.ai/hello"), main_page);
  EXPECT_EQ(other.json, "url not allowed by the configured scope: http://api.quodrix.ai/hello");

  // The viewer window and outside pages get nothing.
  for (const bridge::Caller& c :
       {bridge::Caller{"kaynak", "kaynak", "https://karararama.test/", false},
        bridge::Caller{"main", "main", "https://elsewhere.test/", false}}) {
    bridge::Answer refused = invoke("fetch", request("https://api.quodrix.ai/hello"), c);
    EXPECT_EQ(refused.kind, bridge::Answer::Kind::rejection);
    EXPECT_NE(refused.json.get<std::string>().find("not allowed"), std::string::npos)
        << refused.json;
  }
  auto seen = requests_seen();
  // Only the first main-page fetch reached the server. Refused scopes and callers made no request.
  EXPECT_EQ(seen, std::vector<std::string>{"api.quodrix.ai /hello"});
  EXPECT_EQ(plain_hits, 0);
  EXPECT_EQ(plugin->open_count(), 0u);
  bridge::set_plugin_router(nullptr);
}

}  // namespace
}  // namespace tavu::plugins::http_fetch

int main(int argc, char** argv) {
  // The private network is entered before gtest starts. If that fails, the run exits with 1.
  if (!tavu::testing::enter_private_network()) return 1;
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
