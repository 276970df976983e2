// download_url: fetches a file of the cloud file store and saves it in the
// Downloads folder. Only https on the store's download host; its own client
// each call: no redirects followed, no user agent, no cookies.
#include <filesystem>

#include "framework/bridge/app_handle.hpp"
#include "framework/http/client.hpp"
#include "framework/runtime/runtime.hpp"
#include "framework/text/utf8.hpp"
#include "framework/url/url.hpp"
#include "src/downloads/commands.hpp"
#include "src/downloads/files.hpp"

namespace tavu::downloads {

runtime::Task<Result<bridge::Json>> download_url(std::shared_ptr<bridge::AppHandle> app,
                                                 std::string url, std::string name) {
  auto parsed = url::Url::parse(url);
  if (!parsed) co_return fail(parsed.error());
  if (parsed->scheme() != "https" || parsed->hostname() != STORAGE_DOWNLOAD_HOST)
    co_return fail("Bu adresten indirilemez.");

  http::ClientOptions options;
  options.timeout = DOWNLOAD_TIMEOUT;  // redirects, user agent, cookies: none by default
  auto client = http::Client::build(std::move(options), app->runtime());
  if (!client) co_return fail(client.error().description());

  auto response = co_await (*client)->send(http::Request::get(parsed->href()));
  if (!response) co_return fail(response.error().description());
  const int status = response->status();
  if (status < 200 || status > 299) co_return fail("HTTP " + http::status_line(status));

  // The client keeps each chunk only while the running total stays within
  // the limit and stops the transfer as soon as it would not; Content-Length
  // decides nothing.
  auto whole = co_await response->read_all(MAX_DOWNLOAD_BYTES);
  if (!whole) co_return fail(whole.error().description());
  if (whole->over_limit) co_return fail("Dosya çok büyük.");
  Bytes buffer = std::move(whole->bytes);

  // Disk work belongs on the blocking pool, not on a worker.
  auto save = [app, name = std::move(name), bytes = std::move(buffer)]() -> Result<std::string> {
    auto dir = downloads_dir(*app);
    if (!dir) return std::move(dir).take_error();
    auto saved = write_unique_file(*dir, name, bytes);
    if (!saved) return std::move(saved).take_error();
    return text::lossy_utf8(saved->native());
  };
  auto offload = app->runtime().blocking(std::move(save));
  Result<Result<std::string>> done = co_await offload;
  if (!done) co_return fail(done.error());
  if (!*done) co_return fail(done->error());
  co_return bridge::Json(std::move(*done).value());
}

}  // namespace tavu::downloads
