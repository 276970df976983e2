// The real program with a benchmark page. Modes (TAVU_BENCH_MODE):
//   bridge  - the page measures call round trips and raw transfers, then
//             reports them through bench_report (printed, then the program ends);
//   startup - the page calls bench_loaded at its load event; the program
//             prints the time since TAVU_BENCH_T0 (CLOCK_MONOTONIC ns) and the
//             memory of its process tree, then ends.
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "src/app.hpp"
#include "src/dispatch.hpp"

namespace tavu::generated {
assets::AssetTable bench_asset_table();
}

using namespace tavu;

namespace {

double g_main_entry_ms = 0;  // wall clock at main(), ms since the epoch

double wall_ms() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// Proportional set size (kB) of a process, from smaps_rollup.
long pss_kb(int pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string line;
  while (std::getline(f, line)) {
    if (line.rfind("Pss:", 0) == 0) return std::strtol(line.c_str() + 4, nullptr, 10);
  }
  return 0;
}

// This process and all its descendants: pid -> name.
std::map<int, std::string> process_tree() {
  std::map<int, int> parent;
  std::map<int, std::string> name;
  DIR* d = opendir("/proc");
  while (dirent* e = readdir(d)) {
    int pid = std::atoi(e->d_name);
    if (pid <= 0) continue;
    std::ifstream f(std::string("/proc/") + e->d_name + "/stat");
    std::string s;
    std::getline(f, s);
    auto open = s.find('('), close = s.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::istringstream rest(s.substr(close + 2));
    char state;
    int ppid;
    rest >> state >> ppid;
    parent[pid] = ppid;
    name[pid] = s.substr(open + 1, close - open - 1);
  }
  closedir(d);
  std::map<int, std::string> out;
  std::set<int> tree{getpid()};
  bool grew = true;
  while (grew) {
    grew = false;
    for (auto [pid, pp] : parent) {
      if (tree.count(pp) && !tree.count(pid)) {
        tree.insert(pid);
        grew = true;
      }
    }
  }
  for (int pid : tree) out[pid] = name[pid];
  return out;
}

bool bench_dispatch(bridge::CommandCall call) {
  const bridge::Json* args = std::get_if<bridge::Json>(&call.args);
  if (call.name == "bench_mode") {
    const char* m = std::getenv("TAVU_BENCH_MODE");
    call.responder.resolve(m ? m : "bridge");
    return true;
  }
  if (call.name == "bench_sink") {
    const bridge::RawBody* raw = call.raw_body();
    call.responder.resolve(raw ? raw->body.size() : 0);
    return true;
  }
  // The answer's bytes are made before the timed call, so that the figure is
  // the bridge's and not the allocation's.
  static Bytes prepared;
  if (call.name == "bench_prepare" && args) {
    prepared.assign(args->value("size", size_t{0}), '\x5a');
    call.responder.resolve(nullptr);
    return true;
  }
  if (call.name == "bench_bytes") {
    call.responder.resolve_bytes(std::move(prepared));
    prepared = Bytes();
    return true;
  }
  if (call.name == "bench_loaded") {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    long long now = ts.tv_sec * 1000000000LL + ts.tv_nsec;
    const char* t0 = std::getenv("TAVU_BENCH_T0");
    bridge::Json out = bridge::Json::object();
    if (t0) out["start_to_load_ms"] = (now - std::atoll(t0)) / 1e6;
    // Phases: process start to main(), main() to the page's navigation start
    // (display, context, web processes), navigation start to load.
    if (t0 && args) {
      double load_wall = wall_ms();
      double since_start = (now - std::atoll(t0)) / 1e6;
      double start_wall = load_wall - since_start;
      double nav = args->value("time_origin", 0.0);
      out["phases_ms"] = bridge::Json{{"exec_to_main", g_main_entry_ms - start_wall},
                                      {"main_to_navigation", nav - g_main_entry_ms},
                                      {"navigation_to_load", load_wall - nav}};
    }
    long total = 0;
    bridge::Json procs = bridge::Json::array();
    for (auto& [pid, name] : process_tree()) {
      long kb = pss_kb(pid);
      total += kb;
      procs.push_back(bridge::Json{{"pid", pid}, {"name", name}, {"pss_kb", kb}});
    }
    out["pss_total_kb"] = total;
    out["processes"] = procs;
    std::printf("%s\n", out.dump().c_str());
    std::fflush(stdout);
    std::_Exit(0);
  }
  if (call.name == "bench_report" && args) {
    std::printf("%s\n", args->dump().c_str());
    std::fflush(stdout);
    std::_Exit(0);
  }
  return program::invoke_dispatcher(std::move(call));
}

}  // namespace

int main() {
  g_main_entry_ms = wall_ms();
  program::run_with(generated::bench_asset_table(), bench_dispatch);
}
