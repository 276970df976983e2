/*
 * Tests the updater's install checks, replace_program_file and check_replaceable, on temporary
 * folders. They also compare os::check_startable with what the kernel's exec reports, and check
 * os::current_arguments. as_nobody runs checks in a child process that drops root, so permission
 * checks really apply. exec_verdict runs execv in a child and returns its errno as the exit
 * status. write_dpkg_db builds a private package database, so the ownership checks never depend on
 * the host's packages.
 */
#include "framework/plugins/updater/install.hpp"

#include <elf.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <link.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <tuple>

#include "framework/os/paths.hpp"
#include "framework/os/restart.hpp"
#include "test_support.hpp"

namespace tavu::plugins::updater {
namespace {

using namespace testing;

// Runs fn as an unprivileged user (root passes every permission check), and
// answers its exit status.
int as_nobody(const std::function<int()>& fn) {
  // The privilege drop happens only in the child; the test process keeps its own ids.
  pid_t pid = fork();
  if (pid == 0) {
    // Exit code 100 marks a failed drop, which keeps it apart from fn's results. A process that is
    // not root already faces permission checks, so it skips the drop.
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(100);
    // _exit skips exit handlers inherited from the parent; only the low eight bits of fn's result
    // reach the parent.
    _exit(fn());
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // 200 stands for a child that ended without exiting, for example one killed by a signal.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 200;
}

TEST(Install, ReplacesACopyOfTheProgramKeepingItsMode) {
  TempDir dir;
  fs::path program = dir / "quodrix-tavu";
  // Copying the running test binary gives a real executable to replace.
  fs::copy_file("/proc/self/exe", program);
  // An unusual mode makes it plain whether the replacement keeps the original mode or falls back
  // to a default.
  fs::permissions(program, fs::perms(0751));
  struct stat before {};
  ASSERT_EQ(stat(program.c_str(), &before), 0);

  std::string fresh = "#!/bin/sh\necho new version\n";
  auto r = replace_program_file(program, fresh, manifest::PACKAGE_NAME);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(read_all(program), fresh);
  EXPECT_EQ(fs::status(program).permissions(), fs::perms(0751));
  struct stat st {};
  stat(program.c_str(), &st);
  // A different inode means the new file was put in place as a separate file rather than written
  // over the old one.
  EXPECT_NE(st.st_ino, before.st_ino);  // a new file, not the old one rewritten
  // Nothing but the program is left in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(Install, AProgramTheUserMayNotWriteIsLeftAlone) {
  TempDir dir;
  fs::path folder = dir / "usr-bin";
  fs::create_directory(folder);
  fs::path program = folder / "quodrix-tavu";
  write_text(program, "old program");
  fs::permissions(program, fs::perms(0755));
  // With 0755 on the folder and its parent, the unprivileged user can reach the program but cannot
  // create files next to it.
  fs::permissions(folder, fs::perms(0755));
  fs::permissions(dir.path(), fs::perms(0755));

  // 1: check refused, 2: replace refused, 3: messages as expected.
  int rc = as_nobody([&] {
    auto check = check_replaceable(program, manifest::PACKAGE_NAME);
    if (check) return 1;
    auto replace = replace_program_file(program, "new program", manifest::PACKAGE_NAME);
    if (replace) return 2;
    // The message names the folder, not the file, because creating a file in the folder is what is
    // refused.
    std::string expected = "cannot install the update: " + folder.string() +
                           " is not writable by this user (Permission denied (os error 13))";
    // Both calls must give exactly the same message.
    if (check.error() != expected || replace.error() != expected) return 3;
    return 0;
  });
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(read_all(program), "old program");
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);

  // A writable folder with a read-only file is refused too.
  fs::permissions(folder, fs::perms(0777));
  // The folder is now writable by anyone, but the program is read-only, so the check must still
  // refuse.
  fs::permissions(program, fs::perms(0555));
  rc = as_nobody([&] { return check_replaceable(program, manifest::PACKAGE_NAME) ? 1 : 0; });
  EXPECT_EQ(rc, 0);
}

// A dpkg database of its own: the named packages installed, each with its
// file list (under its architecture-qualified name for a Multi-Arch one).
void write_dpkg_db(const fs::path& admin,
                   const std::vector<std::tuple<std::string, bool, std::string>>& packages) {
  // These are the files the private database is built from: info/format, the status file and one
  // file list per package.
  fs::create_directories(admin / "info");
  write_text(admin / "info" / "format", "1\n");
  std::string status;
  for (const auto& [name, multi_arch, files] : packages) {
    // Each package gets a stanza marked as installed, and stanzas are separated by a blank line.
    status += "Package: " + name + "\nStatus: install ok installed\nArchitecture: amd64\n" +
              (multi_arch ? "Multi-Arch: same\n" : "") +
              "Version: 1\nMaintainer: t <t@example.com>\nDescription: t\n\n";
    // A Multi-Arch package's file list is named with ":amd64" after the package name.
    write_text(admin / "info" / (name + (multi_arch ? ":amd64" : "") + ".list"), files);
  }
  write_text(admin / "status", status);
}

TEST(Install, AProgramFromThePackageIsLeftAloneEvenForRoot) {
  TempDir dir;
  fs::path folder = dir / "usr" / "bin";
  fs::create_directories(folder);
  fs::path program = folder / "quodrix-tavu";
  write_text(program, "old program");
  fs::path dpkg = dir / "dpkg";
  // Another package listing the same path does not count; ours does, with or
  // without the architecture in the list's name, and through a linked folder.
  write_dpkg_db(dpkg, {{"quodrix-tavu-data", false, program.string() + "\n"}});
  EXPECT_TRUE(check_replaceable(program, manifest::PACKAGE_NAME, dpkg));
  // Our package's list names the program through this link, so the match must see through linked
  // folders.
  fs::create_directory_symlink(folder, dir / "bin");

  for (bool multi_arch : {false, true}) {
    SCOPED_TRACE(multi_arch ? "quodrix-tavu:amd64" : "quodrix-tavu");
    // The database is rebuilt on each pass so the two runs do not mix.
    fs::remove_all(dpkg);
    write_dpkg_db(dpkg,
                  {{"quodrix-tavu-data", false, program.string() + "\n"},
                   {"quodrix-tavu", multi_arch,
                    "/.\n/usr\n/usr/bin\n" + (dir / "bin" / "quodrix-tavu").string() + "\n"}});
    auto check = check_replaceable(program, manifest::PACKAGE_NAME, dpkg);
    ASSERT_FALSE(check);
    EXPECT_EQ(check.error(), "cannot install the update: " + program.string() +
                                 " belongs to the installed package quodrix-tavu; it is updated"
                                 " by installing a newer package");
    // The refusal holds even when the tests run as root, and the file and folder stay untouched.
    auto replace = replace_program_file(program, "new program", manifest::PACKAGE_NAME, dpkg);
    ASSERT_FALSE(replace);
    EXPECT_EQ(replace.error(), check.error());
    EXPECT_EQ(read_all(program), "old program");
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
  }
  // Our package's list without the program: a copy elsewhere is replaceable.
  fs::remove_all(dpkg);
  // The list names only a /usr/bin path, not this temporary copy, so the copy may be replaced.
  write_dpkg_db(dpkg,
                {{"quodrix-tavu", false,
                  "/usr/bin/quodrix-tavu\n/usr/share/applications/ai.quodrix.tavu.desktop\n"}});
  EXPECT_TRUE(replace_program_file(program, "new program", manifest::PACKAGE_NAME, dpkg));
  EXPECT_EQ(read_all(program), "new program");
}

TEST(Install, AProgramNameWithWildcardsIsMatchedAsItIs) {
  TempDir dir;
  // The name contains '*', '[', ']' and '?'.
  fs::path program = dir / "quodrix*[t]?";
  write_text(program, "old program");
  fs::path dpkg = dir / "dpkg";
  // Read as a pattern, the name would match this other file and miss itself.
  write_dpkg_db(dpkg, {{"quodrix-tavu", false, (dir / "quodrix-tavu-t1").string() + "\n"}});
  EXPECT_TRUE(check_replaceable(program, manifest::PACKAGE_NAME, dpkg));
  fs::remove_all(dpkg);
  write_dpkg_db(dpkg, {{"quodrix-tavu", false, program.string() + "\n"}});
  // With the exact name listed, ownership is found and the check refuses.
  EXPECT_FALSE(check_replaceable(program, manifest::PACKAGE_NAME, dpkg));
}

TEST(Install, RefusesWhatIsNotAProgramFile) {
  TempDir dir;
  // A missing path must fail with the ENOENT text, and a folder with its own message.
  auto r = check_replaceable(dir / "missing", manifest::PACKAGE_NAME);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("No such file or directory (os error 2)"), std::string::npos)
      << r.error();
  r = check_replaceable(dir.path(), manifest::PACKAGE_NAME);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("is not a regular file"), std::string::npos) << r.error();
}

// What exec says of `file`: 0 when it started (every startable file here
// ends with status 0), else exec's errno.
int exec_verdict(const fs::path& file) {
  // The child reaches _exit only when execv returns, so its status is exec's errno. A program that
  // ran gives its own status, which is 0 for every startable case here.
  pid_t pid = fork();
  if (pid == 0) {
    char* argv[] = {const_cast<char*>(file.c_str()), nullptr};
    // The started programs' output is sent to /dev/null so it does not mix with the test output.
    int devnull = open("/dev/null", O_WRONLY);
    dup2(devnull, 1);
    dup2(devnull, 2);
    execv(file.c_str(), argv);
    _exit(errno);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // 255 stands for a child that did not exit normally.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 255;
}

// A copy of /bin/true, with `patch` applied to its bytes.
std::string true_program(const std::function<void(std::string&)>& patch = {}) {
  // /bin/true is a host executable that exits with 0, so a copy that starts gives a verdict of 0.
  std::string bytes = read_all("/bin/true");
  if (patch) patch(bytes);
  return bytes;
}

ElfW(Ehdr) elf_header(const std::string& bytes) {
  ElfW(Ehdr) h{};
  // The header is read straight from the bytes, so the input must be at least one header long.
  std::memcpy(&h, bytes.data(), sizeof h);
  return h;
}

TEST(Startable, FindsWhatExecWouldRefuseBeforeExecIsTried) {
  TempDir dir;
  // Put after "#!/", this is longer than the kernel reads of a first line, so the interpreter's
  // name is cut.
  std::string long_name(300, 'a');
  std::string sh_script = (dir / "sh-script").string();
  std::string not_a_program = (dir / "not-a-program").string();
  struct Case {
    std::string name;
    std::string bytes;
    int mode = 0755;
    int error = 0;  // exec's errno; 0: starts
  };
  std::vector<Case> cases = {
      {"a program", true_program()},
      {"a script", "#!/bin/sh\nexit 0\n"},
      {"a script with an argument to its interpreter", "#!  /bin/sh\t-e  \nexit 0\n"},
      {"a script without a line end", "#!/bin/sh"},
      {"a first line longer than the kernel reads, the name within it",
       "#!/bin/sh" + std::string(300, ' ') + "\nexit 0\n"},
      {"a script whose interpreter is a script", "#!" + sh_script + "\n"},
      {"a program without exec permission", true_program(), 0644, EACCES},
      {"a script without exec permission", "#!/bin/sh\nexit 0\n", 0600, EACCES},
      {"text", "this is not a program\n", 0755, ENOEXEC},
      {"an empty file", "", 0755, ENOEXEC},
      {"a script whose interpreter is missing", "#!/nonexistent/sh\nexit 0\n", 0755, ENOENT},
      {"a script whose interpreter may not be run", "#!" + not_a_program + "\nexit 0\n", 0755,
       ENOEXEC},
      {"a script without an interpreter", "#!  \nexit 0\n", 0755, ENOEXEC},
      {"an interpreter name cut by the end of what the kernel reads", "#!/" + long_name, 0755,
       ENOEXEC},
      {"a program for another machine", true_program([](std::string& b) {
         auto h = elf_header(b);
         // A machine value other than the host's makes the kernel refuse the file as a program.
         h.e_machine = 0x4242;
         std::memcpy(b.data(), &h, sizeof h);
       }),
       0755, ENOEXEC},
      {"an object file, not a program", true_program([](std::string& b) {
         auto h = elf_header(b);
         // ET_REL marks a relocatable object, which exec refuses.
         h.e_type = ET_REL;
         std::memcpy(b.data(), &h, sizeof h);
       }),
       0755, ENOEXEC},
      {"a program whose interpreter is missing", true_program([](std::string& b) {
         auto h = elf_header(b);
         // Walks the program headers to find the PT_INTERP segment, then changes one byte of its
         // path so that path no longer exists.
         for (size_t i = 0; i < h.e_phnum; ++i) {
           ElfW(Phdr) ph{};
           std::memcpy(&ph, b.data() + h.e_phoff + i * sizeof ph, sizeof ph);
           if (ph.p_type == PT_INTERP) b[ph.p_offset + 1] = 'X';  // "/Xib64/ld-…"
         }
       }),
       0755, ENOENT},
      {"a cut-off program", true_program().substr(0, 40), 0755, ENOEXEC},
  };
  // Interpreters the scripts name.
  write_text(sh_script, "#!/bin/sh\nexit 0\n");
  write_text(not_a_program, "this is not a program\n");
  fs::permissions(sh_script, fs::perms(0755));
  fs::permissions(not_a_program, fs::perms(0755));
  // Each case's file is named by its index, so that index links a case to its file.
  auto file_of = [&](size_t i) { return dir / std::to_string(i); };
  for (size_t i = 0; i < cases.size(); ++i) {
    write_text(file_of(i), cases[i].bytes);
    fs::permissions(file_of(i), static_cast<fs::perms>(cases[i].mode));
  }
  // Added after the writing loop: "a folder" becomes a directory instead of a file, and "missing"
  // is never created.
  cases.push_back({"a folder", "", 0755, EACCES});
  fs::create_directory(file_of(cases.size() - 1));
  cases.push_back({"missing", "", 0755, ENOENT});

  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    fs::path file = file_of(i);
    // The error text must equal os_error_text of the errno that exec itself reports for the same
    // file.
    auto r = os::check_startable(file);
    if (c.error == 0) {
      EXPECT_TRUE(r) << r.error();
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), os::os_error_text(c.error));
    }
    // The kernel agrees.
    EXPECT_EQ(exec_verdict(file), c.error);
  }
}

TEST(Install, ArgumentsOfThisProcess) {
  // args[0] must contain the name of the test binary that is running.
  auto args = os::current_arguments();
  ASSERT_FALSE(args.empty());
  EXPECT_NE(args[0].find("updater_unit_tests"), std::string::npos);
}

}  // namespace
}  // namespace tavu::plugins::updater
