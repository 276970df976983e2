// A private desktop for tests: temporary XDG folders with a stand-in handler
// that records every address it is asked to open, a private session bus, and
// the stand-in notification service and file manager on it.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace tavu::testing {

class DesktopEnv {
 public:
  // Must run before anything reads the XDG variables or the bus address.
  void setup();
  void teardown();

  // Addresses handed to the stand-in handler so far.
  std::vector<std::string> opened();
  // Waits (generously) until the handler has recorded n addresses.
  bool wait_opened(size_t n);

  // Starts the stand-in services; returns once their names are owned.
  void start_services(bool notifications, bool file_manager);
  void stop_services();
  std::vector<std::string> service_log();
  bool wait_service_log(size_t n);

  std::filesystem::path root;

 private:
  pid_t bus_pid_ = -1;
  pid_t services_pid_ = -1;
};

DesktopEnv& desktop_env();

}  // namespace tavu::testing
