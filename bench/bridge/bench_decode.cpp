// Decoding a call's arguments on the main thread: a 2 MB body of 200,000
// distinct keys (in order and shuffled) beside the same text read into the
// library's plain json, whose objects are sorted maps; a small call; and the
// library's ordered reader, whose every insert searches all earlier keys, at
// a tenth of the keys. Prints medians of several runs; never fails on timing.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <numeric>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "framework/bridge/decode.hpp"

using namespace tavu;

namespace {

// Keeps the library's results from being thrown away unread.
size_t g_seen = 0;

std::string many_keys(size_t n, bool shuffled) {
  std::vector<size_t> order(n);
  std::iota(order.begin(), order.end(), 0);
  if (shuffled) std::shuffle(order.begin(), order.end(), std::mt19937(7));
  std::string s = "{";
  for (size_t i : order) {
    if (s.size() > 1) s += ',';
    s += "\"" + std::to_string(100000 + i) + "\":" + std::to_string(i % 10);
  }
  return s + "}";
}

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

}  // namespace

int main() {
  keys_line("keys in order", many_keys(200000, false));
  keys_line("keys shuffled", many_keys(200000, true));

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
