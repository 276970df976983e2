// What a request carries across redirects, against servers inside a private
// network namespace: the caller's credentials reach the origin that was asked
// and no other, a Location cannot bring credentials of its own, and a redirect
// that turns the request into a GET leaves the body and its headers behind.
#include <gtest/gtest.h>

#include <mutex>
#include <optional>

#include "framework/http/client.hpp"
#include "tests/support/netns.hpp"
#include "tests/support/pki.hpp"
#include "tests/support/tasks.hpp"
#include "tests/support/test_server.hpp"

namespace tavu::http {
namespace {

using tavu::testing::NS_V4;
using tavu::testing::run_task;
using tavu::testing::TestPki;
using tavu::testing::TestServer;

// a.test and b.test are two hosts on the same address and port.
class NamesResolver final : public Resolver {
 public:
  runtime::Task<Result<Addresses>> resolve(std::string host) override {
    if (host == "a.test" || host == "b.test") co_return Addresses{*IpAddress::parse(NS_V4)};
    co_return fail("unknown host " + host);
  }
};

std::string encode(std::string_view s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '.' || c == '-' || c == '_') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

struct Seen {
  std::string where;  // "Host path"
  std::string authorization, proxy_authorization, cookie;
  bool operator==(const Seen&) const = default;
};

std::ostream& operator<<(std::ostream& o, const Seen& s) {
  return o << "{" << s.where << " | " << s.authorization << " | " << s.proxy_authorization << " | "
           << s.cookie << "}";
}

class RedirectCredentials : public ::testing::Test {
 protected:
  static inline TestPki* pki = nullptr;

  static void SetUpTestSuite() { pki = new TestPki("DNS:a.test,DNS:b.test"); }
  static void TearDownTestSuite() {
    delete pki;
    pki = nullptr;
  }

  template <class Server>
  void serve(Server& s) {
    // /to?u=X answers 302 to X and sets a cookie of the store for its host.
    s.Get("/to", [this](const httplib::Request& rq, httplib::Response& rs) {
      note(rq);
      rs.status = 302;
      rs.set_header("Location", rq.get_param_value("u"));
      rs.set_header("Set-Cookie", "store=1; Path=/");
    });
    s.Get("/end", [this](const httplib::Request& rq, httplib::Response& rs) {
      note(rq);
      rs.set_content("end", "text/plain");
    });
    // /send?status=N answers N to /landed, whatever the method.
    auto send = [](const httplib::Request& rq, httplib::Response& rs) {
      rs.status = std::stoi(rq.get_param_value("status"));
      rs.set_header("Location", "/landed");
    };
    s.Post("/send", send);
    s.Put("/send", send);
    auto landed = [this](const httplib::Request& rq, httplib::Response& rs) {
      std::lock_guard lk(mu);
      arrived = Arrived{rq.method,
                        rq.body,
                        rq.get_header_value("Content-Encoding"),
                        rq.get_header_value("Content-Language"),
                        rq.get_header_value("Content-Location"),
                        rq.get_header_value("Content-Type"),
                        rq.get_header_value("Content-Length")};
      rs.set_content("landed", "text/plain");
    };
    s.Get("/landed", landed);
    s.Post("/landed", landed);
    s.Put("/landed", landed);
  }

  void SetUp() override {
    serve(main.http());
    serve(other_port.http());
    serve(tls.http());
    main.start();
    other_port.start();
    tls.start();
  }

  void note(const httplib::Request& rq) {
    std::lock_guard lk(mu);
    // Every Cookie line: the caller's header and the store's cookies may come apart.
    std::string cookies;
    for (std::size_t i = 0; i < rq.get_header_value_count("Cookie"); ++i) {
      if (i) cookies += " + ";
      cookies += rq.get_header_value("Cookie", i);
    }
    seen.push_back({rq.get_header_value("Host") + " " + rq.path,
                    rq.get_header_value("Authorization"),
                    rq.get_header_value("Proxy-Authorization"), cookies});
  }

  // Sends with a client that follows every redirect.
  HttpResult<Response> send(Request rq) {
    {
      std::lock_guard lk(mu);
      seen.clear();
      arrived.reset();
    }
    ClientOptions o;
    o.resolver = std::make_shared<NamesResolver>();
    o.redirect_policy = [](const RedirectAttempt&) { return RedirectAction::follow(); };
    o.cookie_store = true;
    o.proxy = ProxyMatcher();
    o.ca_file = pki->ca();
    auto client = Client::build(o, rt).value();
    return run_task(rt, client->send(std::move(rq)));
  }

  // GET with the caller's credentials; answers what the servers saw.
  std::vector<Seen> get(const std::string& url) {
    Request rq = Request::get(url);
    rq.headers = {{"Authorization", "Bearer secret"},
                  {"Proxy-Authorization", "Basic cHJveHk="},
                  {"Cookie", "c=caller"}};
    auto resp = send(std::move(rq));
    EXPECT_TRUE(resp.ok()) << url << ": " << (resp.ok() ? "" : resp.error().description());
    if (resp.ok()) {
      EXPECT_EQ(resp->status(), 200) << url;
    }
    std::lock_guard lk(mu);
    return seen;
  }

  std::string a(int port) { return "a.test:" + std::to_string(port); }

  runtime::Runtime& rt = tavu::testing::shared_runtime();
  TestServer main{NS_V4};
  TestServer other_port{NS_V4};
  TestServer tls{NS_V4, pki->cert(), pki->key()};
  struct Arrived {
    std::string method, body, encoding, language, location, type, length;
    bool operator==(const Arrived&) const = default;
  };
  friend std::ostream& operator<<(std::ostream& o, const Arrived& a) {
    return o << "{" << a.method << " '" << a.body << "' | " << a.encoding << " | " << a.language
             << " | " << a.location << " | " << a.type << " | " << a.length << "}";
  }

  std::mutex mu;
  std::vector<Seen> seen;
  std::optional<Arrived> arrived;  // what reached /landed
};

TEST_F(RedirectCredentials, ReachTheFirstOriginAndNeverAnother) {
  const std::string A = a(main.port());
  const Seen first{A + " /to", "Bearer secret", "Basic cHJveHk=", "c=caller"};
  struct Case {
    const char* why;
    std::string to;
    Seen last;
  };
  const Case cases[] = {
      {"another host, same address and port",
       "http://b.test:" + std::to_string(main.port()) + "/end",
       {"b.test:" + std::to_string(main.port()) + " /end", "", "", ""}},
      // Cookies of the store go by host alone, whatever the port or scheme.
      {"another port",
       "http://" + a(other_port.port()) + "/end",
       {a(other_port.port()) + " /end", "", "", "store=1"}},
      {"another scheme",
       "https://" + a(tls.port()) + "/end",
       {a(tls.port()) + " /end", "", "", "store=1"}},
  };
  for (const auto& c : cases) {
    auto got = get("http://" + A + "/to?u=" + encode(c.to));
    EXPECT_EQ(got, (std::vector<Seen>{first, c.last})) << c.why;
  }
}

TEST_F(RedirectCredentials, SameOriginHopsKeepThem) {
  const std::string A = a(main.port());
  // Relative, and absolute with the default-less port written out: one origin.
  for (const std::string& to : {std::string("/end"), "http://" + A + "/end",
                                "HTTP://A.TEST:" + std::to_string(main.port()) + "/end"}) {
    auto got = get("http://" + A + "/to?u=" + encode(to));
    ASSERT_EQ(got.size(), 2u) << to;
    EXPECT_EQ(got[1].authorization, "Bearer secret") << to;
    EXPECT_EQ(got[1].proxy_authorization, "Basic cHJveHk=") << to;
    // The caller's cookie and the store's cookie of this host, both.
    EXPECT_NE(got[1].cookie.find("c=caller"), std::string::npos) << got[1].cookie;
    EXPECT_NE(got[1].cookie.find("store=1"), std::string::npos) << got[1].cookie;
  }
}

TEST_F(RedirectCredentials, OnceDroppedTheyStayDroppedAndStoreCookiesFollowTheirHost) {
  const std::string A = a(main.port());
  const std::string B = "b.test:" + std::to_string(main.port());
  // a -> b -> a: back at a, the caller's headers are gone; a's store cookie
  // (set on the first hop) comes back, b's never reached a.
  std::string back = "http://" + A + "/end";
  std::string via_b = "http://" + B + "/to?u=" + encode(back);
  auto got = get("http://" + A + "/to?u=" + encode(via_b));
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], (Seen{A + " /to", "Bearer secret", "Basic cHJveHk=", "c=caller"}));
  EXPECT_EQ(got[1], (Seen{B + " /to", "", "", ""}));
  EXPECT_EQ(got[2], (Seen{A + " /end", "", "", "store=1"}));
}

TEST_F(RedirectCredentials, ALocationCannotBringItsOwn) {
  const std::string A = a(main.port());
  const std::string port = std::to_string(main.port());
  // Without the refusal curl sends "Authorization: Basic dTpw" to the named host.
  for (const std::string& to : {"http://u:p@b.test:" + port + "/end",
                                "//u:p@b.test:" + port + "/end", "http://u@b.test:" + port + "/end",
                                "http://:p@b.test:" + port + "/end", "http://u:p@" + A + "/end"}) {
    const std::string from = "http://" + A + "/to?u=" + encode(to);
    auto resp = send(Request::get(from));
    ASSERT_FALSE(resp.ok()) << to;
    EXPECT_EQ(resp.error().kind, HttpError::Kind::redirect) << to;
    EXPECT_EQ(resp.error().cause, "the redirect address carries credentials") << to;
    EXPECT_EQ(resp.error().description(), "error following redirect for url (" + from + ")") << to;
    std::lock_guard lk(mu);
    EXPECT_EQ(seen, (std::vector<Seen>{{A + " /to", "", "", ""}})) << to;
  }
}

// Credentials written in the requested address are the caller's: curl sends
// them as Authorization, a relative Location inherits them with the host, and
// only their own origin gets them.
TEST_F(RedirectCredentials, TheAddressOwnCredentialsStayWithItsOrigin) {
  const std::string A = a(main.port());
  const std::string B = "b.test:" + std::to_string(main.port());
  const std::string basic = "Basic dTpwdw==";  // u:pw
  const Seen first{A + " /to", basic, "", ""};
  struct Case {
    std::string to;
    std::optional<Seen> last;  // nothing: the redirect is refused
  };
  const Case cases[] = {
      {"/end", Seen{A + " /end", basic, "", "store=1"}},
      {"end", Seen{A + " /end", basic, "", "store=1"}},
      {"http:end", Seen{A + " /end", basic, "", "store=1"}},
      // Another origin, named without credentials: none go there.
      {"http://" + B + "/end", Seen{B + " /end", "", "", ""}},
      {"//" + B + "/end", Seen{B + " /end", "", "", ""}},
      // A Location that writes credentials, even the same ones, is refused.
      {"http://u:pw@" + A + "/end", std::nullopt},
      {"//u:pw@" + A + "/end", std::nullopt},
      {"http://x:y@" + A + "/end", std::nullopt},
      {"http://u:pw@" + B + "/end", std::nullopt},
  };
  for (const auto& c : cases) {
    const std::string from = "http://u:pw@" + A + "/to?u=" + encode(c.to);
    auto resp = send(Request::get(from));
    std::lock_guard lk(mu);
    if (c.last) {
      ASSERT_TRUE(resp.ok()) << c.to << ": " << resp.error().cause;
      EXPECT_EQ(resp->status(), 200) << c.to;
      EXPECT_EQ(seen, (std::vector<Seen>{first, *c.last})) << c.to;
    } else {
      ASSERT_FALSE(resp.ok()) << c.to;
      EXPECT_EQ(resp.error().kind, HttpError::Kind::redirect) << c.to;
      EXPECT_EQ(resp.error().cause, "the redirect address carries credentials") << c.to;
      EXPECT_EQ(seen, (std::vector<Seen>{first})) << c.to;
    }
  }
}

TEST_F(RedirectCredentials, AGetAfterARedirectLeavesTheBodyAndItsHeadersBehind) {
  const std::string A = a(main.port());
  const Arrived as_get{"GET", "", "", "", "", "", ""};
  struct Case {
    const char* method;
    int status;
    Arrived arrived;
  };
  const Case cases[] = {
      {"POST", 303, as_get},
      {"POST", 302, as_get},
      {"POST", 301, as_get},
      {"PUT", 303, as_get},
      // The method, body and headers stay as they were sent.
      {"POST", 307, {"POST", "payload", "identity", "tr", "/draft", "text/plain", "7"}},
      {"POST", 308, {"POST", "payload", "identity", "tr", "/draft", "text/plain", "7"}},
      {"PUT", 302, {"PUT", "payload", "identity", "tr", "/draft", "text/plain", "7"}},
  };
  for (const auto& c : cases) {
    Request rq = Request::get("http://" + A + "/send?status=" + std::to_string(c.status));
    rq.method = c.method;
    rq.body = "payload";
    rq.headers = {{"Content-Encoding", "identity"},
                  {"Content-Language", "tr"},
                  {"Content-Location", "/draft"},
                  {"Content-Type", "text/plain"}};
    auto resp = send(std::move(rq));
    ASSERT_TRUE(resp.ok()) << c.method << " " << c.status << ": " << resp.error().description();
    EXPECT_EQ(resp->status(), 200);
    std::lock_guard lk(mu);
    EXPECT_EQ(arrived, c.arrived) << c.method << " " << c.status;
  }
}

TEST(SameOrigin, SchemeHostAndPort) {
  auto U = [](const char* s) { return url::Url::parse(s).value(); };
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  const Case cases[] = {
      {"http://a.test/x", "http://a.test:80/y?q", true},
      {"https://a.test/", "https://A.TEST:443/", true},
      {"http://a.test:8443/", "https://a.test:8443/", false},  // the scheme alone
      {"http://a.test/", "http://a.test:8080/", false},
      {"http://a.test/", "http://b.test/", false},
      {"http://a.test/", "http://sub.a.test/", false},
      {"http://198.18.0.1/", "http://[::ffff:c612:1]/", false},
      {"http://user:pw@a.test/", "http://a.test/", true},
  };
  for (const auto& c : cases) EXPECT_EQ(same_origin(U(c.a), U(c.b)), c.same) << c.a << " " << c.b;
}

}  // namespace
}  // namespace tavu::http

int main(int argc, char** argv) {
  if (!tavu::testing::enter_private_network()) return 1;
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
