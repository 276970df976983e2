/*
 * Tests the program's command dispatcher by sending each command through bridge::handle_invoke on
 * a headless app, as a page would, and checking the answer that comes back. The fixture builds a
 * fresh runtime, makes it global and points its main executor at main_, then creates the headless
 * app on top of it. call() posts one invocation onto main_ and pumps that queue until the captured
 * answer arrives. The tests cover exact name lookup, the fixed answers this platform gives,
 * argument decoding for stop commands, the access check for callers that are not local,
 * app_location, and whether the command table has duplicate names.
 */
#include "src/dispatch.hpp"

#include <gtest/gtest.h>

#include <set>

#include "framework/bridge/invoke.hpp"
#include "framework/headless/headless_app.hpp"
#include "manifest/identity.hpp"
#include "tests/support/server_timeouts.hpp"

using namespace tavu;

namespace {

// The fixed refusal text for unsupported commands; tests compare it exactly and also expect it as
// the error field of the status objects.
const char* const UNSUPPORTED = "Bu özellik Windows'ta henüz desteklenmiyor";

class DispatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The runtime is installed as the global and its main executor is set to main_ before the app
    // is built, so each test starts from a new runtime whose main-thread work runs on main_.
    rt_ = std::make_unique<runtime::Runtime>(2);
    runtime::Runtime::set_global(rt_.get());
    rt_->set_main_executor(&main_);
    app_ = std::make_shared<headless::HeadlessApp>(*rt_, manifest::IDENTIFIER);
  }
  void TearDown() override { rt_.reset(); }

  // Calls through the invoke handler, as a page would, and waits for the answer.
  bridge::Answer call(const std::string& name,
                      std::variant<bridge::Json, bridge::RawBody> args = bridge::Json::object(),
                      bool local = true) {
    // The sink holds the one answer the responder delivers; done() is polled below and take()
    // hands the answer back.
    auto sink = std::make_shared<headless::CapturedAnswer>(main_);
    bridge::CommandCall c;
    c.name = name;
    c.args = std::move(args);
    c.caller = {"main", "main", local ? "tavu://localhost/" : "https://example.org/", local};
    c.app = app_;
    c.responder = bridge::Responder(sink);
    // The invocation is posted rather than run here, so the handler runs on the queue that
    // run_until pumps, the same way a page's call would.
    main_.post([c = std::move(c)]() mutable {
      bridge::handle_invoke(std::move(c), program::invoke_dispatcher);
    });
    // If HUNG_PEER_TIMEOUT passes before an answer arrives, the expectation fails but the test
    // still goes on to take().
    EXPECT_TRUE(main_.run_until([&] { return sink->done(); }, tavu::testing::HUNG_PEER_TIMEOUT));
    return sink->take();
  }

  std::unique_ptr<runtime::Runtime> rt_;
  headless::MainQueue main_;
  std::shared_ptr<headless::HeadlessApp> app_;
};

}  // namespace

// Lookup is exact: a changed case, a trailing space, a hyphen, the empty name, a prefix and an
// extension of byo_send are each rejected, with the name echoed verbatim in the message.
TEST_F(DispatchTest, NamesAreMatchedExactly) {
  for (const char* name : {"BYO_SEND", "byo_send ", "byo-send", "", "byo_sen", "byo_sendx"}) {
    bridge::Answer a = call(name);
    EXPECT_EQ(a.kind, bridge::Answer::Kind::rejection) << name;
    EXPECT_EQ(a.json, bridge::Json(std::string("command ") + name + " not found"));
  }
}

// The four unsupported commands reject with UNSUPPORTED whatever they receive: JSON of any shape
// or a raw body. The two output commands answer JSON null even when the argument is a plain
// string.
TEST_F(DispatchTest, FixedAnswersReadNoArguments) {
  const bridge::Json odd_args[] = {bridge::Json::object(), bridge::Json("garbage"),
                                   bridge::Json::array({1, 2}), bridge::Json(nullptr)};
  for (const char* name : {"byo_send", "byo_put_file", "connect_reveal", "agy_open_login"}) {
    for (const auto& args : odd_args) {
      bridge::Answer a = call(name, args);
      EXPECT_EQ(a.kind, bridge::Answer::Kind::rejection);
      EXPECT_EQ(a.json, bridge::Json(UNSUPPORTED)) << name;
    }
    EXPECT_EQ(call(name, bridge::RawBody{"x", {}}).json, bridge::Json(UNSUPPORTED));
  }
  for (const char* name : {"cursor_tool_output", "agy_step_output"}) {
    bridge::Answer a = call(name, bridge::Json("garbage"));
    EXPECT_EQ(a.kind, bridge::Answer::Kind::json);
    EXPECT_TRUE(a.json.is_null());
  }
}

// Status commands answer an object whose dump must match exactly, so both the key order found,
// logged_in, error and the values are fixed. Start, send, update and connect commands reject.
// Model lists are empty arrays, and rate-limit and usage queries answer null.
TEST_F(DispatchTest, AgentCommandsAnswerThisPlatformsFixedValues) {
  for (const char* name : {"byo_status", "codex_status", "cursor_status", "grok_status",
                           "opencode_status", "agy_status"}) {
    bridge::Answer a = call(name, bridge::Json("ignored"));
    ASSERT_EQ(a.kind, bridge::Answer::Kind::json) << name;
    EXPECT_EQ(a.json.dump(), "{\"found\":false,\"logged_in\":false,\"error\":\"" +
                                 std::string(UNSUPPORTED) + "\"}");
  }
  for (const char* name :
       {"byo_start", "codex_send", "grok_update", "connect_status", "connect_client_status",
        "connect_cli", "connect_login", "connect_verify"}) {
    bridge::Answer a = call(name, bridge::Json{{"conv", "x"}, {"text", "hi"}});
    EXPECT_EQ(a.kind, bridge::Answer::Kind::rejection) << name;
    EXPECT_EQ(a.json, bridge::Json(UNSUPPORTED));
  }
  EXPECT_EQ(call("claude_models").json, bridge::Json::array());
  EXPECT_EQ(call("codex_models").json, bridge::Json::array());
  EXPECT_TRUE(call("codex_rate_limits").json.is_null());
  EXPECT_TRUE(call("agy_usage").json.is_null());
}

// Stop commands still decode conv before answering. A string gives null, while a missing key or a
// number rejects with a decode message; only a substring of that message is checked.
TEST_F(DispatchTest, StopCommandsDecodeConvBeforeAnsweringNull) {
  for (const char* name :
       {"byo_stop", "codex_stop", "cursor_stop", "grok_stop", "opencode_stop", "agy_stop"}) {
    bridge::Answer ok = call(name, bridge::Json{{"conv", "local-1"}});
    EXPECT_EQ(ok.kind, bridge::Answer::Kind::json) << name;
    EXPECT_TRUE(ok.json.is_null());

    bridge::Answer missing = call(name, bridge::Json::object());
    ASSERT_EQ(missing.kind, bridge::Answer::Kind::rejection) << name;
    EXPECT_NE(missing.json.get<std::string>().find("missing required key conv"), std::string::npos);

    bridge::Answer wrong = call(name, bridge::Json{{"conv", 5}});
    ASSERT_EQ(wrong.kind, bridge::Answer::Kind::rejection);
    EXPECT_NE(wrong.json.get<std::string>().find("expected a string"), std::string::npos);
  }
}

// A non-local caller gets the access-list refusal in place of the command's fixed status object.
TEST_F(DispatchTest, OwnCommandsFromAPageThatIsNotLocalAreRefused) {
  bridge::Answer a = call("byo_status", bridge::Json::object(), /*local=*/false);
  EXPECT_EQ(a.kind, bridge::Answer::Kind::rejection);
  EXPECT_EQ(a.json, bridge::Json("command byo_status not allowed by the access list"));
}

// The answer is the running test binary's path, which is recognised by the dispatch_tests part of
// its name.
TEST_F(DispatchTest, AppLocationIsThisExecutable) {
  bridge::Answer a = call("app_location");
  ASSERT_EQ(a.kind, bridge::Answer::Kind::json);
  ASSERT_TRUE(a.json.is_string());
  EXPECT_NE(a.json.get<std::string>().find("dispatch_tests"), std::string::npos);
}

// A duplicate name makes insert's second member false and is reported by name.
TEST(CommandTable, NamesAreUnique) {
  std::set<std::string_view> seen;
  for (auto n : program::command_names()) EXPECT_TRUE(seen.insert(n).second) << n;
}
