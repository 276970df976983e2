// Figures for the download routines: finding the Downloads folder (the
// user-dirs file is read on every call), sanitizing a wished name, choosing a
// name when a thousand numbered names are taken, and writing a 200 MiB body
// straight from memory.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "framework/os/paths.hpp"
#include "src/downloads/files.hpp"
#include "src/downloads/in_flight.hpp"
#include "src/downloads/naming.hpp"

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

}  // namespace

BENCHMARK_MAIN();
