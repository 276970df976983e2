/*
 * Drives the HTTP client against a local TestServer whose handlers are installed in SetUp, and in
 * one test against a RawServer that sends hand-written responses. Each request goes through fetch,
 * run to completion on the shared runtime by run_task, which records the head and then reads the
 * body chunk by chunk into a Got. The stall handlers block on the fixture's mutex and condition
 * variable until release() or TearDown, which lets the timeout and cancel tests hold a response
 * open; those tests call release() afterwards so the handler returns.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "framework/http/client.hpp"
#include "tests/support/raw_server.hpp"
#include "tests/support/tasks.hpp"
#include "tests/support/test_server.hpp"

namespace tavu::http {
namespace {

using tavu::testing::RawServer;
using tavu::testing::run_task;
using tavu::testing::TestServer;

class HttpClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    srv.http().Get("/hello", [](const httplib::Request& rq, httplib::Response& rs) {
      rs.set_header("X-Seen-UA",
                    rq.has_header("User-Agent") ? rq.get_header_value("User-Agent") : "<none>");
      rs.set_header("X-Seen-Cookie", rq.get_header_value("Cookie"));
      rs.set_header("X-Seen-Referer", rq.get_header_value("Referer"));
      rs.set_content("hello world", "text/plain");
    });
    // Each hop n answers 302 to /chain/n-1 and sets cookie hopn, so /chain/3 takes three redirects
    // and /chain/0 reports every cookie it received.
    srv.http().Get(R"(/chain/(\d+))", [](const httplib::Request& rq, httplib::Response& rs) {
      int n = std::stoi(rq.matches[1]);
      if (n > 0) {
        rs.status = 302;
        rs.set_header("Location", "/chain/" + std::to_string(n - 1));
        rs.set_header("Set-Cookie", "hop" + std::to_string(n) + "=1; Path=/");
      } else {
        rs.set_content("end cookies=" + rq.get_header_value("Cookie"), "text/plain");
      }
    });
    srv.http().Get("/nolocation",
                   [](const httplib::Request&, httplib::Response& rs) { rs.status = 302; });
    // POST answers 303 to /echo, and GET /echo reports its method and body, so the test sees
    // whether the redirect kept either.
    srv.http().Post("/post", [](const httplib::Request& rq, httplib::Response& rs) {
      rs.status = 303;
      rs.set_header("Location", "/echo");
    });
    srv.http().Get("/echo", [](const httplib::Request& rq, httplib::Response& rs) {
      rs.set_content(rq.method + " " + rq.body, "text/plain");
    });
    // The Content-Type value comes out empty when the request sent none.
    srv.http().Put("/echo", [](const httplib::Request& rq, httplib::Response& rs) {
      rs.set_content(rq.method + " " + rq.body + " " + rq.get_header_value("Content-Type"),
                     "text/plain");
    });
    // A 20 MiB body where every 4096th byte is a letter cycling through a to z, so a lost or
    // misplaced block shows up at a known offset.
    srv.http().Get("/big", [](const httplib::Request&, httplib::Response& rs) {
      std::string body(20 << 20, 'x');
      for (size_t i = 0; i < body.size(); i += 4096)
        body[i] = static_cast<char>('a' + (i / 4096) % 26);
      rs.set_content(body, "application/octet-stream");
    });
    srv.http().Get("/stall-head", [this](const httplib::Request&, httplib::Response& rs) {
      wait_release();
      rs.set_content("late", "text/plain");
    });
    srv.http().Get("/stall-body", [this](const httplib::Request&, httplib::Response& rs) {
      // The first call, at offset 0, sends "first"; the next call waits for release, so the head
      // and five body bytes arrive and then the body stalls.
      rs.set_chunked_content_provider("text/plain", [this](size_t off, httplib::DataSink& sink) {
        if (off == 0) {
          sink.write("first", 5);
          return true;
        }
        wait_release();
        sink.done();
        return true;
      });
    });
    srv.start();
  }
  // closing is set under the lock before notifying, so every stalled handler wakes and returns and
  // srv.stop() can finish.
  void TearDown() override {
    {
      std::lock_guard lk(mu);
      closing = true;
    }
    cv.notify_all();
    srv.stop();
  }
  // A stalled handler waits for the next release(), so that a test can free
  // the stalls of one attempt and stall again in the next.
  void wait_release() {
    // The count is taken at entry: only a release() made after the wait began, or closing, ends
    // it, and the predicate guards against spurious wake-ups.
    std::unique_lock lk(mu);
    int at = releases;
    cv.wait(lk, [&] { return releases > at || closing; });
  }
  void release() {
    std::lock_guard lk(mu);
    ++releases;
    cv.notify_all();
  }

  std::shared_ptr<Client> client(ClientOptions o = {}) {
    // Options without a proxy get a default-constructed ProxyMatcher before the build.
    if (!o.proxy) o.proxy = ProxyMatcher();
    auto c = Client::build(std::move(o), rt);
    EXPECT_TRUE(c.ok());
    return c.value();
  }

  runtime::Runtime& rt = tavu::testing::shared_runtime();
  TestServer srv;
  std::mutex mu;
  std::condition_variable cv;
  int releases = 0;
  bool closing = false;
};

// status stays 0 when send failed before any head, which later tests use to tell "no head" from
// "head, then a body error".
struct Got {
  int status = 0;
  std::string reason, body, url;
  std::optional<std::uint64_t> length;
  Headers headers;
  std::optional<HttpError> error;
  // Case-insensitive lookup returning the first match; an absent header and an empty value both
  // give "".
  std::string header(std::string_view n) const {
    for (auto& [k, v] : headers)
      if (strcasecmp(k.c_str(), std::string(n).c_str()) == 0) return v;
    return "";
  }
};

// On send failure only error is set. Otherwise chunks are read until an empty chunk ends the body
// or an error stops it; bytes read before the error stay in body, which the timeout test relies
// on.
runtime::Task<Got> fetch(std::shared_ptr<Client> c, Request rq) {
  Got g;
  auto r = co_await c->send(std::move(rq));
  if (!r) {
    g.error = r.error();
    co_return g;
  }
  g.status = r->status();
  g.reason = std::string(r->reason());
  g.url = r->url().href();
  g.length = r->content_length();
  g.headers = r->headers();
  for (;;) {
    auto chunk = co_await r->body().next_chunk();
    if (!chunk) {
      g.error = chunk.error();
      break;
    }
    if (!chunk.value()) break;
    g.body += *chunk.value();
  }
  co_return g;
}

TEST_F(HttpClientTest, GetAnswersHeadThenBody) {
  auto g = run_task(rt, fetch(client(), Request::get(srv.base() + "/hello")));
  ASSERT_FALSE(g.error) << g.error->description();
  EXPECT_EQ(g.status, 200);
  EXPECT_EQ(g.reason, "OK");
  EXPECT_EQ(g.body, "hello world");
  // 11 is the length of "hello world".
  EXPECT_EQ(g.length, 11u);
  EXPECT_EQ(g.url, srv.base() + "/hello");
  EXPECT_EQ(g.header("content-type"), "text/plain");
  // No User-Agent unless one is configured.
  EXPECT_EQ(g.header("x-seen-ua"), "<none>");

  ClientOptions o;
  o.user_agent = "Agent/1.0";
  auto g2 = run_task(rt, fetch(client(std::move(o)), Request::get(srv.base() + "/hello")));
  EXPECT_EQ(g2.header("x-seen-ua"), "Agent/1.0");
}

TEST_F(HttpClientTest, RedirectsFollowUnderPolicyWithChainAndCookies) {
  std::vector<std::size_t> seen_chain;
  std::vector<std::string> seen_next;
  ClientOptions o;
  o.cookie_store = true;
  // previous.size() is recorded per attempt; for /chain/3 it is 1, 2, 3, so the first attempt
  // already lists the starting URL, and its next is /chain/2.
  o.redirect_policy = [&](const RedirectAttempt& a) {
    seen_chain.push_back(a.previous.size());
    seen_next.push_back(a.next.href());
    EXPECT_EQ(a.status, 302);
    return RedirectAction::follow();
  };
  auto c = client(std::move(o));
  auto g = run_task(rt, fetch(c, Request::get(srv.base() + "/chain/3")));
  ASSERT_FALSE(g.error) << g.error->description();
  EXPECT_EQ(g.status, 200);
  EXPECT_EQ(g.url, srv.base() + "/chain/0");
  EXPECT_EQ(seen_chain, (std::vector<std::size_t>{1, 2, 3}));
  EXPECT_EQ(seen_next.front(), srv.base() + "/chain/2");
  // Every cookie set along the way comes back on the last hop...
  for (auto c : {"hop3=1", "hop2=1", "hop1=1"})
    EXPECT_NE(g.body.find(c), std::string::npos) << g.body;
  // ...and on later requests of the same client, but not of another client.
  auto again = run_task(rt, fetch(c, Request::get(srv.base() + "/hello")));
  // Cookies persist in the client that received them, not in a new client.
  EXPECT_NE(again.header("x-seen-cookie").find("hop3=1"), std::string::npos);
  auto other = run_task(rt, fetch(client(), Request::get(srv.base() + "/hello")));
  EXPECT_EQ(other.header("x-seen-cookie"), "");
}

TEST_F(HttpClientTest, RedirectRefusedOrNotFollowed) {
  ClientOptions o;
  // For /chain/5 the first redirect (previous size 1) is followed and the second, from /chain/4,
  // is refused, which is why the error names /chain/4.
  o.redirect_policy = [](const RedirectAttempt& a) {
    return a.previous.size() >= 2 ? RedirectAction::refuse("stop here") : RedirectAction::follow();
  };
  auto g = run_task(rt, fetch(client(std::move(o)), Request::get(srv.base() + "/chain/5")));
  ASSERT_TRUE(g.error);
  EXPECT_EQ(g.error->kind, HttpError::Kind::redirect);
  EXPECT_EQ(g.error->cause, "stop here");
  EXPECT_EQ(g.error->description(),
            "error following redirect for url (" + srv.base() + "/chain/4)");

  // No policy: the redirect is the answer.
  auto plain = run_task(rt, fetch(client(), Request::get(srv.base() + "/chain/1")));
  EXPECT_EQ(plain.status, 302);
  EXPECT_EQ(plain.reason, "Found");
  // A redirect status without Location is answered as it is, even with a policy.
  ClientOptions follow_all;
  follow_all.redirect_policy = [](const RedirectAttempt&) { return RedirectAction::follow(); };
  auto noloc =
      run_task(rt, fetch(client(std::move(follow_all)), Request::get(srv.base() + "/nolocation")));
  EXPECT_EQ(noloc.status, 302);
}

TEST_F(HttpClientTest, MethodsAndBodies) {
  ClientOptions o;
  o.redirect_policy = [](const RedirectAttempt&) { return RedirectAction::follow(); };
  auto c = client(std::move(o));
  Request post = Request::get(srv.base() + "/post");
  post.method = "POST";
  post.body = "payload";
  post.headers.push_back({"Content-Type", "text/plain"});
  auto g = run_task(rt, fetch(c, std::move(post)));
  // The empty body after "GET " shows the 303 dropped the payload along with the method.
  EXPECT_EQ(g.body, "GET ");  // 303 turns into a GET without the body

  Request put = Request::get(srv.base() + "/echo");
  put.method = "PUT";
  put.body = "abc";
  auto p = run_task(rt, fetch(c, std::move(put)));
  // The trailing space is the empty Content-Type value echoed by the server.
  EXPECT_EQ(p.body, "PUT abc ");  // no content type made up

  Request bad = Request::get(srv.base() + "/echo");
  // A header value holding CR LF fails as a builder error that still names the URL.
  bad.headers.push_back({"X-Bad", "a\r\nInjected: 1"});
  auto b = run_task(rt, fetch(c, std::move(bad)));
  ASSERT_TRUE(b.error);
  EXPECT_EQ(b.error->description(), "builder error for url (" + srv.base() + "/echo)");

  // A text that does not parse as a URL gives a builder error without a URL.
  auto u = run_task(rt, fetch(c, Request::get("not a url")));
  ASSERT_TRUE(u.error);
  EXPECT_EQ(u.error->description(), "builder error");
}

TEST_F(HttpClientTest, ResolverAnswersAreTheOnlyAddresses) {
  // Answers the same result on every call and records how often it was asked and for which host.
  struct Fixed : Resolver {
    Result<Addresses> answer;
    std::atomic<int> calls{0};
    std::string asked;
    explicit Fixed(Result<Addresses> a) : answer(std::move(a)) {}
    runtime::Task<Result<Addresses>> resolve(std::string host) override {
      ++calls;
      asked = host;
      co_return answer;
    }
  };
  // A name that no DNS knows: reaching the server proves no other lookup ran.
  std::string url = "http://no-such-host.invalid:" + std::to_string(srv.port()) + "/hello";
  auto good = std::make_shared<Fixed>(Addresses{IpAddress::v4(127, 0, 0, 1)});
  ClientOptions o;
  o.resolver = good;
  auto g = run_task(rt, fetch(client(std::move(o)), Request::get(url)));
  ASSERT_FALSE(g.error) << g.error->description() << " / " << g.error->cause;
  EXPECT_EQ(g.body, "hello world");
  EXPECT_EQ(good->calls, 1);
  // The resolver is asked for the host alone, without the port.
  EXPECT_EQ(good->asked, "no-such-host.invalid");

  auto refusing = std::make_shared<Fixed>(fail("not this one"));
  ClientOptions o2;
  o2.resolver = refusing;
  auto r = run_task(rt, fetch(client(std::move(o2)), Request::get(url)));
  ASSERT_TRUE(r.error);
  // The resolver's failure text arrives as the error's cause.
  EXPECT_EQ(r.error->cause, "not this one");
  EXPECT_EQ(r.error->description(), "error sending request for url (" + url + ")");

  // IP hosts skip the resolver.
  auto unused = std::make_shared<Fixed>(fail("must not be asked"));
  ClientOptions o3;
  o3.resolver = unused;
  auto ip = run_task(rt, fetch(client(std::move(o3)), Request::get(srv.base() + "/hello")));
  EXPECT_FALSE(ip.error);
  EXPECT_EQ(unused->calls, 0);

  // The connection goes to the resolver's answer, not to where the name
  // might lead otherwise: nothing listens on 127.0.0.2.
  auto elsewhere = std::make_shared<Fixed>(Addresses{IpAddress::v4(127, 0, 0, 2)});
  ClientOptions o4;
  o4.resolver = elsewhere;
  auto miss = run_task(rt, fetch(client(std::move(o4)), Request::get(url)));
  EXPECT_TRUE(miss.error);
}

TEST_F(HttpClientTest, TotalTimeoutCoversHeadAndBody) {
  // timeout is a total budget covering both the head and the body.
  auto with_timeout = [this](std::chrono::milliseconds t) {
    ClientOptions o;
    o.timeout = t;
    return client(std::move(o));
  };
  auto head = run_task(rt, fetch(with_timeout(std::chrono::milliseconds(300)),
                                 Request::get(srv.base() + "/stall-head")));
  ASSERT_TRUE(head.error);
  EXPECT_TRUE(head.error->timed_out);
  EXPECT_EQ(head.error->description(),
            "error sending request for url (" + srv.base() + "/stall-head)");
  // Frees the handler still stalled from the head case.
  release();

  // The body cases need the head in before the budget runs out, which a busy
  // machine can delay: the budget doubles until the head makes it.
  auto budget = std::chrono::milliseconds(300);
  // Calls attempt with a budget starting at 300 ms and doubling (300, 600, 1200 ...); attempt
  // returns {head arrived, result}. Each attempt is followed by release() so its stalled handler
  // ends. budget is captured by reference, so the second use starts from the budget the first one
  // reached; past two minutes the last result is returned anyway.
  auto until_head_arrives = [&](auto attempt) {
    for (;; budget *= 2) {
      auto out = attempt(with_timeout(budget));
      release();
      if (out.first || budget > std::chrono::minutes(2)) return out.second;
    }
  };
  const std::string stall_body = srv.base() + "/stall-body";
  Got body = until_head_arrives([&](std::shared_ptr<Client> c) {
    Got g = run_task(rt, fetch(c, Request::get(stall_body)));
    // A nonzero status means the head made it in time.
    return std::pair{g.status != 0, g};
  });
  EXPECT_EQ(body.status, 200);
  EXPECT_EQ(body.body, "first");
  ASSERT_TRUE(body.error);
  EXPECT_TRUE(body.error->timed_out);
  EXPECT_EQ(body.error->description(), "request or response body error");

  std::string whole = until_head_arrives([&](std::shared_ptr<Client> c) {
    auto w =
        run_task(rt, [](std::shared_ptr<Client> c, std::string u) -> runtime::Task<std::string> {
          auto r = co_await c->send(Request::get(u));
          if (!r) co_return "head failed";
          // read_all under the same total budget; a timeout there surfaces as a body decoding
          // error.
          auto w = co_await r->read_all(1000);
          co_return w ? std::string("ok") : w.error().description();
        }(c, stall_body));
    return std::pair{w != "head failed", w};
  });
  EXPECT_EQ(whole, "error decoding response body");
}

TEST_F(HttpClientTest, LargeBodyStreamsWholeAndReadAllHonoursLimit) {
  auto c = client();
  auto g = run_task(rt, fetch(c, Request::get(srv.base() + "/big")));
  ASSERT_FALSE(g.error);
  ASSERT_EQ(g.body.size(), 20u << 20);
  for (size_t i = 0; i < g.body.size(); i += 4096)
    ASSERT_EQ(g.body[i], static_cast<char>('a' + (i / 4096) % 26)) << i;

  // Assumes send succeeds and read_all returns a value.
  auto read = [](std::shared_ptr<Client> c, std::string u,
                 std::uint64_t limit) -> runtime::Task<WholeBody> {
    auto r = co_await c->send(Request::get(u));
    auto w = co_await r->read_all(limit);
    co_return std::move(w).value();
  };
  // A limit equal to the 20 MiB size is not exceeded; one byte less sets over_limit and returns no
  // bytes at all.
  auto exact = run_task(rt, read(c, srv.base() + "/big", 20u << 20));
  EXPECT_FALSE(exact.over_limit);
  EXPECT_EQ(exact.bytes, g.body);
  auto over = run_task(rt, read(c, srv.base() + "/big", (20u << 20) - 1));
  EXPECT_TRUE(over.over_limit);
  EXPECT_TRUE(over.bytes.empty());
}

TEST_F(HttpClientTest, CancelEndsAWaitingRequest) {
  auto c = client();
  auto cancel = CancelSource::make();
  Request rq = Request::get(srv.base() + "/stall-head");
  rq.cancel = cancel;
  // The cancel fires from another thread 100 ms in, while /stall-head holds the head back;
  // release() afterwards frees the handler.
  std::thread canceller([cancel] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    cancel->cancel();
  });
  auto g = run_task(rt, fetch(c, std::move(rq)));
  canceller.join();
  ASSERT_TRUE(g.error);
  EXPECT_EQ(g.error->kind, HttpError::Kind::canceled);
  release();
}

// curl keeps the last Content-Length, and reads to the close past one too
// large for it: each of these once arrived as a complete body of the wrong
// length.
TEST(HttpBodyLength, OneAgreedNumberOrTheResponseFails) {
  runtime::Runtime& rt = tavu::testing::shared_runtime();
  ClientOptions o;
  o.proxy = ProxyMatcher();
  auto client = Client::build(std::move(o), rt).value();
  RawServer raw;
  const std::string conflicting = "Content-Length: 100\r\nContent-Length: 50\r\n";
  const std::string conflicts = "refused: conflicting Content-Length values in the response";
  const std::string invalid = "refused: invalid Content-Length in the response";
  struct Case {
    const char* why;
    std::string head;  // after the status line
    std::size_t body;  // bytes sent before the close
    std::string outcome;
    std::string status = "200 OK";
    std::string method = "GET";
  };
  // Lengths from 2^63 upward are refused as invalid, and differing values conflict whether they
  // come as two fields or as a list in one.
  const Case cases[] = {
      {"one value", "Content-Length: 100\r\n", 100, "200 body 100 length 100"},
      {"equal duplicates", "Content-Length: 100\r\nContent-Length: 100\r\n", 100,
       "200 body 100 length 100"},
      {"equal values in one field", "Content-Length: 100, 100\r\n", 100, "200 body 100 length 100"},
      {"differing duplicates", conflicting, 100, conflicts},
      {"differing duplicates, the smaller first", "Content-Length: 50\r\nContent-Length: 100\r\n",
       100, conflicts},
      {"differing values in one field", "Content-Length: 100, 50\r\n", 100, conflicts},
      {"above 2^64", "Content-Length: 18446744073709551617\r\n", 100, invalid},
      {"above 2^63", "Content-Length: 9999999999999999999\r\n", 100, invalid},
      {"2^63", "Content-Length: 9223372036854775808\r\n", 100, invalid},
      {"not a number", "Content-Length: 100abc\r\n", 100, invalid},
      {"a sign", "Content-Length: +100\r\n", 100, invalid},
      {"an empty list item", "Content-Length: 100,\r\n", 100, invalid},
      {"a space before the colon", "Content-Length : 50\r\n", 100, invalid},
      {"shorter than announced", "Content-Length: 100\r\n", 50,
       "200 body 50 length 100 then request or response body error"},
      // No body follows these heads, whatever length they name.
      {"a HEAD request", conflicting, 0, "200 body 0 length none", "200 OK", "HEAD"},
      {"204", conflicting, 0, "204 body 0 length none", "204 No Content"},
      {"304", "Content-Length: x\r\n", 0, "304 body 0 length none", "304 Not Modified"},
      // Transfer-Encoding overrides Content-Length.
      {"chunked", "Transfer-Encoding: chunked\r\n" + conflicting, 3, "200 body 3 length none"},
  };
  for (const auto& c : cases) {
    // &c - cases is the case's index, so each case gets its own path on the raw server.
    std::string path = "/" + std::to_string(&c - cases);
    // The chunked case sends one 3-byte chunk "abc" and the terminating zero chunk; the others
    // send c.body bytes of 'x' and then close.
    std::string body = c.head.find("chunked") != std::string::npos ? "3\r\nabc\r\n0\r\n\r\n"
                                                                   : std::string(c.body, 'x');
    // A HEAD answer carries no body bytes even though its head names a length.
    raw.answer(path, "HTTP/1.1 " + c.status + "\r\n" + c.head + "Connection: close\r\n\r\n" +
                         (c.method == "HEAD" ? "" : body));
    Request rq = Request::get(raw.base() + path);
    rq.method = c.method;
    Got g = run_task(rt, fetch(client, std::move(rq)));
    std::string outcome;
    // Status 0 means the response was refused before a head was handed over; the cause is folded
    // into the outcome after "refused: ".
    if (g.status == 0) {
      ASSERT_TRUE(g.error) << c.why;
      EXPECT_EQ(g.error->kind, HttpError::Kind::request) << c.why;
      EXPECT_EQ(g.error->description(), "error sending request for url (" + raw.base() + path + ")")
          << c.why;
      outcome = "refused: " + g.error->cause;
    } else {
      // For example "200 body 50 length 100 then request or response body error" when the close
      // comes before the announced length.
      outcome = std::to_string(g.status) + " body " + std::to_string(g.body.size()) + " length " +
                (g.length ? std::to_string(*g.length) : "none");
      if (g.error) outcome += " then " + g.error->description();
    }
    EXPECT_EQ(outcome, c.outcome) << c.why;
  }
}

TEST(HttpStatusText, ReasonPhrases) {
  EXPECT_EQ(status_line(302), "302 Found");
  EXPECT_EQ(status_line(404), "404 Not Found");
  EXPECT_EQ(status_line(418), "418 I'm a teapot");
  // A code with no known reason gets the placeholder text.
  EXPECT_EQ(status_line(599), "599 <unknown status code>");
  EXPECT_EQ(reason_phrase(200), "OK");
}

}  // namespace
}  // namespace tavu::http
