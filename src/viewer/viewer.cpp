#include "src/viewer/viewer.hpp"

#include <unicode/uchar.h>

#include "framework/runtime/runtime.hpp"
#include "framework/text/utf8.hpp"

namespace tavu::viewer {

namespace {

bool is_blank(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    if (!u_isUWhiteSpace(static_cast<UChar32>(text::next_code_point(s, i)))) return false;
  }
  return true;
}

// The first n scalar values of valid UTF-8.
std::string_view first_chars(std::string_view s, size_t n) {
  size_t i = 0;
  for (size_t count = 0; count < n && i < s.size(); ++count) text::next_code_point(s, i);
  return s.substr(0, i);
}

}  // namespace

std::string viewer_host_label(const url::Url& address) {
  std::string_view host = address.hostname();
  while (host.starts_with("www.")) host.remove_prefix(4);
  return std::string(host);
}

std::string viewer_window_title(const url::Url& address, const std::optional<std::string>& title) {
  std::string label = viewer_host_label(address);
  if (!title || is_blank(*title)) return label;
  // Strings from the bridge are valid UTF-8; anything else is shown lossily.
  std::string text = text::is_valid_utf8(*title) ? *title : text::lossy_utf8(*title);
  label.append(" \u00B7 ");
  label.append(first_chars(text, VIEWER_TITLE_CHARS));
  return label;
}

std::string viewer_title_for(const url::Url& opened, const std::optional<std::string>& title,
                             std::string_view shown) {
  auto at = url::Url::parse(shown);
  if (!at) return "";
  // A blob address names its page's origin inside it.
  if (at->scheme() == "blob") {
    if (auto inner = url::Url::parse(at->pathname())) at = std::move(inner);
  }
  bool same_host = at->hostname() == opened.hostname();
  return viewer_window_title(*at, same_host ? title : std::nullopt);
}

runtime::Task<Result<bridge::Json>> viewer_open(std::shared_ptr<bridge::AppHandle> app,
                                                std::string url, std::optional<std::string> title) {
  auto parsed = url::Url::parse(url);
  if (!parsed) co_return fail("geçersiz adres");
  if (parsed->scheme() != "https") co_return fail("yalnız https açılır");
  std::string window_title = viewer_window_title(*parsed, title);
  std::string href = parsed->href();
  // The title names the host the page is on: the page can send the window
  // elsewhere, and the window has no address bar.
  bridge::Window::TitleRule title_rule = [opened = *parsed, title](const std::string& shown) {
    return viewer_title_for(opened, title, shown);
  };

  // Window work happens on the main thread while this task waits. (The work
  // is a named object: GCC 12 destroys lambda temporaries of a co_await
  // expression twice.)
  auto work = [app, href, window_title, title_rule]() -> Result<void> {
    std::shared_ptr<bridge::Window> w = app->get_window(VIEWER_LABEL);
    if (!w) {
      bridge::WindowSpec window_spec;
      window_spec.label = VIEWER_LABEL;
      window_spec.url = href;
      window_spec.title = window_title;
      window_spec.width = VIEWER_WIDTH;
      window_spec.height = VIEWER_HEIGHT;
      window_spec.min_width = VIEWER_MIN_WIDTH;
      window_spec.min_height = VIEWER_MIN_HEIGHT;
      auto created = app->create_window(window_spec);
      if (!created) return std::move(created).take_error();
      (*created)->set_title_rule(title_rule);
      return {};
    }
    if (auto nav = w->navigate(href); !nav) return nav;
    w->set_title_rule(title_rule);
    // The remaining steps are each tried; their failures are not reported.
    (void)w->set_title(window_title);
    (void)w->show();
    (void)w->unminimize();
    (void)w->set_focus();
    return {};
  };
  auto done = co_await app->runtime().on_main(std::move(work));
  if (!done) co_return std::move(done).take_error();
  if (!*done) co_return std::move(*done).take_error();
  co_return bridge::Json(nullptr);
}

}  // namespace tavu::viewer
