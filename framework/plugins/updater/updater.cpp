/*
 * Drives an update in three calls tied together by a resource id. check fetches the manifest from
 * the first endpoint that answers, validates this platform's entry and stores a Pending resource.
 * download fetches the package and verifies it against the configured key. install replaces the
 * program file and restarts the application. Pending's state, guarded by its mutex, moves from
 * offered through downloading to downloaded and then installing, and a failed step puts it back.
 * Hashing, file replacement and the start check run on the runtime's blocking pool, and the
 * restart runs on the main thread.
 */
#include "framework/plugins/updater/updater.hpp"

#include "framework/bridge/app_handle.hpp"
#include "framework/os/paths.hpp"
#include "framework/os/restart.hpp"
#include "framework/plugins/updater/install.hpp"
#include "framework/plugins/updater/update_manifest.hpp"
#include "framework/runtime/runtime.hpp"

namespace tavu::plugins::updater {

namespace {

// Progress is reported in steps of at least this much (and at the end), so a
// fast download does not flood the page with events.
constexpr std::uint64_t PROGRESS_STEP = 256 * 1024;

bool is_https(const std::string& url) { return url.rfind("https://", 0) == 0; }

}  // namespace

// Lives in the router's shared resource table. version, url and signature are set before it is
// added; mu guards state and package afterwards.
struct Updater::Pending final : plugins::Resource {
  enum class State { offered, downloading, downloaded, installing };
  std::mutex mu;
  State state = State::offered;
  std::string version;
  std::string url;
  MinisignSignature signature;
  Bytes package;
};

// An empty "endpoints" array is accepted here; check rejects it later. install_mode is "passive"
// unless "windows.installMode" is a string.
Result<UpdaterSettings> UpdaterSettings::from_json(const bridge::Json& value) {
  if (!value.is_object()) return fail("invalid updater settings: not an object");
  UpdaterSettings s;
  auto endpoints = value.find("endpoints");
  if (endpoints == value.end() || !endpoints->is_array()) {
    return fail("invalid updater settings: missing `endpoints`");
  }
  for (const auto& e : *endpoints) {
    if (!e.is_string()) return fail("invalid updater settings: an endpoint is not a string");
    s.endpoints.push_back(e.get<std::string>());
  }
  auto pubkey = value.find("pubkey");
  if (pubkey == value.end() || !pubkey->is_string()) {
    return fail("invalid updater settings: missing `pubkey`");
  }
  s.pubkey = pubkey->get<std::string>();
  s.install_mode = "passive";
  if (auto win = value.find("windows"); win != value.end() && win->is_object()) {
    if (auto mode = win->find("installMode"); mode != win->end() && mode->is_string()) {
      s.install_mode = mode->get<std::string>();
    }
  }
  return s;
}

// The executable path is looked up at each install, not when the target is made.
InstallTarget InstallTarget::this_program(std::string package) {
  return InstallTarget{
      [] { return os::executable_path(); },
      [](bridge::AppHandle& app, const std::filesystem::path& program) { app.restart(program); },
      std::move(package),
  };
}

Updater::Updater(UpdaterSettings settings, std::string current_version,
                 std::shared_ptr<UpdateTransport> transport, InstallTarget target,
                 std::shared_ptr<plugins::ResourceTable> resources)
    : settings_(std::move(settings)),
      current_version_(std::move(current_version)),
      transport_(std::move(transport)),
      target_(std::move(target)),
      resources_(std::move(resources)) {}

std::shared_ptr<Updater::Pending> Updater::find(std::uint32_t rid) {
  return resources_->get_as<Pending>(rid);
}

// Closes only ids that refer to a Pending, so other resources in the shared table cannot be closed
// through the updater.
bool Updater::close(std::uint32_t rid) { return find(rid) && resources_->close(rid); }

std::size_t Updater::pending_count() { return resources_->count<Pending>(); }

// The current version and the public key are checked before any network use, so a configuration
// error fails without a request.
runtime::Task<Result<bridge::Json>> Updater::check() {
  auto current = semver::parse_semver(current_version_);
  if (!current) co_return fail("invalid current version: " + current.error());
  auto key = parse_public_key(settings_.pubkey);
  if (!key) co_return fail(key.error());
  if (settings_.endpoints.empty()) co_return fail("no update endpoints are configured");

  // The first endpoint that answers with a valid manifest decides.
  std::optional<UpdateManifest> manifest;
  // Collects one "endpoint: reason" per failed endpoint, joined by "; ", for the final error.
  std::string errors;
  for (const auto& endpoint : settings_.endpoints) {
    std::string error;
    if (!is_https(endpoint)) {
      error = "the endpoint is not an https address";
    } else {
      // No progress callback is passed, since manifests are small.
      auto answer = co_await transport_->get(endpoint, MAX_MANIFEST_BYTES, nullptr);
      if (!answer) {
        error = answer.error();
      } else if (answer->status < 200 || answer->status > 299) {
        error = "the server answered with status " + std::to_string(answer->status);
      } else if (auto parsed = parse_update_manifest(answer->body); !parsed) {
        error = parsed.error();
      } else {
        manifest = std::move(parsed).value();
        break;
      }
    }
    // Reached only when this endpoint failed, because a valid manifest breaks out of the loop.
    errors += (errors.empty() ? "" : "; ") + endpoint + ": " + error;
  }
  if (!manifest)
    co_return fail("could not fetch a valid update manifest from any endpoint (" + errors + ")");

  // Only a newer version is offered; the same or an older one is no update.
  if (semver::compare(manifest->version, *current) != std::strong_ordering::greater)
    co_return bridge::Json(nullptr);

  // Only this build's entry is validated; faults in other platforms' entries never show up here.
  std::string platform = platform_key();
  auto entry = manifest->platforms.find(platform);
  if (entry == manifest->platforms.end()) {
    co_return fail("the update " + manifest->version_text + " has no package for " + platform);
  }
  const PlatformPackage& pkg = entry->second;
  if (pkg.url.empty()) {
    co_return fail("the update " + manifest->version_text + " for " + platform +
                   " has no package address");
  }
  if (!is_https(pkg.url)) {
    co_return fail("the update package address is not an https address: " + pkg.url);
  }
  if (pkg.signature.empty()) {
    co_return fail("the update " + manifest->version_text + " for " + platform + " is not signed");
  }
  auto sig = parse_signature(pkg.signature);
  if (!sig) co_return fail(sig.error());

  // A Pending is created only after every check passes. Each successful check adds a new resource,
  // which stays until it is closed.
  auto p = std::make_shared<Pending>();
  p->version = manifest->version_text;
  p->url = pkg.url;
  p->signature = std::move(sig).value();
  std::uint32_t rid = resources_->add(std::move(p));
  bridge::Json out = bridge::Json::object();
  out["rid"] = rid;
  out["currentVersion"] = current_version_;
  out["version"] = manifest->version_text;
  // An unset notes or pubDate is sent as JSON null.
  out["notes"] = manifest->notes ? bridge::Json(*manifest->notes) : bridge::Json(nullptr);
  out["pubDate"] = manifest->pub_date ? bridge::Json(*manifest->pub_date) : bridge::Json(nullptr);
  co_return out;
}

runtime::Task<Result<bridge::Json>> Updater::download(std::uint32_t rid,
                                                      std::shared_ptr<bridge::AppHandle> app) {
  auto p = find(rid);
  if (!p) co_return fail("unknown update resource id " + std::to_string(rid));
  {
    // A second download of the same id fails while one is running, and one that has already
    // finished succeeds without fetching again.
    std::lock_guard lk(p->mu);
    if (p->state == Pending::State::downloading)
      co_return fail("the update is already being downloaded");
    if (p->state == Pending::State::installing) co_return fail("the update is being installed");
    if (p->state == Pending::State::downloaded) co_return bridge::Json(nullptr);
    p->state = Pending::State::downloading;
  }
  // Captures p by reference, which is safe because p lives in the coroutine frame until it
  // returns.
  auto reset = [&] {
    std::lock_guard lk(p->mu);
    p->state = Pending::State::offered;
  };

  // Shared, so every copy of the callback the transport makes updates the same last-reported
  // count.
  auto last = std::make_shared<std::uint64_t>(0);
  ProgressFn progress = [app, rid, last](std::uint64_t received,
                                         std::optional<std::uint64_t> total) {
    bool finished = total && received >= *total;
    // Reports the first call at 0, the end, and otherwise only after at least 256 KiB. Calls at
    // 100 KiB, 300 KiB, 400 KiB and at a 400 KiB total report 300 KiB and 400 KiB.
    if (received - *last < PROGRESS_STEP && !finished && received != 0) return;
    // Suppresses a repeat of the count already reported, such as the end being reported twice.
    if (received == *last && received != 0) return;
    *last = received;
    bridge::Json ev = bridge::Json::object();
    ev["rid"] = rid;
    ev["downloaded"] = received;
    ev["total"] = total ? bridge::Json(*total) : bridge::Json(nullptr);
    app->emit(PROGRESS_EVENT, ev);
  };
  auto answer = co_await transport_->get(p->url, MAX_PACKAGE_BYTES, progress);
  if (!answer) {
    reset();
    co_return fail("downloading the update failed: " + answer.error());
  }
  if (answer->status < 200 || answer->status > 299) {
    reset();
    co_return fail("downloading the update failed: the server answered with status " +
                   std::to_string(answer->status));
  }
  auto key = parse_public_key(settings_.pubkey);
  if (!key) {
    reset();
    co_return fail(key.error());
  }
  // Verification runs where hashing a large package does not hold up a worker.
  Bytes body = std::move(answer->body);
  // Copied out so the blocking task reads only locals and never touches p without its lock.
  MinisignSignature sig = p->signature;
  auto check_signature = [&] { return verify(*key, sig, body); };
  // The outer Result is the blocking call itself and the inner one is verify; both must succeed.
  auto verified = co_await app->runtime().blocking(check_signature);
  if (!verified || !*verified) {
    reset();
    co_return fail("the update was not installed: " +
                   (verified ? verified->error() : verified.error()));
  }
  {
    std::lock_guard lk(p->mu);
    // Bytes are stored only after they verify, so install never sees an unverified package.
    p->package = std::move(body);
    p->state = Pending::State::downloaded;
  }
  co_return bridge::Json(nullptr);
}

runtime::Task<Result<bridge::Json>> Updater::install(std::uint32_t rid,
                                                     std::shared_ptr<bridge::AppHandle> app) {
  auto p = find(rid);
  if (!p) co_return fail("unknown update resource id " + std::to_string(rid));
  {
    std::lock_guard lk(p->mu);
    // Only a downloaded update can be installed. The installing state also makes a concurrent
    // download or install of the same id fail.
    if (p->state != Pending::State::downloaded)
      co_return fail("the update has not been downloaded");
    p->state = Pending::State::installing;
  }
  auto back_to_downloaded = [&] {
    std::lock_guard lk(p->mu);
    p->state = Pending::State::downloaded;
  };
  auto program = target_.program_path();
  if (!program) {
    back_to_downloaded();
    co_return fail("cannot install the update: " + program.error());
  }
  std::filesystem::path path = *program;
  // The package name is passed so that replacement is refused for a program that came from the
  // system package.
  auto replace = [&] { return replace_program_file(path, p->package, target_.package); };
  auto replaced = co_await app->runtime().blocking(replace);
  // The old file stays in place on failure, so going back to downloaded allows another attempt.
  if (!replaced || !*replaced) {
    back_to_downloaded();
    co_return fail(replaced ? replaced->error() : replaced.error());
  }
  // The application's restart closes the windows and does not come back, so
  // whatever would keep the new file from starting is found first, while the
  // page can still be told and the program runs on.
  auto check = [&] { return os::check_startable(path); };
  auto startable = co_await app->runtime().blocking(check);
  // The file has already been replaced at this point, so the state stays at installing.
  if (!startable || !*startable) {
    co_return fail("the update was installed but the program could not be started again: " +
                   (startable ? startable->error() : startable.error()));
  }
  auto start_again = [&] { target_.restart(*app, path); };
  // Only a test's restart comes back.
  auto restarted = co_await app->runtime().on_main(start_again);
  if (!restarted) co_return fail(restarted.error());
  co_return bridge::Json(nullptr);
}

runtime::Task<Result<bridge::Json>> Updater::download_and_install(
    std::uint32_t rid, std::shared_ptr<bridge::AppHandle> app) {
  // A program file that cannot be replaced is reported before the download.
  auto program = target_.program_path();
  if (!program) co_return fail("cannot install the update: " + program.error());
  std::filesystem::path path = *program;
  // Runs before the download, so a program file that cannot be replaced does not cost a download.
  auto check = [&] { return check_replaceable(path, target_.package); };
  auto writable = co_await app->runtime().blocking(check);
  if (!writable || !*writable) co_return fail(writable ? writable->error() : writable.error());
  // If the id is already downloaded, this succeeds at once and goes straight to install.
  auto downloaded = co_await download(rid, app);
  if (!downloaded) co_return downloaded;
  co_return co_await install(rid, app);
}

}  // namespace tavu::plugins::updater
