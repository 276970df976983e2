// The updater plugin: check reads the update manifest from the configured
// endpoints, download fetches this platform's package and verifies its
// signature against the built-in key, install puts it in place of the program
// file and starts the program again. The page holds a pending update by its
// resource id and lets go of it with the resources plugin's close.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/bridge/call.hpp"
#include "framework/core/bytes.hpp"
#include "framework/core/result.hpp"
#include "framework/plugins/resources.hpp"
#include "framework/plugins/updater/minisign.hpp"
#include "framework/runtime/task.hpp"
#include "framework/semver/semver.hpp"

namespace tavu::bridge {
class AppHandle;
}

namespace tavu::plugins::updater {

// Limits of what the endpoints may send.
inline constexpr std::uint64_t MAX_MANIFEST_BYTES = 1 << 20;
inline constexpr std::uint64_t MAX_PACKAGE_BYTES = 512ull << 20;

// The event that reports download progress: {rid, downloaded, total}.
inline constexpr const char* PROGRESS_EVENT = "update-progress";

// The plugin's settings, as the configuration holds them under "updater".
struct UpdaterSettings {
  std::vector<std::string> endpoints;
  std::string pubkey;        // base64 of the minisign public key file
  std::string install_mode;  // "passive": install without asking

  static Result<UpdaterSettings> from_json(const bridge::Json& value);
};

// What the updater needs of the network: one GET with a body limit, reporting
// progress as the body arrives (received so far, announced length if any).
struct HttpAnswer {
  long status = 0;
  Bytes body;
};
using ProgressFn = std::function<void(std::uint64_t received, std::optional<std::uint64_t> total)>;

class UpdateTransport {
 public:
  virtual ~UpdateTransport() = default;
  virtual runtime::Task<Result<HttpAnswer>> get(std::string url, std::uint64_t limit,
                                                ProgressFn progress) = 0;
};

// Where the update goes and how the program starts again; tests replace both.
struct InstallTarget {
  std::function<Result<std::filesystem::path>()> program_path;
  // Starts the program again from the new file: the application's restart,
  // which does not return. Main thread.
  std::function<void(bridge::AppHandle& app, const std::filesystem::path& program)> restart;
  // The installed package whose files are never replaced in place.
  std::string package;

  static InstallTarget this_program(std::string package);
};

class Updater {
 public:
  // Pending updates are resources of `resources`, which the page closes them in.
  Updater(UpdaterSettings settings, std::string current_version,
          std::shared_ptr<UpdateTransport> transport, InstallTarget target,
          std::shared_ptr<plugins::ResourceTable> resources);

  // null when the endpoints offer nothing newer; else
  // {rid, currentVersion, version, notes, pubDate}.
  runtime::Task<Result<bridge::Json>> check();
  // Fetches and verifies the package of a pending update; answers null.
  runtime::Task<Result<bridge::Json>> download(std::uint32_t rid,
                                               std::shared_ptr<bridge::AppHandle> app);
  // Installs a downloaded package and starts the program again (no answer
  // then). A new file that could not be started is answered, after the
  // install, with the reason; the program runs on.
  runtime::Task<Result<bridge::Json>> install(std::uint32_t rid,
                                              std::shared_ptr<bridge::AppHandle> app);
  runtime::Task<Result<bridge::Json>> download_and_install(std::uint32_t rid,
                                                           std::shared_ptr<bridge::AppHandle> app);

  // Frees a pending update; false when the id holds none.
  bool close(std::uint32_t rid);
  std::size_t pending_count();

 private:
  struct Pending;
  std::shared_ptr<Pending> find(std::uint32_t rid);

  UpdaterSettings settings_;
  std::string current_version_;
  std::shared_ptr<UpdateTransport> transport_;
  InstallTarget target_;
  std::shared_ptr<plugins::ResourceTable> resources_;
};

}  // namespace tavu::plugins::updater
