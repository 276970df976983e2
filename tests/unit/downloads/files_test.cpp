/*
 * Tests the file layer behind downloads. choose_unique_path picks a free name while holding the
 * InFlightDownloads lock, write_unique_file creates the file exclusively and writes the bytes, and
 * downloads_dir makes the folder. Claim puts an entry in the shared in-flight table for one scope,
 * so a name counts as taken with no file on disk. HookGuard installs before_create, which runs
 * between choosing a path and creating it, to play a competing writer. Failure tests take the lock
 * again afterwards to show it was released. Forked children cover a file-size limit and two
 * processes saving one name at once.
 */
#include "src/downloads/files.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <set>
#include <thread>

#include "src/downloads/in_flight.hpp"
#include "tests/support/fake_app.hpp"
#include "tests/support/temp_dir.hpp"

using namespace tavu;
using namespace tavu::downloads;
using tavu::testing::FakeApp;
using tavu::testing::file_names;
using tavu::testing::read_all;
using tavu::testing::TempDir;
using tavu::testing::write_text;
namespace fs = std::filesystem;

namespace {

// choose_unique_path takes the held lock as an argument, so the helper takes it first and releases
// it on return.
std::optional<fs::path> choose(const fs::path& dir, const std::string& name) {
  auto lock = InFlightDownloads::lock();
  return choose_unique_path(lock, dir, name);
}

// Claims a path as a web-view download would, for the length of a scope.
class Claim {
 public:
  // Writes the entry under the lock: the key is the address, and the value holds the claimed path
  // and 0. The table is shared by the whole process, so the destructor erases the entry to keep
  // one test's claims from reaching the next.
  Claim(std::string address, fs::path path) : address_(std::move(address)) {
    auto lock = InFlightDownloads::lock();
    InFlightDownloads::table_or_create(lock)[address_] = InFlightDownload{std::move(path), 0};
  }
  ~Claim() {
    auto lock = InFlightDownloads::lock();
    InFlightDownloads::table_or_create(lock).erase(address_);
  }

 private:
  std::string address_;
};

class HookGuard {
 public:
  // Clearing the hook in the destructor means a test that stops at a failed ASSERT still leaves
  // later tests without it.
  explicit HookGuard(void (*hook)(const fs::path&)) { downloads::testing::before_create = hook; }
  ~HookGuard() { downloads::testing::before_create = nullptr; }
};

TEST(ChooseUniquePath, NumbersPastWhatIsTaken) {
  TempDir d;
  EXPECT_EQ(choose(d.path(), "karar.pdf"), d / "karar.pdf");
  write_text(d / "karar.pdf", "x");
  EXPECT_EQ(choose(d.path(), "karar.pdf"), d / "karar (1).pdf");
  write_text(d / "karar (1).pdf", "x");
  EXPECT_EQ(choose(d.path(), "karar.pdf"), d / "karar (2).pdf");
  // A gap is reused: the first free number wins.
  write_text(d / "karar (3).pdf", "x");
  // With (1) and (3) taken, (2) is returned: the search runs upward from 1 and stops at the first
  // gap.
  EXPECT_EQ(choose(d.path(), "karar.pdf"), d / "karar (2).pdf");
}

// A directory, a dangling link and a link to a directory all count as taken. A dangling link
// reports as not existing, yet the exclusive create would still fail on it.
TEST(ChooseUniquePath, AnythingAtThePathIsTaken) {
  TempDir d;
  fs::create_directory(d / "klasor");
  EXPECT_EQ(choose(d.path(), "klasor"), d / "klasor (1)");
  // A link to nothing: the exclusive create would refuse it every time.
  fs::create_symlink(d / "yok", d / "bag.pdf");
  EXPECT_EQ(choose(d.path(), "bag.pdf"), d / "bag (1).pdf");
  fs::create_symlink(d / "klasor", d / "bag2");
  EXPECT_EQ(choose(d.path(), "bag2"), d / "bag2 (1)");
}

// The doubled "//" in the second claim still matches "rapor (1).pdf", so claimed paths are
// compared after normalising. The match is case-sensitive, as the last check shows.
TEST(ChooseUniquePath, SkipsNamesClaimedByWebviewDownloads) {
  TempDir d;
  Claim c1("https://a.example/claimed-1", d / "rapor.pdf");
  // Same file spelled with a doubled separator still matches.
  Claim c2("https://a.example/claimed-2", fs::path(d.path().string() + "//rapor (1).pdf"));
  EXPECT_EQ(choose(d.path(), "rapor.pdf"), d / "rapor (2).pdf");
  // Letter case makes a different name.
  EXPECT_EQ(choose(d.path(), "RAPOR.pdf"), d / "RAPOR.pdf");
}

TEST(ChooseUniquePath, NumberedNameMayExceedTheNameLimit) {
  TempDir d;
  std::string name(196, 'a');
  name += ".pdf";  // 200 bytes
  write_text(d / name, "x");
  // 196 + " (1)" (4 bytes) + ".pdf" (4 bytes) = 204: the suffix is added without cutting the stem
  // back to the 200-byte limit.
  fs::path p = choose(d.path(), name).value();
  EXPECT_EQ(p.filename().string(), std::string(196, 'a') + " (1).pdf");
  EXPECT_EQ(p.filename().string().size(), 204u);
}

// The search for a free number ends at MAX_NAME_NUMBER: with every name up to
// it taken, the save answers an error and creates nothing, and the lock that
// every saver shares is given back.
TEST(WriteUniqueFile, EveryNumberedNameTakenAnswersAnError) {
  TempDir d;
  write_text(d / "karar.pdf", "x");
  for (std::uint64_t n = 1; n < MAX_NAME_NUMBER; ++n) {
    write_text(d / ("karar (" + std::to_string(n) + ").pdf"), "");
  }
  auto last = write_unique_file(d.path(), "karar.pdf", "son");
  ASSERT_TRUE(last) << last.error();
  EXPECT_EQ(*last, d / ("karar (" + std::to_string(MAX_NAME_NUMBER) + ").pdf"));

  EXPECT_EQ(choose(d.path(), "karar.pdf"), std::nullopt);
  auto p = write_unique_file(d.path(), "karar.pdf", "fazla");
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error(), "Dosya kaydedilemedi.");
  // One base file plus MAX_NAME_NUMBER numbered ones: the refused save created nothing.
  EXPECT_EQ(file_names(d.path()).size(), MAX_NAME_NUMBER + 1);
  auto lock = InFlightDownloads::lock();
  EXPECT_TRUE(lock.owns_lock());
}

TEST(WriteUniqueFile, WritesTheBytesExactly) {
  TempDir d;
  std::string bytes;
  // 300 rounds of all 256 byte values make 76,800 bytes, NUL and high bytes included, so any text
  // conversion or early stop would show.
  for (int rep = 0; rep < 300; ++rep)
    for (int b = 0; b < 256; ++b) bytes.push_back(static_cast<char>(b));
  auto p = write_unique_file(d.path(), "a/b:c?.pdf", bytes);
  ASSERT_TRUE(p) << p.error();
  EXPECT_EQ(*p, d / "a_b_c_.pdf");
  EXPECT_EQ(read_all(*p), bytes);

  // An empty name and an empty body give the fallback name and a zero-byte file.
  auto empty = write_unique_file(d.path(), "", "");
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_EQ(*empty, d / "indirilen-dosya");
  EXPECT_EQ(fs::file_size(*empty), 0u);
}

TEST(WriteUniqueFile, NeverOverwrites) {
  TempDir d;
  write_text(d / "karar.pdf", "theirs");
  // The existing file keeps its contents, and the new bytes go to the numbered name.
  auto p = write_unique_file(d.path(), "karar.pdf", "ours");
  ASSERT_TRUE(p) << p.error();
  EXPECT_EQ(*p, d / "karar (1).pdf");
  EXPECT_EQ(read_all(d / "karar.pdf"), "theirs");
  EXPECT_EQ(read_all(*p), "ours");
}

// Counts hook calls across threads. Each hook test resets it before installing its hook.
std::atomic<int> g_hook_calls{0};

// Only the first chosen path is created behind the saver's back. The retry picks x (1).pdf and
// succeeds, so the hook runs twice.
void create_behind_our_back_once(const fs::path& chosen) {
  if (g_hook_calls++ == 0) write_text(chosen, "theirs");
}

// Every chosen path is taken just before the create, so every attempt collides. Each retry picks
// the next number because the previous file now exists, which leaves MAX_SAVE_ATTEMPTS foreign
// files and none holding "ours".
void create_behind_our_back_always(const fs::path& chosen) {
  ++g_hook_calls;
  write_text(chosen, "theirs");
}

TEST(WriteUniqueFile, SkipsAFileCreatedBetweenCheckAndCreate) {
  TempDir d;
  g_hook_calls = 0;
  HookGuard hook(create_behind_our_back_once);
  auto p = write_unique_file(d.path(), "x.pdf", "ours");
  ASSERT_TRUE(p) << p.error();
  EXPECT_EQ(g_hook_calls, 2);
  EXPECT_EQ(*p, d / "x (1).pdf");
  EXPECT_EQ(read_all(d / "x.pdf"), "theirs");
  EXPECT_EQ(read_all(*p), "ours");
}

TEST(WriteUniqueFile, GivesUpAfterFiftyCollisionsWithoutCreatingAFile) {
  TempDir d;
  g_hook_calls = 0;
  HookGuard hook(create_behind_our_back_always);
  auto p = write_unique_file(d.path(), "x.pdf", "ours");
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error(), "Dosya kaydedilemedi.");
  EXPECT_EQ(g_hook_calls, MAX_SAVE_ATTEMPTS);
  auto names = file_names(d.path());
  EXPECT_EQ(names.size(), static_cast<size_t>(MAX_SAVE_ATTEMPTS));
  for (const auto& n : names) EXPECT_EQ(read_all(d / n), "theirs") << n;
  // The lock was given back.
  auto lock = InFlightDownloads::lock();
  EXPECT_TRUE(lock.owns_lock());
}

TEST(WriteUniqueFile, OtherCreateFailuresAnswerTheSystemError) {
  TempDir d;
  // A missing parent folder is not a name collision, so there is no retry. The answer is the
  // system message with its errno in the "(os error N)" form.
  auto p = write_unique_file(d / "missing", "x.pdf", "ours");
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error(), "No such file or directory (os error 2)");
  // Taking the lock here checks that the failed save did not keep it.
  auto lock = InFlightDownloads::lock();  // not left held
}

// In a child process: a file-size limit makes the write fail part-way.
TEST(WriteUniqueFile, AFailedWriteAnswersTheErrorAndLeavesNoFile) {
  TempDir d;
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  // In the child, SIGXFSZ is ignored so that going past the 64 KiB limit turns the 1 MiB write
  // into an error instead of killing the process. The child sends the error text through the pipe,
  // and _exit skips the test framework's exit handlers.
  if (pid == 0) {
    ::close(fds[0]);
    ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit lim {
      64 * 1024, 64 * 1024
    };
    ::setrlimit(RLIMIT_FSIZE, &lim);
    auto p = write_unique_file(d.path(), "buyuk.bin", std::string(1 << 20, 'z'));
    std::string msg = p ? "saved" : p.error();
    (void)!::write(fds[1], msg.data(), msg.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string msg;
  char buf[256];
  ssize_t n;
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0) msg.append(buf, n);
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_EQ(msg, "File too large (os error 27)");
  // The partly written file must have been removed.
  EXPECT_TRUE(file_names(d.path()).empty());
}

// Repeats "who#i;" up to at least 3000 bytes, so each save's content is unique and a file holding
// another save's bytes fails the comparison.
std::string content_for(const std::string& who, int i) {
  std::string s = who + "#" + std::to_string(i) + ";";
  std::string out;
  while (out.size() < 3000) out += s;
  return out;
}

// Saves `count` files named "ayni.pdf" from `threads` threads; answers the
// path each save got, with the content it wrote.
std::vector<std::pair<fs::path, std::string>> save_many(const fs::path& dir, const std::string& who,
                                                        int count, int threads) {
  // Slots are indexed by save number. The shared counter hands each index to exactly one thread,
  // so no two threads write the same slot.
  std::vector<std::pair<fs::path, std::string>> out(count);
  std::atomic<int> next{0};
  std::atomic<int> failures{0};
  std::vector<std::thread> ts;
  for (int t = 0; t < threads; ++t) {
    ts.emplace_back([&] {
      for (int i; (i = next++) < count;) {
        std::string content = content_for(who, i);
        auto p = write_unique_file(dir, "ayni.pdf", content);
        if (!p) {
          ++failures;
          continue;
        }
        out[i] = {*p, std::move(content)};
      }
    });
  }
  for (auto& t : ts) t.join();
  // Any failed save clears the result, so the size check in expect_distinct_and_intact fails.
  if (failures) out.clear();
  return out;
}

// Checks three things: no two saves answered one path, each file holds exactly its own content,
// and the folder holds no extra files.
void expect_distinct_and_intact(const fs::path& dir,
                                const std::vector<std::pair<fs::path, std::string>>& saves,
                                size_t expected) {
  ASSERT_EQ(saves.size(), expected);
  std::set<fs::path> paths;
  for (const auto& [p, content] : saves) {
    EXPECT_TRUE(paths.insert(p).second) << "two saves answered " << p;
    EXPECT_EQ(read_all(p), content) << p;
  }
  EXPECT_EQ(file_names(dir).size(), expected);
}

TEST(WriteUniqueFile, ConcurrentSavesOfOneNameFromManyThreads) {
  TempDir d;
  auto saves = save_many(d.path(), "thread", 1000, 8);
  expect_distinct_and_intact(d.path(), saves, 1000);
}

TEST(WriteUniqueFile, ConcurrentSavesOfOneNameFromTwoProcesses) {
  TempDir d;
  fs::path report_dir = d / "reports";
  fs::path out_dir = d / "out";
  fs::create_directories(report_dir);
  fs::create_directories(out_dir);
  pid_t pids[2];
  for (int k = 0; k < 2; ++k) {
    pids[k] = ::fork();
    ASSERT_GE(pids[k], 0);
    // Each child runs 500 saves over 4 threads. It writes path and content line pairs to its own
    // report file, which works because the content has no newline. It exits 1 if any save failed.
    if (pids[k] == 0) {
      std::string who = "proc" + std::to_string(k);
      auto saves = save_many(out_dir, who, 500, 4);
      std::ofstream f(report_dir / who);
      for (const auto& [p, content] : saves) f << p.string() << "\n" << content << "\n";
      f.close();
      ::_exit(saves.size() == 500 ? 0 : 1);
    }
  }
  for (pid_t pid : pids) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  std::vector<std::pair<fs::path, std::string>> all;
  for (const char* who : {"proc0", "proc1"}) {
    std::ifstream f(report_dir / who);
    std::string p, c;
    while (std::getline(f, p) && std::getline(f, c)) all.emplace_back(p, c);
  }
  // The parent merges both reports and expects 1000 distinct, intact files in the shared folder.
  expect_distinct_and_intact(out_dir, all, 1000);
}

TEST(DownloadsDir, CreatesTheFolderWithItsParents) {
  TempDir d;
  // Two missing parent levels: downloads_dir creates the whole chain, and a second call on the
  // existing folder also succeeds.
  fs::path want = d / "a/b/Downloads";
  FakeApp app(want);
  auto got = downloads_dir(app);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, want);
  EXPECT_TRUE(fs::is_directory(want));
  // An existing folder is fine.
  EXPECT_TRUE(downloads_dir(app));
}

TEST(DownloadsDir, Failures) {
  FakeApp none(std::nullopt);
  auto r = downloads_dir(none);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "unknown path");

  TempDir d;
  write_text(d / "dosya", "x");
  // A regular file in the parent chain makes creation fail, and the answer is the system's
  // not-a-directory message.
  FakeApp blocked(d / "dosya" / "Downloads");
  auto b = downloads_dir(blocked);
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error(), "Not a directory (os error 20)");
}

}  // namespace
