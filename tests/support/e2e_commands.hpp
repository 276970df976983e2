// Pieces of the e2e programs' test-only commands: their settings from the
// environment, what the viewer's pages told the test's server, and the page's
// report, written before the program ends.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "framework/bridge/call.hpp"

namespace tavu::testing {

inline std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// The reports in $TAVU_E2E_CTL/viewer-reports.jsonl, a JSON text a line;
// a line cut short by a report still being written is passed over.
inline bridge::Json viewer_reports() {
  bridge::Json out = bridge::Json::array();
  std::ifstream f(std::filesystem::path(env("TAVU_E2E_CTL")) / "viewer-reports.jsonl");
  std::string line;
  while (std::getline(f, line)) {
    bridge::Json j = bridge::Json::parse(line, nullptr, false);
    if (!j.is_discarded()) out.push_back(j);
  }
  return out;
}

// Ill-formed text in the page's checks is replaced, not thrown on.
inline void write_report(const std::string& path, const bridge::Json& report) {
  std::ofstream(path, std::ios::binary)
      << report.dump(2, ' ', false, bridge::Json::error_handler_t::replace) << "\n";
}

// Writes the report to $TAVU_E2E_OUT, answers the call and ends the program
// at once, before any window closes.
[[noreturn]] inline void report_and_exit(bridge::CommandCall& call, const bridge::Json& report) {
  write_report(env("TAVU_E2E_OUT"), report);
  call.responder.resolve(nullptr);
  std::fflush(nullptr);
  std::_Exit(0);
}

}  // namespace tavu::testing
