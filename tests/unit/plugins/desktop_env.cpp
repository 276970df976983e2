/*
 * Builds a private desktop in a temporary folder for the plugin tests. The XDG variables point
 * into that folder, and a shell script registered as the default handler for web, mail, phone,
 * editor-link and folder types appends each address it is given to opened.log. A private
 * dbus-daemon serves as the session bus. setup must run before the tests and teardown after them.
 * start_services launches the desktop-services helper on that bus and returns after reading its
 * first line. opened and service_log reread their log files on every call, and the wait_ helpers
 * poll them.
 */
#include "desktop_env.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace tavu::testing {

namespace fs = std::filesystem;

namespace {

// Creates the parent folders first, so callers can write into folders that do not exist yet.
void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << text;
}

std::vector<std::string> lines(const fs::path& p) {
  std::vector<std::string> out;
  std::ifstream f(p);
  for (std::string l; std::getline(f, l);) out.push_back(l);
  return out;
}

// Starts argv with stdout on a pipe and returns the first line it prints.
pid_t spawn_reading_line(std::vector<std::string> args, std::string& line) {
  // Reads one byte at a time until a newline or end of file, so the call blocks until the child
  // prints a line or closes its stdout. If exec fails, the child exits with 127 without printing
  // anything and line stays empty.
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    // Dies with the test, and holds none of the test's output streams open,
    // so a crashed test leaves nothing behind.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    dup2(fds[1], 1);
    int null = open("/dev/null", O_WRONLY);
    // Standard error goes to /dev/null, so a daemon's diagnostics never mix into the test's
    // output.
    dup2(null, 2);
    close(fds[0]);
    close(fds[1]);
    // execvp searches PATH, so "dbus-daemon" is found without an absolute path.
    execvp(argv[0], argv.data());
    // _exit, not exit, so the forked copy neither runs the test process's exit handlers nor
    // flushes its copied stdio buffers.
    _exit(127);
  }
  // The parent closes its write end so that read sees end of file when the child exits without a
  // newline, instead of waiting on its own open descriptor.
  close(fds[1]);
  line.clear();
  char c;
  while (read(fds[0], &c, 1) == 1 && c != '\n') line.push_back(c);
  // Only the first line is kept. After this close, nothing reads the child's later output.
  close(fds[0]);
  return pid;
}

// Sends SIGTERM and reaps the child, then sets pid to -1. A second call, such as teardown after
// stop_services, therefore does nothing.
void stop(pid_t& pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  pid = -1;
}

// Checks pred every 20 ms. It returns false only when the deadline has passed and pred still
// fails.
bool wait_for(const std::function<bool()>& pred) {
  // A wait, not a measurement: generous, for loaded machines.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace

// A function-local static, so the whole test binary shares one environment, created on first use.
DesktopEnv& desktop_env() {
  static DesktopEnv env;
  return env;
}

void DesktopEnv::setup() {
  char tmpl[] = "/tmp/tavu-desktop-XXXXXX";
  // mkdtemp fills in the XXXXXX in place, which is why tmpl is a writable array and not a string
  // literal.
  root = mkdtemp(tmpl);
  const fs::path data = root / "data", config = root / "config";
  // Each folder is created before its variable is set, so anything that resolves these variables
  // finds existing directories.
  for (auto [name, dir] : {std::pair{"HOME", root / "home"},
                           {"XDG_DATA_HOME", data},
                           {"XDG_CONFIG_HOME", config},
                           {"XDG_CACHE_HOME", root / "cache"},
                           {"XDG_DATA_DIRS", root / "sys-data"},
                           {"XDG_CONFIG_DIRS", root / "sys-config"}}) {
    fs::create_directories(dir);
    setenv(name, dir.c_str(), 1);
  }
  // With both display variables removed, no display is advertised to anything the tests launch.
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  // GIO_USE_VFS=local limits GIO to its local file system backend.
  setenv("GIO_USE_VFS", "local", 1);

  const fs::path recorder = root / "record-open";
  // The handler appends its first argument as one line to opened.log, which opened() reads back
  // line by line.
  write(recorder, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + (root / "opened.log").string() + "'\n");
  fs::permissions(recorder, fs::perms::owner_all);
  const std::string types =
      "x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;x-scheme-handler/tel;"
      "x-scheme-handler/vscode;x-scheme-handler/cursor;inode/directory;";
  // %u in Exec passes the address as the script's first argument.
  write(data / "applications" / "tavu-test-recorder.desktop",
        "[Desktop Entry]\nType=Application\nName=Recorder\nNoDisplay=true\nExec=" +
            recorder.string() + " %u\nMimeType=" + types + "\n");
  std::string defaults = "[Default Applications]\n";
  std::stringstream ts(types);
  // Writes one default-application line per MIME type. The empty piece after the trailing ';' is
  // skipped.
  for (std::string t; std::getline(ts, t, ';');) {
    if (!t.empty()) defaults += t + "=tavu-test-recorder.desktop\n";
  }
  write(config / "mimeapps.list", defaults);

  std::string address;
  // --print-address=1 writes the bus address to descriptor 1, which is the pipe, so the first line
  // read is that address.
  bus_pid_ =
      spawn_reading_line({"dbus-daemon", "--session", "--nofork", "--print-address=1"}, address);
  // Exported before any test runs, so later bus clients, including the services helper, join this
  // private bus.
  setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
}

void DesktopEnv::teardown() {
  // Services stop before the bus they are connected to, then the folder goes. The error_code keeps
  // a failed removal from throwing.
  stop_services();
  stop(bus_pid_);
  std::error_code ec;
  if (!root.empty()) fs::remove_all(root, ec);
}

std::vector<std::string> DesktopEnv::opened() { return lines(root / "opened.log"); }

bool DesktopEnv::wait_opened(size_t n) {
  return wait_for([&] { return opened().size() >= n; });
}

void DesktopEnv::start_services(bool notifications, bool file_manager) {
  std::vector<std::string> args = {TAVU_DESKTOP_SERVICES, "--log",
                                   (root / "services.log").string()};
  if (notifications) args.push_back("--notifications");
  if (file_manager) args.push_back("--file-manager");
  std::string ready;
  services_pid_ = spawn_reading_line(args, ready);
  // Any first line other than "ready" throws, including the empty line left when exec fails or the
  // helper exits early.
  if (ready != "ready") throw std::runtime_error("stand-in services did not start");
}

void DesktopEnv::stop_services() { stop(services_pid_); }

std::vector<std::string> DesktopEnv::service_log() { return lines(root / "services.log"); }

bool DesktopEnv::wait_service_log(size_t n) {
  return wait_for([&] { return service_log().size() >= n; });
}

}  // namespace tavu::testing
