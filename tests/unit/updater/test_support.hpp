// Throwaway minisign keys and signatures made at test time, and running a
// task to its end.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "framework/headless/headless_app.hpp"
#include "framework/plugins/updater/minisign.hpp"
#include "framework/runtime/runtime.hpp"
#include "manifest/identity.hpp"
#include "tests/support/temp_dir.hpp"

namespace tavu::plugins::updater::testing {

namespace fs = std::filesystem;

using tavu::testing::read_all;
using tavu::testing::TempDir;
using tavu::testing::write_text;

inline void run(const std::string& cmd) {
  int rc = std::system((cmd + " >/dev/null 2>&1").c_str());
  ASSERT_EQ(rc, 0) << cmd;
}

// A key pair in `dir`; the secret key lives only as long as the test's folder.
struct KeyPair {
  fs::path pub, sec;
  // base64 of the public key file, the form the settings hold.
  std::string settings_pubkey() const { return base64_encode(read_all(pub)); }
};

inline KeyPair make_key_pair(const fs::path& dir, const std::string& name) {
  KeyPair k{dir / (name + ".pub"), dir / (name + ".key")};
  run("minisign -G -W -p '" + k.pub.string() + "' -s '" + k.sec.string() + "'");
  return k;
}

// Signs `data` and answers the signature file's text. legacy: the "Ed" form
// that signs the data itself instead of its hash.
inline std::string sign(const fs::path& dir, const KeyPair& key, std::string_view data,
                        bool legacy = false, const std::string& trusted = "timestamp:1 file:pkg") {
  fs::path file = dir / "to-sign.bin";
  fs::path sig = dir / "to-sign.bin.minisig";
  write_text(file, data);
  fs::remove(sig);
  run(std::string("minisign -S ") + (legacy ? "-l " : "") + "-s '" + key.sec.string() + "' -m '" +
      file.string() + "' -x '" + sig.string() + "' -t '" + trusted + "'");
  return read_all(sig);
}

// A runtime with a main queue and a headless application handle.
struct Harness {
  runtime::Runtime rt{2, 8};
  headless::MainQueue main;
  std::shared_ptr<headless::HeadlessApp> app;
  Harness() {
    rt.set_main_executor(&main);
    app = std::make_shared<headless::HeadlessApp>(rt, manifest::IDENTIFIER);
  }

  template <class T>
  T await(runtime::Task<T> task) {
    std::optional<T> out;
    std::atomic<bool> done{false};
    rt.spawn([](runtime::Task<T> t, std::optional<T>& o, std::atomic<bool>& d,
                headless::MainQueue& m) -> runtime::Task<void> {
      o.emplace(co_await std::move(t));
      m.post([&d] { d = true; });  // the job itself marks the end
    }(std::move(task), out, done, main));
    // Generous bound so that a hang fails instead of blocking the suite.
    if (!main.run_until([&] { return done.load(); }, std::chrono::minutes(2))) {
      ADD_FAILURE() << "task did not finish";
      std::abort();
    }
    return std::move(*out);
  }
};

}  // namespace tavu::plugins::updater::testing
