// Calling the fetch commands as the page does, and a TLS server for the API
// host's name inside the test's private network.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "framework/headless/headless_app.hpp"
#include "framework/http/client.hpp"
#include "framework/plugins/http_fetch/http_fetch.hpp"
#include "manifest/identity.hpp"
#include "tests/support/netns.hpp"
#include "tests/support/pki.hpp"

namespace tavu::plugins::http_fetch::testing {

namespace fs = std::filesystem;

// Settles a promise with the call's answer.
class PromiseSink final : public bridge::AnswerSink {
 public:
  void deliver(bridge::Answer a) override { p_.set_value(std::move(a)); }
  std::future<bridge::Answer> future() { return p_.get_future(); }

 private:
  std::promise<bridge::Answer> p_;
};

// The scope the rights give the fetch commands: https on the API host.
inline bool api_scope(std::string_view url) { return url.starts_with("https://api.quodrix.ai/"); }

// Resolves the test's host names to the namespace's address.
class TestResolver final : public http::Resolver {
 public:
  runtime::Task<Result<http::Addresses>> resolve(std::string host) override {
    if (host == "api.quodrix.ai" || host == "elsewhere.test") {
      co_return http::Addresses{*http::IpAddress::parse("198.18.0.1")};
    }
    co_return fail("unknown host " + host);
  }
};

// A certificate authority and a certificate for the test's hosts, made now.
struct TestPki : tavu::testing::TestPki {
  TestPki() : tavu::testing::TestPki("DNS:api.quodrix.ai,DNS:elsewhere.test") {}
};

// A page's view of the commands.
class Page {
 public:
  explicit Page(http::ClientOptions options) {
    rt_.set_main_executor(&main_);
    app_ = std::make_shared<headless::HeadlessApp>(rt_, manifest::IDENTIFIER);
    plugin_ =
        std::make_shared<FetchPlugin>(rt_, std::make_shared<ResourceTable>(), std::move(options));
  }
  ~Page() { plugin_.reset(); }

  bridge::Answer call(const std::string& name, std::variant<bridge::Json, bridge::RawBody> args,
                      ScopeCheck scope = api_scope) {
    auto sink = std::make_shared<PromiseSink>();
    auto fut = sink->future();
    bridge::CommandCall c;
    c.name = "plugin:http|" + name;
    c.args = std::move(args);
    c.caller = bridge::Caller{"main", "main", "tavu://localhost/index.html", true};
    c.app = app_;
    c.responder = bridge::Responder(sink);
    EXPECT_TRUE(run_command(*plugin_, name, std::move(c), scope));
    return fut.get();
  }

  // Answer as JSON, failing the test on a rejection.
  bridge::Json ok(const std::string& name, bridge::Json args) {
    bridge::Answer a = call(name, std::move(args));
    EXPECT_NE(a.kind, bridge::Answer::Kind::rejection) << name << ": " << a.json.dump();
    return a.json;
  }
  std::string rejected(const std::string& name, bridge::Json args) {
    bridge::Answer a = call(name, std::move(args));
    EXPECT_EQ(a.kind, bridge::Answer::Kind::rejection) << name;
    return a.json.is_string() ? a.json.get<std::string>() : a.json.dump();
  }
  // One read of the body: bytes, empty at the end.
  Bytes read(std::uint32_t rid) {
    bridge::Answer a = call("fetch_read_body", bridge::Json{{"rid", rid}});
    EXPECT_EQ(a.kind, bridge::Answer::Kind::bytes) << a.json.dump();
    return a.bytes;
  }

  runtime::Runtime& runtime() { return rt_; }
  FetchPlugin& plugin() { return *plugin_; }

 private:
  runtime::Runtime rt_{4, 16};
  headless::MainQueue main_;
  std::shared_ptr<headless::HeadlessApp> app_;
  std::shared_ptr<FetchPlugin> plugin_;
};

}  // namespace tavu::plugins::http_fetch::testing
