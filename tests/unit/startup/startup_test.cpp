/*
 * Tests program::setup_main_window against in-memory fakes of the framework's window interfaces.
 * FakeApp gives setup a list of window configurations, and each window_builder call creates a
 * FakeBuilder. That builder either fails with a preset error or appends a Built record to
 * FakeApp::built. The tests read built, outside and the returned error to check which
 * configuration was chosen, that framework errors come back unchanged, and that leftover download
 * folders are removed.
 */
#include <gtest/gtest.h>

#include "src/app.hpp"
#include "tests/support/fake_app.hpp"
#include "tests/support/temp_dir.hpp"

using namespace tavu;

namespace {

// One record per successful build(), taken from the builder's configuration, with had_handler true
// only if set_download_handler was called before build().
struct Built {
  std::string label, title;
  bool had_handler = false;
};

// Every operation succeeds and does nothing; only the label is kept, so tests can tell windows
// apart.
class FakeWindow final : public bridge::Window {
 public:
  explicit FakeWindow(std::string l) : label_(std::move(l)) {}
  std::string label() const override { return label_; }
  Result<void> navigate(const std::string&) override { return {}; }
  Result<void> set_title(const std::string&) override { return {}; }
  Result<void> show() override { return {}; }
  Result<void> unminimize() override { return {}; }
  Result<void> set_focus() override { return {}; }
  void set_title_rule(TitleRule) override {}

 private:
  std::string label_;
};

class FakeBuilder final : public app::WindowBuilder {
 public:
  // built is held by reference, so records land in the owning FakeApp's vector; the builder must
  // not outlive that FakeApp.
  FakeBuilder(manifest::WindowConfiguration c, std::vector<Built>& built,
              std::optional<std::string> build_error)
      : c_(std::move(c)), built_(built), build_error_(std::move(build_error)) {}
  void set_download_handler(app::DownloadHandler h) override { handler_ = std::move(h); }
  Result<std::shared_ptr<bridge::Window>> build() override {
    // A preset build error returns before anything is recorded, so a failing build leaves built
    // unchanged.
    if (build_error_) return fail(*build_error_);
    // The handler is sampled at build time; a handler set after build() would not count in
    // had_handler.
    built_.push_back({c_.label, c_.title, handler_ != nullptr});
    return std::shared_ptr<bridge::Window>(std::make_shared<FakeWindow>(c_.label));
  }

 private:
  manifest::WindowConfiguration c_;
  std::vector<Built>& built_;
  std::optional<std::string> build_error_;
  app::DownloadHandler handler_;
};

class FakeApp final : public app::AppSetup {
 public:
  // Only the windows list is filled in; the rest of the context keeps its default values.
  explicit FakeApp(std::vector<manifest::WindowConfiguration> windows) {
    ctx_.config.app.windows = std::move(windows);
  }
  const manifest::ApplicationContext& context() const override { return ctx_; }
  Result<std::unique_ptr<app::WindowBuilder>> window_builder(
      const manifest::WindowConfiguration& c) override {
    // Checked before any builder exists, so build_error is never reached when both errors are set.
    if (builder_error) return fail(*builder_error);
    // build_error is copied here, so changing it after window_builder returns does not affect this
    // builder.
    return std::unique_ptr<app::WindowBuilder>(new FakeBuilder(c, built, build_error));
  }
  void set_outside_download_handler(app::DownloadHandler h) override { outside = std::move(h); }
  // Dereferenced without a check; a test that replaces handle must not leave it empty.
  bridge::AppHandle& app_handle() override { return *handle; }

  // No Downloads folder unless a test gives one.
  std::unique_ptr<tavu::testing::FakeApp> handle =
      std::make_unique<tavu::testing::FakeApp>(std::nullopt);
  std::vector<Built> built;
  app::DownloadHandler outside;
  std::optional<std::string> builder_error, build_error;

 private:
  manifest::ApplicationContext ctx_;
};

manifest::WindowConfiguration window(std::string label, std::string title = "") {
  manifest::WindowConfiguration c;
  c.label = std::move(label);
  c.title = std::move(title);
  return c;
}

}  // namespace

TEST(SetupMainWindow, CreatesTheFirstWindowLabelledMain) {
  // The first "main" entry is second in the list; expecting title "first" shows that non-main
  // entries and the later duplicate are both skipped.
  FakeApp app({window("kaynak", "viewer"), window("main", "first"), window("main", "second")});
  ASSERT_TRUE(program::setup_main_window(app));
  ASSERT_EQ(app.built.size(), 1u);
  EXPECT_EQ(app.built[0].label, "main");
  EXPECT_EQ(app.built[0].title, "first");
  EXPECT_TRUE(app.built[0].had_handler) << "the main window handles its web view's downloads";
  EXPECT_TRUE(app.outside) << "windows with outside pages handle their downloads too";
}

TEST(SetupMainWindow, OnlyAnExactLabelMatches) {
  // No list holds a label exactly equal to "main": they differ by case, surrounding whitespace, a
  // trailing newline or truncation, or the list is empty.
  std::vector<std::vector<manifest::WindowConfiguration>> lists = {
      {},
      {window("Main")},
      {window("MAIN")},
      {window("main ")},
      {window(" main")},
      {window("main\n")},
      {window("mai")},
      {window("kaynak"), window("Main")},
  };
  for (auto& l : lists) {
    FakeApp app(l);
    auto r = program::setup_main_window(app);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "main window config missing");
    // A missing configuration must fail before any window is built.
    EXPECT_TRUE(app.built.empty());
  }
}

TEST(SetupMainWindow, TheFrameworkErrorsArePassedOn) {
  // Here the framework refuses to make a builder at all.
  FakeApp refused({window("main")});
  refused.builder_error = "invalid window configuration";
  auto r = program::setup_main_window(refused);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "invalid window configuration");

  // Here the builder is made, but build() fails.
  FakeApp broken({window("main")});
  broken.build_error = "the web view could not be created";
  r = program::setup_main_window(broken);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "the web view could not be created");
}

TEST(SetupMainWindow, TheProgramsOwnConfigurationHasAMainWindow) {
  // The program's own configuration is checked with an empty argument list; the only window it
  // must yield is the one titled as expected.
  manifest::ApplicationContext ctx = program::context_thread_main({});
  FakeApp app(ctx.config.app.windows);
  ASSERT_TRUE(program::setup_main_window(app));
  ASSERT_EQ(app.built.size(), 1u);
  EXPECT_EQ(app.built[0].title, "quodrix");
}

// The setup step clears, in the background, the private download folders that
// an earlier run left in the Downloads folder.
TEST(SetupMainWindow, ClearsLeftoverDownloadFolders) {
  tavu::testing::TempDir tmp;
  const std::filesystem::path dl = tmp / "Downloads";
  // The hidden folder holds a partial download that must go, while x.pdf beside it is the user's
  // file and must stay.
  std::filesystem::create_directories(dl / ".tavu-indirme-AAAAAAAAAAAA");
  tavu::testing::write_text(dl / ".tavu-indirme-AAAAAAAAAAAA" / "x.pdf.wkdownload", "partial");
  tavu::testing::write_text(dl / "x.pdf", "the user's");
  runtime::Runtime rt(2);
  FakeApp app({window("main")});
  // The handle is tied to rt, so the background clearing runs on this runtime; the second argument
  // supplies a failing data-folder result.
  app.handle = std::make_unique<tavu::testing::FakeApp>(rt, fail("no data folder"));
  app.handle->set_downloads(dl);
  ASSERT_TRUE(program::setup_main_window(app));
  // Listing the folder before this would race with the background removal.
  rt.shutdown();  // waits for the work in hand
  EXPECT_EQ(tavu::testing::file_names(dl), std::vector<std::string>{"x.pdf"});
}
