// Throwaway minisign keys and signatures made at test time, temporary folders,
// and running a task to its end.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "framework/headless/headless_app.hpp"
#include "framework/plugins/updater/minisign.hpp"
#include "framework/runtime/runtime.hpp"
#include "manifest/identity.hpp"

namespace tavu::updater::testing {

namespace fs = std::filesystem;

inline std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

inline void spit(const fs::path& p, std::string_view bytes) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "tavu-updater-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }
  fs::path operator/(const std::string& name) const { return path_ / name; }

 private:
  fs::path path_;
};

inline void run(const std::string& cmd) {
  int rc = std::system((cmd + " >/dev/null 2>&1").c_str());
  ASSERT_EQ(rc, 0) << cmd;
}

// A key pair in `dir`; the secret key lives only as long as the test's folder.
struct KeyPair {
  fs::path pub, sec;
  // base64 of the public key file, the form the settings hold.
  std::string settings_pubkey() const { return base64_encode(slurp(pub)); }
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
  spit(file, data);
  fs::remove(sig);
  run(std::string("minisign -S ") + (legacy ? "-l " : "") + "-s '" + key.sec.string() + "' -m '" +
      file.string() + "' -x '" + sig.string() + "' -t '" + trusted + "'");
  return slurp(sig);
}

// A runtime with a main queue and a headless application handle.
struct Harness {
  Runtime rt{2, 8};
  MainQueue main;
  std::shared_ptr<HeadlessApp> app;
  Harness() {
    rt.set_main_executor(&main);
    app = std::make_shared<HeadlessApp>(rt, manifest::IDENTIFIER);
  }

  template <class T>
  T await(Task<T> task) {
    std::optional<T> out;
    std::atomic<bool> done{false};
    rt.spawn([](Task<T> t, std::optional<T>& o, std::atomic<bool>& d, MainQueue& m) -> Task<void> {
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

}  // namespace tavu::updater::testing
