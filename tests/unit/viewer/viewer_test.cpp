#include "src/viewer/viewer.hpp"

#include <gtest/gtest.h>

#include <future>

#include "framework/headless/headless_app.hpp"
#include "tests/support/server_timeouts.hpp"

using namespace tavu;
using namespace tavu::viewer;

TEST(ViewerTitle, HostLabelAndCutTitle) {
  const std::string hundred_turkish = [] {
    std::string s;
    for (int i = 0; i < 50; ++i) s += "ğş";
    return s;
  }();
  std::string sixty_turkish;
  for (int i = 0; i < 30; ++i) sixty_turkish += "ğş";

  struct Case {
    const char* url;
    std::optional<std::string> title;
    std::string expected;
  } cases[] = {
      {"https://www.example.com/a", std::nullopt, "example.com"},
      {"https://www.www.example.com/", std::nullopt, "example.com"},
      {"https://a.www.example.com/", std::nullopt, "a.www.example.com"},
      {"https://WWW.Example.COM/", "", "example.com"},
      {"https://example.com/", " \t\u00A0\u3000", "example.com"},
      {"https://example.com/", " Karar", "example.com ·  Karar"},
      {"https://example.com/", hundred_turkish, "example.com · " + sixty_turkish},
      {"https://[::1]:8443/", "x", "[::1] · x"},
  };
  for (const auto& c : cases) {
    auto u = url::Url::parse(c.url);
    ASSERT_TRUE(u) << c.url;
    EXPECT_EQ(viewer_window_title(*u, c.title), c.expected) << c.url;
  }
}

TEST(ViewerTitle, FollowsTheHostShown) {
  auto opened = url::Url::parse("https://www.kaynak.test/karar");
  ASSERT_TRUE(opened);
  struct Case {
    const char* shown;
    std::optional<std::string> title;
    std::string expected;
  } cases[] = {
      // Still on the host it was opened for: the caller's title part stays.
      {"https://www.kaynak.test/baska?x#y", "Karar", "kaynak.test · Karar"},
      {"http://www.kaynak.test:8080/", "Karar", "kaynak.test · Karar"},
      {"https://www.kaynak.test/", std::nullopt, "kaynak.test"},
      {"blob:https://www.kaynak.test/5a1b", "Karar", "kaynak.test · Karar"},
      // Another host: its own label alone, also when the label reads alike.
      {"https://evil.test/kaynak.test", "Karar", "evil.test"},
      {"https://kaynak.test/", "Karar", "kaynak.test"},
      {"https://www.kaynak.test.evil.test/", "Karar", "kaynak.test.evil.test"},
      {"https://198.51.100.7/", "Karar", "198.51.100.7"},
      {"blob:https://evil.test/5a1b", "Karar", "evil.test"},
      // No host: no label, and never the caller's title.
      {"about:blank", "Karar", ""},
      {"data:text/html,<h1>kaynak.test</h1>", "Karar", ""},
      {"not an address", "Karar", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(viewer_title_for(*opened, c.title, c.shown), c.expected) << c.shown;
  }
}

namespace {

// Records what the command does with windows.
class FakeWindow : public bridge::Window {
 public:
  std::string label() const override { return VIEWER_LABEL; }
  Result<void> navigate(const std::string& url) override {
    ops.push_back("navigate " + url);
    if (fail_navigation) return fail("navigation refused");
    return {};
  }
  Result<void> set_title(const std::string& t) override {
    ops.push_back("title " + t);
    return fail("ignored");
  }
  Result<void> show() override {
    ops.push_back("show");
    return {};
  }
  Result<void> unminimize() override {
    ops.push_back("unminimize");
    return {};
  }
  Result<void> set_focus() override {
    ops.push_back("focus");
    return {};
  }
  void set_title_rule(TitleRule title_for) override {
    ops.push_back("title rule");
    rule = std::move(title_for);
  }
  std::vector<std::string> ops;
  TitleRule rule;
  bool fail_navigation = false;
};

class WindowApp : public bridge::AppHandle {
 public:
  explicit WindowApp(runtime::Runtime& rt) : rt_(rt) {}
  Result<std::filesystem::path> app_data_dir() override { return fail("none"); }
  Result<std::filesystem::path> download_dir() override { return fail("none"); }
  Result<std::filesystem::path> webview_data_dir() override { return fail("none"); }
  void emit(const std::string&, const bridge::Json&) override {}
  std::shared_ptr<bridge::Window> get_window(const std::string& label) override {
    return label == VIEWER_LABEL ? existing : nullptr;
  }
  Result<std::shared_ptr<bridge::Window>> create_window(
      const bridge::WindowSpec& window_spec) override {
    created.push_back(window_spec);
    if (refuse_creation) return fail("a window labelled kaynak already exists");
    existing = std::make_shared<FakeWindow>();
    return std::static_pointer_cast<bridge::Window>(existing);
  }
  [[noreturn]] void restart(const std::filesystem::path&) override { std::abort(); }
  runtime::Runtime& runtime() override { return rt_; }

  std::shared_ptr<FakeWindow> existing;
  std::vector<bridge::WindowSpec> created;
  bool refuse_creation = false;

 private:
  runtime::Runtime& rt_;
};

class ViewerOpen : public ::testing::Test {
 protected:
  ViewerOpen() : rt_(2), app_(std::make_shared<WindowApp>(rt_)) { rt_.set_main_executor(&main_); }

  Result<bridge::Json> open(std::string url, std::optional<std::string> title) {
    std::optional<Result<bridge::Json>> out;
    rt_.spawn([](std::shared_ptr<WindowApp> app, std::string url, std::optional<std::string> title,
                 std::optional<Result<bridge::Json>>& out,
                 runtime::Executor& main) -> runtime::Task<void> {
      auto r = co_await viewer_open(app, std::move(url), std::move(title));
      main.post([&out, r = std::move(r)]() mutable { out.emplace(std::move(r)); });
    }(app_, std::move(url), std::move(title), out, main_));
    EXPECT_TRUE(main_.run_until([&] { return out.has_value(); }, tavu::testing::HUNG_PEER_TIMEOUT));
    return std::move(*out);
  }

  runtime::Runtime rt_;
  headless::MainQueue main_;
  std::shared_ptr<WindowApp> app_;
};

}  // namespace

TEST_F(ViewerOpen, RefusesWhatIsNotAnHttpsAddress) {
  struct Case {
    const char* url;
    const char* message;
  } cases[] = {{"http://example.com/", "yalnız https açılır"},
               {"ftp://example.com/", "yalnız https açılır"},
               {"javascript:alert(1)", "yalnız https açılır"},
               {"not an address", "geçersiz adres"},
               {"https://", "geçersiz adres"}};
  for (const auto& c : cases) {
    auto r = open(c.url, std::nullopt);
    ASSERT_FALSE(r) << c.url;
    EXPECT_EQ(r.error(), c.message) << c.url;
  }
  EXPECT_TRUE(app_->created.empty());
}

TEST_F(ViewerOpen, CreatesOnceThenReusesTheWindow) {
  auto first = open("https://www.yargitay.gov.tr/karar", std::string("Karar"));
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->is_null());
  ASSERT_EQ(app_->created.size(), 1u);
  const bridge::WindowSpec& window_spec = app_->created[0];
  EXPECT_EQ(window_spec.label, "kaynak");
  EXPECT_EQ(window_spec.url, "https://www.yargitay.gov.tr/karar");
  EXPECT_EQ(window_spec.title, "yargitay.gov.tr · Karar");
  EXPECT_EQ(window_spec.width, 1000);
  EXPECT_EQ(window_spec.height, 900);
  EXPECT_EQ(window_spec.min_width, 600);
  EXPECT_EQ(window_spec.min_height, 400);
  // The new window's title follows the host it shows.
  ASSERT_TRUE(app_->existing->rule);
  EXPECT_EQ(app_->existing->rule("https://www.yargitay.gov.tr/baska"), "yargitay.gov.tr · Karar");
  EXPECT_EQ(app_->existing->rule("https://evil.test/"), "evil.test");

  // A failing title step is ignored; every step is still tried. The title
  // rule is the new call's.
  app_->existing->ops.clear();
  auto second = open("https://example.org/x", std::string("Belge"));
  ASSERT_TRUE(second);
  EXPECT_EQ(app_->created.size(), 1u);
  EXPECT_EQ(app_->existing->ops,
            (std::vector<std::string>{"navigate https://example.org/x", "title rule",
                                      "title example.org · Belge", "show", "unminimize", "focus"}));
  EXPECT_EQ(app_->existing->rule("https://example.org/y"), "example.org · Belge");
  EXPECT_EQ(app_->existing->rule("https://www.yargitay.gov.tr/karar"), "yargitay.gov.tr");
}

TEST_F(ViewerOpen, ReportsTheFrameworksErrors) {
  app_->refuse_creation = true;
  auto r = open("https://example.org/", std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "a window labelled kaynak already exists");

  app_->refuse_creation = false;
  app_->existing = std::make_shared<FakeWindow>();
  app_->existing->fail_navigation = true;
  r = open("https://example.org/", std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "navigation refused");
  EXPECT_EQ(app_->existing->ops.size(), 1u);  // nothing after a failed navigation
  EXPECT_FALSE(app_->existing->rule);
}
