// Throwaway certificates for test servers, made with the openssl command.
#pragma once

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace tavu::testing {

// A certificate authority and a server certificate made now, for the names
// and addresses in `alt_names` (openssl's form: "DNS:a.test,IP:198.18.0.1").
// The folder and the CA are readable by every user, for children that drop
// their rights. Aborts when openssl fails.
class TestPki {
 public:
  explicit TestPki(const std::string& alt_names) {
    static std::atomic<int> counter{0};
    dir_ = std::filesystem::temp_directory_path() /
           ("tavu-pki-" + std::to_string(getpid()) + "-" + std::to_string(counter++));
    std::filesystem::create_directories(dir_);
    std::string cmd =
        "cd '" + dir_.string() +
        "' && "
        "openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 "
        "-subj /CN=tavu-test-ca && "
        "openssl req -newkey rsa:2048 -nodes -keyout srv.key -out srv.csr -subj /CN=tavu-test && "
        "printf 'subjectAltName=" +
        alt_names +
        "\\nbasicConstraints=CA:FALSE\\n' > ext && "
        "openssl x509 -req -in srv.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out srv.pem "
        "-days 2 -extfile ext && chmod 0755 . && chmod 0644 ca.pem";
    if (std::system(("(" + cmd + ") >/dev/null 2>&1").c_str()) != 0) std::abort();
  }
  ~TestPki() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  TestPki(const TestPki&) = delete;
  TestPki& operator=(const TestPki&) = delete;

  std::string ca() const { return (dir_ / "ca.pem").string(); }
  std::string cert() const { return (dir_ / "srv.pem").string(); }
  std::string key() const { return (dir_ / "srv.key").string(); }

 private:
  std::filesystem::path dir_;
};

}  // namespace tavu::testing
