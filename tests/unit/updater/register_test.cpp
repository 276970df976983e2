/*
 * Drives the updater's commands the way a page does: a fake transport serves one signed manifest,
 * a router built from the program's command rights gets the core and updater commands, and the
 * updater shares the router's resource table. Each call goes through bridge::handle_invoke on the
 * harness's main queue, and the main queue is pumped until a PromiseSink has the answer. A check
 * from the main window yields an offer whose rid is in that table. Closing the rid through the
 * resources command removes the pending update, so later download calls with it are rejected.
 */
#include "framework/plugins/updater/register.hpp"

#include <gtest/gtest.h>

#include <future>

#include "framework/bridge/invoke.hpp"
#include "framework/plugins/router.hpp"
#include "framework/plugins/updater/update_manifest.hpp"
#include "manifest/identity.hpp"
#include "manifest/rights.hpp"
#include "test_support.hpp"

namespace tavu::plugins::updater {
namespace {

using namespace testing;

class OneManifest final : public UpdateTransport {
 public:
  std::string body;
  // Ignores the address, the size limit and the progress callback, and answers every request with
  // status 200 and the same body.
  runtime::Task<Result<HttpAnswer>> get(std::string, std::uint64_t, ProgressFn) override {
    co_return HttpAnswer{200, body};
  }
};

// Settles a promise and wakes the main loop that waits for it.
class PromiseSink final : public bridge::AnswerSink {
 public:
  explicit PromiseSink(headless::MainQueue& m) : main(m) {}
  // The answer is put behind a shared_ptr so the posted closure holds it through a copyable
  // handle. The promise is settled on the main queue, which is the loop invoke pumps while waiting
  // on the future. The closure captures this, so the sink must live until the job has run; invoke
  // keeps it alive until fut.get returns.
  void deliver(bridge::Answer a) override {
    auto shared = std::make_shared<bridge::Answer>(std::move(a));
    main.post([this, shared] { p.set_value(std::move(*shared)); });
  }
  headless::MainQueue& main;
  std::promise<bridge::Answer> p;
};

// The page's update flow reaches the updater through the router and the
// program's rights; the pending update is a resource that close frees.
TEST(UpdaterCommands, CheckThroughTheRouterAndCloseThePendingUpdate) {
  TempDir dir;
  KeyPair key = make_key_pair(dir.path(), "k");
  Harness h;
  // Points the global runtime at the harness's runtime for code that reaches the runtime through
  // it.
  runtime::Runtime::set_global(&h.rt);
  auto net = std::make_shared<OneManifest>();
  bridge::Json m = {{"version", "0.3.0"}};
  m["platforms"][platform_key()] = {{"url", "https://releases.test/p"},
                                    {"signature", base64_encode(sign(dir.path(), key, "p"))}};
  net->body = m.dump();
  plugins::Router router(manifest::build_command_rights());
  auto up = std::make_shared<Updater>(
      UpdaterSettings{{"https://u.test/latest.json"}, key.settings_pubkey(), "passive"}, "0.1.61",
      net, InstallTarget{}, router.resources());
  plugins::register_core_commands(router, {manifest::PRODUCT_NAME, manifest::VERSION,
                                           manifest::IDENTIFIER, manifest::PACKAGE_NAME});
  register_updater_commands(router, up);
  bridge::set_plugin_router(&router);

  auto invoke = [&](const std::string& name, bridge::Json args, bool main_window = true) {
    auto sink = std::make_shared<PromiseSink>(h.main);
    auto fut = sink->p.get_future();
    bridge::CommandCall c;
    c.name = name;
    c.args = std::move(args);
    c.caller = main_window ? bridge::Caller{"main", "main", "tavu://localhost/index.html", true}
                           : bridge::Caller{"kaynak", "kaynak", "https://example.test/", false};
    c.app = h.app;
    c.responder = bridge::Responder(sink);
    h.main.post([c = std::move(c)]() mutable {
      // The fallback handler returns false for every call, so only commands registered on the
      // router can answer.
      bridge::handle_invoke(std::move(c), [](bridge::CommandCall) { return false; });
    });
    h.main.run_until(
        [&] { return fut.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
        std::chrono::minutes(1));
    return fut.get();
  };

  bridge::Answer offer = invoke("plugin:updater|check", bridge::Json::object());
  ASSERT_EQ(offer.kind, bridge::Answer::Kind::json) << offer.json.dump();
  EXPECT_EQ(offer.json["version"], "0.3.0");
  std::uint32_t rid = offer.json["rid"];
  EXPECT_TRUE(router.resources()->get(rid));
  EXPECT_EQ(up->pending_count(), 1u);

  // The same command from an outside https page, whose caller has the last flag false, is rejected
  // under the command rights.
  bridge::Answer refused = invoke("plugin:updater|check", bridge::Json::object(), false);
  EXPECT_EQ(refused.kind, bridge::Answer::Kind::rejection);

  bridge::Answer closed = invoke("plugin:resources|close", {{"rid", rid}});
  EXPECT_EQ(closed.kind, bridge::Answer::Kind::json) << closed.json.dump();
  EXPECT_EQ(up->pending_count(), 0u);
  bridge::Answer gone = invoke("plugin:updater|download", {{"rid", rid}});
  EXPECT_EQ(gone.kind, bridge::Answer::Kind::rejection);
  EXPECT_EQ(gone.json, "unknown update resource id " + std::to_string(rid));
  // A string rid fails argument parsing before the updater is reached, and the message names both
  // the argument and the command.
  bridge::Answer bad = invoke("plugin:updater|install", {{"rid", "x"}});
  EXPECT_EQ(bad.json,
            "invalid argument `rid` for command `plugin:updater|install`: invalid type: a string, "
            "expected a resource id");
  bridge::set_plugin_router(nullptr);
}

}  // namespace
}  // namespace tavu::plugins::updater
