// Figures for the download routines: finding the Downloads folder (the
// user-dirs file is read on every call), sanitizing a wished name, choosing a
// name when a thousand numbered names are taken, writing a 200 MiB body
// straight from memory, the file work of one web-view download of either
// window from its request to its finished report (the web view's own write is
// a small file here), and the free-space check of each piece such a download
// writes.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "framework/os/paths.hpp"
#include "src/downloads/files.hpp"
#include "src/downloads/in_flight.hpp"
#include "src/downloads/naming.hpp"
#include "src/downloads/private_folder.hpp"
#include "src/downloads/webview.hpp"
#include "tests/support/fake_app.hpp"

namespace fs = std::filesystem;
using namespace tavu::downloads;

namespace {

fs::path make_temp_dir() {
  std::string tmpl = (fs::temp_directory_path() / "tavu-bench-XXXXXX").string();
  return ::mkdtemp(tmpl.data());
}

void BM_DownloadsFolder(benchmark::State& state) {
  fs::path root = make_temp_dir();
  fs::create_directories(root / "config");
  std::ofstream(root / "config" / "user-dirs.dirs")
      << "# written by the desktop\nXDG_DESKTOP_DIR=\"$HOME/Masaüstü\"\n"
         "XDG_DOWNLOAD_DIR=\"$HOME/İndirilenler\"\nXDG_MUSIC_DIR=\"$HOME/Müzik\"\n";
  ::setenv("HOME", root.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
  for (auto _ : state) benchmark::DoNotOptimize(tavu::os::downloads_folder());
  fs::remove_all(root);
}
BENCHMARK(BM_DownloadsFolder)->Unit(benchmark::kMicrosecond);

// A Turkish name with forbidden characters, and one of about 1,000 characters
// (mostly Turkish letters) that is cut at the byte limit.
void BM_SanitizeFileName(benchmark::State& state) {
  std::string name = "Karar: 2023/15 — Yargıtay ğüşıöçİ.pdf";
  if (state.range(0)) {
    name.clear();
    while (name.size() < 1500) name += "şğ ı.x";
  }
  for (auto _ : state) benchmark::DoNotOptimize(sanitize_file_name(name));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * name.size());
}
BENCHMARK(BM_SanitizeFileName)->Arg(0)->Arg(1)->Unit(benchmark::kNanosecond);

void BM_ChooseUniquePathWithTakenNames(benchmark::State& state) {
  fs::path dir = make_temp_dir();
  const int taken = static_cast<int>(state.range(0));
  std::ofstream(dir / "karar.pdf");
  for (int n = 1; n <= taken; ++n) std::ofstream(dir / ("karar (" + std::to_string(n) + ").pdf"));
  for (auto _ : state) {
    auto lock = InFlightDownloads::lock();
    benchmark::DoNotOptimize(choose_unique_path(lock, dir, "karar.pdf"));
  }
  state.counters["candidates"] = taken + 1;
  fs::remove_all(dir);
}
BENCHMARK(BM_ChooseUniquePathWithTakenNames)->Arg(0)->Arg(1000)->Unit(benchmark::kMicrosecond);

void BM_WriteUniqueFile200MiB(benchmark::State& state) {
  fs::path dir = make_temp_dir();
  const std::string body(209'715'200, 'q');
  for (auto _ : state) {
    auto p = write_unique_file(dir, "buyuk.bin", body);
    if (!p) state.SkipWithError(p.error().c_str());
    state.PauseTiming();
    fs::remove(*p);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * body.size());
  fs::remove_all(dir);
}
BENCHMARK(BM_WriteUniqueFile200MiB)->Unit(benchmark::kMillisecond)->Iterations(5);

using Kind = tavu::bridge::WebviewDownloadEvent::Kind;
using Handler = bool (*)(tavu::bridge::AppHandle&, tavu::bridge::WebviewDownloadEvent&);

// Request, the web view's write of 4 KiB at the destination, finished report;
// the saved file is removed between rounds, so every round finds the name free.
void webview_cycle(benchmark::State& state, Handler handler) {
  fs::path dir = make_temp_dir();
  tavu::testing::FakeApp app(dir / "Downloads");
  const std::string bytes(4096, 'w');
  std::uint64_t n = 0;
  for (auto _ : state) {
    tavu::bridge::WebviewDownloadEvent req;
    req.kind = Kind::requested;
    req.url = "https://files.example/" + std::to_string(n++);
    req.suggested_name = "karar.pdf";
    if (!handler(app, req)) state.SkipWithError("refused");
    std::ofstream(req.destination, std::ios::binary) << bytes;
    tavu::bridge::WebviewDownloadEvent done;
    done.kind = Kind::finished;
    done.url = req.url;
    done.success = true;
    done.final_path = req.destination;
    done.job = std::move(req.job);
    handler(app, done);
    state.PauseTiming();
    for (const auto& e : fs::directory_iterator(dir / "Downloads")) fs::remove_all(e.path());
    state.ResumeTiming();
  }
  state.counters["files"] = static_cast<double>(n);
  fs::remove_all(dir);
}

void BM_MainWindowDownloadCycle(benchmark::State& state) {
  webview_cycle(state, tavu::downloads::on_webview_download);
}
BENCHMARK(BM_MainWindowDownloadCycle)->Unit(benchmark::kMicrosecond)->Iterations(2000);

void BM_ViewerDownloadCycle(benchmark::State& state) {
  webview_cycle(state, tavu::downloads::on_outside_download);
}
BENCHMARK(BM_ViewerDownloadCycle)->Unit(benchmark::kMicrosecond)->Iterations(2000);

// The free-space check of every piece a web-view download writes.
void BM_FreeSpaceCheckPerPiece(benchmark::State& state) {
  fs::path dir = make_temp_dir();
  auto job = PrivateDownload::create(dir, "karar.pdf");
  if (!job) return state.SkipWithError(job.error().c_str());
  for (auto _ : state) benchmark::DoNotOptimize((*job)->keeps_free_space(64 * 1024));
  (*job)->remove();
  fs::remove_all(dir);
}
BENCHMARK(BM_FreeSpaceCheckPerPiece)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
