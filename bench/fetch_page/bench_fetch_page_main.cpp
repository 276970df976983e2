// The real program with a page that measures the fetch bridge. bench_mark
// notes when the page says it holds a line (the monotonic clock, as the
// server's stamps); bench_report writes the page's figures and those notes to
// $TAVU_BENCH_OUT and ends the program.
#include <time.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>

#include "src/app.hpp"
#include "src/dispatch.hpp"

namespace tavu::generated {
assets::AssetTable bench_fetch_page_asset_table();
}

using namespace tavu;

namespace {

std::mutex g_mu;
bridge::Json g_marks = bridge::Json::object();

std::int64_t monotonic_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return std::int64_t{ts.tv_sec} * 1000000000 + ts.tv_nsec;
}

bool bench_dispatch(bridge::CommandCall call) {
  const bridge::Json* args = std::get_if<bridge::Json>(&call.args);
  if (call.name == "bench_mark") {
    std::int64_t at = monotonic_ns();
    {
      std::lock_guard lk(g_mu);
      g_marks[std::to_string(args ? args->value("i", -1) : -1)] = at;
    }
    call.responder.resolve(nullptr);
    return true;
  }
  if (call.name != "bench_report") return program::invoke_dispatcher(std::move(call));
  if (const char* out = std::getenv("TAVU_BENCH_OUT")) {
    bridge::Json report = args ? *args : bridge::Json::object();
    std::lock_guard lk(g_mu);
    report["marks"] = g_marks;
    std::ofstream(out) << report.dump() << "\n";
  }
  std::fflush(nullptr);
  std::_Exit(0);
}

}  // namespace

int main() { program::run_with(generated::bench_fetch_page_asset_table(), bench_dispatch); }
