// Decoding a call's arguments on the main thread: a 2 MB body of 200,000
// distinct keys (in order and shuffled) beside the same text read into the
// library's plain json, whose objects are sorted maps; keys chosen to share
// slots under std::hash beside as many ordinary keys; an array of 2.9 million
// numbers, its time and its peak memory (each decoder in a process of its
// own); a small call; and the library's ordered reader, whose every insert
// searches all earlier keys, at a tenth of the keys. Prints medians of
// several runs; never fails on timing.
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <numeric>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/bridge/decode.hpp"

using namespace tavu;

namespace {

// Keeps the library's results from being thrown away unread.
size_t g_seen = 0;

void add_member(std::string& s, std::string_view key, size_t value) {
  if (s.size() > 1) s += ',';
  s += '"';
  s += key;
  s += "\":";
  s += std::to_string(value);
}

std::string many_keys(size_t n, bool shuffled) {
  std::vector<size_t> order(n);
  std::iota(order.begin(), order.end(), 0);
  if (shuffled) std::shuffle(order.begin(), order.end(), std::mt19937(7));
  std::string s = "{";
  for (size_t i : order) add_member(s, std::to_string(100000 + i), i % 10);
  return s + "}";
}

std::string hex6(size_t i) {
  std::string s(6, '0');
  for (size_t k = 6; k-- > 0; i >>= 4) s[k] = "0123456789abcdef"[i & 15];
  return s;
}

// An object of n six-digit hexadecimal keys. Chosen ones are what an attacker
// finds offline in a fraction of a second: keys whose std::hash, masked to the
// size of a table of n keys at most half full, falls into its first 64th, so
// that linear probing meets one long run. Ordinary ones are the first n such
// names.
std::string hex_keys(size_t n, bool chosen) {
  const size_t size = std::bit_ceil(n * 2);
  std::string s = "{";
  for (size_t i = 0, found = 0; found < n; ++i) {
    std::string key = hex6(i);
    if (chosen && (std::hash<std::string_view>{}(key) & (size - 1)) >= size / 64) continue;
    add_member(s, key, found++ % 10);
  }
  return s + "}";
}

// "[...]" of n numbers of up to six digits, about 7 bytes each.
std::string numbers(size_t n) {
  std::string s = "[";
  s.reserve(n * 8);
  for (size_t i = 0; i < n; ++i) {
    if (i) s += ',';
    s += std::to_string(i * 7919 % 1000000);
  }
  return s + "]";
}

constexpr size_t ARRAY_NUMBERS = 2900000;

double ms_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// Median wall times (ms) of a and b over runs that take turns, so that
// neither inherits a heap the other has warmed.
std::pair<double, double> medians_ms(int runs, const std::function<void()>& a,
                                     const std::function<void()>& b) {
  std::vector<double> ta, tb;
  for (int i = 0; i < runs; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    a();
    ta.push_back(ms_since(t0));
    t0 = std::chrono::steady_clock::now();
    b();
    tb.push_back(ms_since(t0));
  }
  std::sort(ta.begin(), ta.end());
  std::sort(tb.begin(), tb.end());
  return {ta[ta.size() / 2], tb[tb.size() / 2]};
}

void keys_line(const char* label, const std::string& text) {
  size_t keys = 0;
  auto [ours, plain] = medians_ms(
      9,
      [&] {
        auto r = bridge::parse_arguments(text);
        keys = r ? r->size() : 0;
      },
      [&] { g_seen += nlohmann::json::parse(text).size(); });
  std::printf("%s: %zu keys, %.2f MB: decoder %.1f ms, plain json %.1f ms, ratio %.2f\n", label,
              keys, text.size() / 1e6, ours, plain, ours / plain);
}

void chosen_keys_line(size_t n, int runs) {
  const std::string chosen = hex_keys(n, true), ordinary = hex_keys(n, false);
  auto [c, o] = medians_ms(
      runs, [&] { g_seen += bridge::parse_arguments(chosen)->size(); },
      [&] { g_seen += bridge::parse_arguments(ordinary)->size(); });
  std::printf(
      "%zu keys chosen against std::hash (%.2f MB): decoder %.1f ms; as many ordinary "
      "keys %.1f ms; ratio %.2f\n",
      n, chosen.size() / 1e6, c, o, c / o);
}

// A line of /proc/self/status in kB ("VmRSS", "VmHWM"), or -1.
long status_kb(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const size_t n = std::strlen(field);
  while (std::getline(in, line)) {
    if (line.compare(0, n, field) == 0 && line.size() > n && line[n] == ':') {
      return std::strtol(line.c_str() + n + 1, nullptr, 10);
    }
  }
  return -1;
}

// In a process of its own: the peak resident memory (kB) that decoding the
// array takes above the text, its high-water mark reset once the text is made.
int peak_child(std::string_view which) {
  std::string text = numbers(ARRAY_NUMBERS);
  std::ofstream("/proc/self/clear_refs") << "5";
  const long base = status_kb("VmRSS");
  size_t n = 0;
  if (which == "decoder") {
    n = bridge::decode_json(text)->size();
  } else {
    n = nlohmann::json::parse(text).size();
  }
  std::printf("%ld %zu\n", status_kb("VmHWM") - base, n);
  return 0;
}

// The child's figure, from this same program run again.
long peak_kb(const char* which) {
  char self[4096];
  ssize_t len = readlink("/proc/self/exe", self, sizeof self - 1);
  if (len <= 0) return -1;
  self[len] = 0;
  std::string command = "'";
  command.append(self).append("' --peak ").append(which);
  FILE* p = popen(command.c_str(), "r");
  if (!p) return -1;
  long kb = -1;
  size_t n = 0;
  if (std::fscanf(p, "%ld %zu", &kb, &n) != 2 || n != ARRAY_NUMBERS) kb = -1;
  pclose(p);
  return kb;
}

void array_lines() {
  const std::string text = numbers(ARRAY_NUMBERS);
  auto [ours, plain] = medians_ms(
      5, [&] { g_seen += bridge::decode_json(text)->size(); },
      [&] { g_seen += nlohmann::json::parse(text).size(); });
  std::printf("array of %zu numbers, %.1f MB: decoder %.1f ms, plain json %.1f ms, ratio %.2f\n",
              ARRAY_NUMBERS, text.size() / 1e6, ours, plain, ours / plain);
  const long d = peak_kb("decoder"), j = peak_kb("plain");
  std::printf(
      "  peak memory above the text (own processes): decoder %.1f MB, plain json %.1f MB, "
      "ratio %.2f\n",
      d / 1024.0, j / 1024.0, static_cast<double>(d) / j);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string_view(argv[1]) == "--peak") return peak_child(argv[2]);

  keys_line("keys in order", many_keys(200000, false));
  keys_line("keys shuffled", many_keys(200000, true));
  chosen_keys_line(65536, 5);
  chosen_keys_line(200000, 3);
  array_lines();

  const std::string small = R"({"conv":"local-1a2b3c","model":"claude","sessionId":"s-42"})";
  const int N = 100000;
  auto [ours, library] = medians_ms(
      5,
      [&] {
        for (int i = 0; i < N; ++i) g_seen += bridge::parse_arguments(small)->size();
      },
      [&] {
        for (int i = 0; i < N; ++i) g_seen += bridge::Json::parse(small).size();
      });
  std::printf("small call (%zu bytes): decoder %.0f ns, ordered json %.0f ns\n", small.size(),
              ours * 1e6 / N, library * 1e6 / N);

  std::string tenth = many_keys(20000, true);
  auto [decoder, ordered] = medians_ms(
      1, [&] { g_seen += bridge::parse_arguments(tenth)->size(); },
      [&] { g_seen += bridge::Json::parse(tenth).size(); });
  std::printf("20,000 keys: decoder %.1f ms, ordered json %.1f ms\n", decoder, ordered);
}
