#include "framework/plugins/updater/install.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <tuple>

#include "framework/os/restart.hpp"
#include "test_support.hpp"

namespace tavu::plugins::updater {
namespace {

using namespace testing;

// Runs fn as an unprivileged user (root passes every permission check), and
// answers its exit status.
int as_nobody(const std::function<int()>& fn) {
  pid_t pid = fork();
  if (pid == 0) {
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(100);
    _exit(fn());
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 200;
}

TEST(Install, ReplacesACopyOfTheProgramKeepingItsMode) {
  TempDir dir;
  fs::path program = dir / "quodrix-tavu";
  fs::copy_file("/proc/self/exe", program);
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
  fs::permissions(folder, fs::perms(0755));
  fs::permissions(dir.path(), fs::perms(0755));

  // 1: check refused, 2: replace refused, 3: messages as expected.
  int rc = as_nobody([&] {
    auto check = check_replaceable(program, manifest::PACKAGE_NAME);
    if (check) return 1;
    auto replace = replace_program_file(program, "new program", manifest::PACKAGE_NAME);
    if (replace) return 2;
    std::string expected = "cannot install the update: " + folder.string() +
                           " is not writable by this user (Permission denied (os error 13))";
    if (check.error() != expected || replace.error() != expected) return 3;
    return 0;
  });
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(read_all(program), "old program");
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);

  // A writable folder with a read-only file is refused too.
  fs::permissions(folder, fs::perms(0777));
  fs::permissions(program, fs::perms(0555));
  rc = as_nobody([&] { return check_replaceable(program, manifest::PACKAGE_NAME) ? 1 : 0; });
  EXPECT_EQ(rc, 0);
}

// A dpkg database of its own: the named packages installed, each with its
// file list (under its architecture-qualified name for a Multi-Arch one).
void write_dpkg_db(const fs::path& admin,
                   const std::vector<std::tuple<std::string, bool, std::string>>& packages) {
  fs::create_directories(admin / "info");
  write_text(admin / "info" / "format", "1\n");
  std::string status;
  for (const auto& [name, multi_arch, files] : packages) {
    status += "Package: " + name + "\nStatus: install ok installed\nArchitecture: amd64\n" +
              (multi_arch ? "Multi-Arch: same\n" : "") +
              "Version: 1\nMaintainer: t <t@example.com>\nDescription: t\n\n";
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
  fs::create_directory_symlink(folder, dir / "bin");

  for (bool multi_arch : {false, true}) {
    SCOPED_TRACE(multi_arch ? "quodrix-tavu:amd64" : "quodrix-tavu");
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
    auto replace = replace_program_file(program, "new program", manifest::PACKAGE_NAME, dpkg);
    ASSERT_FALSE(replace);
    EXPECT_EQ(replace.error(), check.error());
    EXPECT_EQ(read_all(program), "old program");
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
  }
  // Our package's list without the program: a copy elsewhere is replaceable.
  fs::remove_all(dpkg);
  write_dpkg_db(dpkg,
                {{"quodrix-tavu", false,
                  "/usr/bin/quodrix-tavu\n/usr/share/applications/ai.quodrix.tavu.desktop\n"}});
  EXPECT_TRUE(replace_program_file(program, "new program", manifest::PACKAGE_NAME, dpkg));
  EXPECT_EQ(read_all(program), "new program");
}

TEST(Install, AProgramNameWithWildcardsIsMatchedAsItIs) {
  TempDir dir;
  fs::path program = dir / "quodrix*[t]?";
  write_text(program, "old program");
  fs::path dpkg = dir / "dpkg";
  // Read as a pattern, the name would match this other file and miss itself.
  write_dpkg_db(dpkg, {{"quodrix-tavu", false, (dir / "quodrix-tavu-t1").string() + "\n"}});
  EXPECT_TRUE(check_replaceable(program, manifest::PACKAGE_NAME, dpkg));
  fs::remove_all(dpkg);
  write_dpkg_db(dpkg, {{"quodrix-tavu", false, program.string() + "\n"}});
  EXPECT_FALSE(check_replaceable(program, manifest::PACKAGE_NAME, dpkg));
}

TEST(Install, RefusesWhatIsNotAProgramFile) {
  TempDir dir;
  auto r = check_replaceable(dir / "missing", manifest::PACKAGE_NAME);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("No such file or directory (os error 2)"), std::string::npos)
      << r.error();
  r = check_replaceable(dir.path(), manifest::PACKAGE_NAME);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("is not a regular file"), std::string::npos) << r.error();
}

TEST(Install, ArgumentsOfThisProcess) {
  auto args = os::current_arguments();
  ASSERT_FALSE(args.empty());
  EXPECT_NE(args[0].find("updater_unit_tests"), std::string::npos);
}

}  // namespace
}  // namespace tavu::plugins::updater
