// local_data_wipe of a data folder holding FILES files in FOLDERS folders,
// next to `rm -rf` of an identical tree, in alternating order, round by round.
//
//   bench_local_data [--files N] [--folders N] [--rounds N] [--dir PATH]
//
// Prints each round's times and the medians; never judges them.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "framework/bridge/invoke.hpp"
#include "framework/headless/headless_app.hpp"
#include "manifest/identity.hpp"
#include "src/dispatch.hpp"

using namespace tavu;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Passed to posix_spawnp so rm gets this process's environment.
extern char** environ;

namespace {

// Spreads files over folders, giving the first files % folders folders one extra: 10 files in 3
// folders gives 4, 3 and 3. Each file holds 64 'x' bytes.
void build_tree(const fs::path& root, int files, int folders) {
  fs::create_directories(root);
  char content[64];
  std::memset(content, 'x', sizeof content);
  int per = files / folders, extra = files % folders;
  for (int f = 0; f < folders; ++f) {
    char name[32];
    std::snprintf(name, sizeof name, "local-%06d", f);
    fs::path dir = root / name;
    ::mkdir(dir.c_str(), 0755);
    int n = per + (f < extra ? 1 : 0);
    for (int i = 0; i < n; ++i) {
      std::string p = dir.native() + "/f" + std::to_string(i) + ".jsonl";
      // O_EXCL makes a file left from an earlier round a hard failure instead of a silent reuse.
      int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
      if (fd < 0 || ::write(fd, content, sizeof content) != sizeof content) {
        std::perror(p.c_str());
        std::exit(1);
      }
      ::close(fd);
    }
  }
}

// Times one local_data_wipe call posted to the main queue, waiting up to an hour for its answer.
// Exits the process unless the answer reports that exactly "byo" was removed, which is the one
// folder built under the data folder.
double wipe_seconds(runtime::Runtime& rt, headless::MainQueue& main_queue) {
  auto app = std::make_shared<headless::HeadlessApp>(rt, manifest::IDENTIFIER);
  auto sink = std::make_shared<headless::CapturedAnswer>(main_queue);
  bridge::CommandCall call;
  call.name = "local_data_wipe";
  call.args = bridge::Json::parse(R"({"convs":[]})");
  call.caller = {"main", "main", "tavu://localhost/index.html", true};
  call.app = app;
  call.responder = bridge::Responder(sink);
  auto t0 = Clock::now();
  // The lambda captures call by reference; run_until finishes it before this function returns, so
  // call is still alive.
  main_queue.post([&] { bridge::handle_invoke(std::move(call), program::invoke_dispatcher); });
  main_queue.run_until([&] { return sink->done(); }, std::chrono::hours(1));
  double s = std::chrono::duration<double>(Clock::now() - t0).count();
  bridge::Answer a = sink->take();
  if (a.kind != bridge::Answer::Kind::json ||
      a.json.dump() != R"({"removed":["byo"],"skipped":[]})") {
    std::fprintf(stderr, "unexpected answer: %s\n", a.json.dump().c_str());
    std::exit(1);
  }
  return s;
}

// Times spawning rm -rf and waiting for it. Any non-zero exit, or the tree still existing
// afterwards, ends the process.
double rm_seconds(const fs::path& tree) {
  std::string path = tree.native();
  const char* argv[] = {"rm", "-rf", path.c_str(), nullptr};
  auto t0 = Clock::now();
  pid_t pid;
  if (posix_spawnp(&pid, "rm", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) {
    std::perror("rm");
    std::exit(1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  double s = std::chrono::duration<double>(Clock::now() - t0).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || fs::exists(tree)) {
    std::fprintf(stderr, "rm -rf failed\n");
    std::exit(1);
  }
  return s;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  // An even count averages the middle two: {1, 2, 3, 4} gives 2.5.
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  int files = 100000, folders = 1000, rounds = 5;
  std::string dir = "/tmp";
  // Options come in flag/value pairs; unknown flags and a trailing flag without a value are
  // ignored.
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "--files")
      files = std::atoi(argv[i + 1]);
    else if (a == "--folders")
      folders = std::atoi(argv[i + 1]);
    else if (a == "--rounds")
      rounds = std::atoi(argv[i + 1]);
    else if (a == "--dir")
      dir = argv[i + 1];
  }
  std::string tmpl = dir + "/tavu-bench-local-data-XXXXXX";
  // mkdtemp fills in the XXXXXX inside tmpl's own buffer, so tmpl then names the created folder.
  if (!::mkdtemp(tmpl.data())) {
    std::perror("mkdtemp");
    return 1;
  }
  fs::path base = tmpl;
  fs::path xdg = base / "xdg";
  // Both variables are set before the runtime and the app are created, so whatever reads them sees
  // the temporary tree.
  fs::path data = xdg / "ai.quodrix.tavu";
  ::setenv("XDG_DATA_HOME", xdg.c_str(), 1);
  ::setenv("HOME", (base / "home").c_str(), 1);

  runtime::Runtime rt;
  runtime::Runtime::set_global(&rt);
  headless::MainQueue main_queue;
  rt.set_main_executor(&main_queue);

  std::printf("local_data_wipe vs rm -rf: %d files in %d folders, %d rounds, under %s\n", files,
              folders, rounds, dir.c_str());
  std::printf("%-6s %12s %12s %8s\n", "round", "wipe s", "rm -rf s", "ratio");
  std::vector<double> wipes, rms, ratios;
  for (int r = 0; r < rounds; ++r) {
    // Both trees are rebuilt each round because both are removed within the round.
    build_tree(data / "byo", files, folders);
    build_tree(base / "plain", files, folders);
    ::sync();
    // The sync above flushes the new trees first, so their writeback lands in neither timing.
    double w, m;
    // Even rounds wipe first and odd rounds run rm first, spreading cache and disk effects over
    // both.
    if (r % 2 == 0) {
      w = wipe_seconds(rt, main_queue);
      m = rm_seconds(base / "plain");
    } else {
      m = rm_seconds(base / "plain");
      w = wipe_seconds(rt, main_queue);
    }
    wipes.push_back(w);
    rms.push_back(m);
    // Above 1 means the wipe was slower: 1.2 s against 0.8 s gives 1.5.
    ratios.push_back(w / m);
    std::printf("%-6d %12.3f %12.3f %8.3f\n", r + 1, w, m, w / m);
    std::fflush(stdout);
  }
  std::printf("median %12.3f %12.3f %8.3f  (ratio: median of the per-round ratios)\n",
              median(wipes), median(rms), median(ratios));
  fs::remove_all(base);
  std::fflush(stdout);
  // _Exit does not flush stdio, hence the flush just before.
  std::_Exit(0);
}
