#include <gtest/gtest.h>

#include <set>

#include "framework/bridge/invoke.hpp"
#include "framework/headless/headless_app.hpp"
#include "manifest/identity.hpp"
#include "src/dispatch.hpp"
#include "tests/support/server_timeouts.hpp"

using namespace tavu;

namespace {

const char* const UNSUPPORTED = "Bu özellik Windows'ta henüz desteklenmiyor";

class DispatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rt_ = std::make_unique<Runtime>(2);
    Runtime::set_global(rt_.get());
    rt_->set_main_executor(&main_);
    app_ = std::make_shared<HeadlessApp>(*rt_, manifest::IDENTIFIER);
  }
  void TearDown() override { rt_.reset(); }

  // Calls through the invoke handler, as a page would, and waits for the answer.
  Answer call(const std::string& name, std::variant<Json, RawBody> args = Json::object(),
              bool local = true) {
    auto sink = std::make_shared<CapturedAnswer>(main_);
    CommandCall c;
    c.name = name;
    c.args = std::move(args);
    c.caller = {"main", "main", local ? "tavu://localhost/" : "https://example.org/", local};
    c.app = app_;
    c.responder = Responder(sink);
    main_.post([c = std::move(c)]() mutable { handle_invoke(std::move(c), invoke_dispatcher); });
    EXPECT_TRUE(main_.run_until([&] { return sink->done(); }, tavu::testing::HUNG_PEER_TIMEOUT));
    return sink->take();
  }

  std::unique_ptr<Runtime> rt_;
  MainQueue main_;
  std::shared_ptr<HeadlessApp> app_;
};

}  // namespace

TEST_F(DispatchTest, NamesAreMatchedExactly) {
  for (const char* name : {"BYO_SEND", "byo_send ", "byo-send", "", "byo_sen", "byo_sendx"}) {
    Answer a = call(name);
    EXPECT_EQ(a.kind, Answer::Kind::rejection) << name;
    EXPECT_EQ(a.json, Json(std::string("command ") + name + " not found"));
  }
}

TEST_F(DispatchTest, FixedAnswersReadNoArguments) {
  const Json odd_args[] = {Json::object(), Json("garbage"), Json::array({1, 2}), Json(nullptr)};
  for (const char* name : {"byo_send", "byo_put_file", "connect_reveal", "agy_open_login"}) {
    for (const auto& args : odd_args) {
      Answer a = call(name, args);
      EXPECT_EQ(a.kind, Answer::Kind::rejection);
      EXPECT_EQ(a.json, Json(UNSUPPORTED)) << name;
    }
    EXPECT_EQ(call(name, RawBody{"x", {}}).json, Json(UNSUPPORTED));
  }
  for (const char* name : {"cursor_tool_output", "agy_step_output"}) {
    Answer a = call(name, Json("garbage"));
    EXPECT_EQ(a.kind, Answer::Kind::json);
    EXPECT_TRUE(a.json.is_null());
  }
}

TEST_F(DispatchTest, AgentCommandsAnswerThisPlatformsFixedValues) {
  for (const char* name : {"byo_status", "codex_status", "cursor_status", "grok_status",
                           "opencode_status", "agy_status"}) {
    Answer a = call(name, Json("ignored"));
    ASSERT_EQ(a.kind, Answer::Kind::json) << name;
    EXPECT_EQ(a.json.dump(),
              "{\"found\":false,\"logged_in\":false,\"error\":\"" + std::string(UNSUPPORTED) +
                  "\"}");
  }
  for (const char* name : {"byo_start", "codex_send", "grok_update", "connect_status",
                           "connect_client_status", "connect_cli", "connect_login",
                           "connect_verify"}) {
    Answer a = call(name, Json{{"conv", "x"}, {"text", "hi"}});
    EXPECT_EQ(a.kind, Answer::Kind::rejection) << name;
    EXPECT_EQ(a.json, Json(UNSUPPORTED));
  }
  EXPECT_EQ(call("claude_models").json, Json::array());
  EXPECT_EQ(call("codex_models").json, Json::array());
  EXPECT_TRUE(call("codex_rate_limits").json.is_null());
  EXPECT_TRUE(call("agy_usage").json.is_null());
}

TEST_F(DispatchTest, StopCommandsDecodeConvBeforeAnsweringNull) {
  for (const char* name :
       {"byo_stop", "codex_stop", "cursor_stop", "grok_stop", "opencode_stop", "agy_stop"}) {
    Answer ok = call(name, Json{{"conv", "local-1"}});
    EXPECT_EQ(ok.kind, Answer::Kind::json) << name;
    EXPECT_TRUE(ok.json.is_null());

    Answer missing = call(name, Json::object());
    ASSERT_EQ(missing.kind, Answer::Kind::rejection) << name;
    EXPECT_NE(missing.json.get<std::string>().find("missing required key conv"),
              std::string::npos);

    Answer wrong = call(name, Json{{"conv", 5}});
    ASSERT_EQ(wrong.kind, Answer::Kind::rejection);
    EXPECT_NE(wrong.json.get<std::string>().find("expected a string"), std::string::npos);
  }
}

TEST_F(DispatchTest, OwnCommandsFromAPageThatIsNotLocalAreRefused) {
  Answer a = call("byo_status", Json::object(), /*local=*/false);
  EXPECT_EQ(a.kind, Answer::Kind::rejection);
  EXPECT_EQ(a.json, Json("command byo_status not allowed by the access list"));
}

TEST_F(DispatchTest, AppLocationIsThisExecutable) {
  Answer a = call("app_location");
  ASSERT_EQ(a.kind, Answer::Kind::json);
  ASSERT_TRUE(a.json.is_string());
  EXPECT_NE(a.json.get<std::string>().find("dispatch_tests"), std::string::npos);
}

TEST(CommandTable, NamesAreUnique) {
  std::set<std::string_view> seen;
  for (auto n : command_names()) EXPECT_TRUE(seen.insert(n).second) << n;
}
