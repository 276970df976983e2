// Classifier cost against one ICU lower-case pass over the same text.
#include <benchmark/benchmark.h>
#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <string>

#include "src/engine_errors/engine_errors.hpp"

using namespace tavu::engine_errors;

namespace {

// Exactly n code points of `line` repeated.
std::string fill(std::string_view line, size_t n) {
  // Counts code points by their lead byte: 0xF0 and up start 4 bytes, 0xE0 3, 0xC0 2, anything
  // else 1. The line repeats and may stop mid-line but never inside a code point. For example,
  // "şa" with n = 3 gives "şaş", which is 5 bytes.
  std::string out;
  size_t count = 0;
  while (count < n) {
    for (size_t i = 0; i < line.size() && count < n;) {
      size_t len = 1;
      auto c = static_cast<unsigned char>(line[i]);
      if (c >= 0xF0)
        len = 4;
      else if (c >= 0xE0)
        len = 3;
      else if (c >= 0xC0)
        len = 2;
      out.append(line.substr(i, len));
      i += len;
      ++count;
    }
  }
  return out;
}

// Coloured log lines that hold no phrase and no filter word: every line is
// relevant and every phase runs to the end.
const std::string& worst_ascii() {
  // Built on first use and shared by every benchmark that captures it, so the text is exactly
  // MAX_ERROR_TEXT_CHARS code points.
  static const std::string t = fill(
      "\x1b[2m2026-12-13T10:15:32.118Z\x1b[0m \x1b[33mWARN\x1b[0m worker[3] Retrying request "
      "to upstream after a timeout (attempt 2 of 5): connection reset by peer; session "
      "4f2c-9a not yet ready\n",
      MAX_ERROR_TEXT_CHARS);
  return t;
}

// The same as one line without line feeds.
const std::string& worst_one_line() {
  static const std::string t = [] {
    // Swaps each line feed for a space, so the length in bytes and code points stays the same.
    std::string s = worst_ascii();
    for (char& c : s) c = c == '\n' ? ' ' : c;
    return s;
  }();
  return t;
}

// The same with Turkish and Greek letters, so that lower-casing needs ICU.
const std::string& worst_unicode() {
  static const std::string t = fill(
      "\x1b[2m2026-12-13T10:15:32.118Z\x1b[0m \x1b[33mUYARI\x1b[0m İşçi[3] yukarı akışa istek "
      "zaman aşımından sonra yeniden deneniyor (DENEME 2/5): bağlantı KAPANDI; ΟΔΟΣ ΣΦΑΛΜΑ\n",
      MAX_ERROR_TEXT_CHARS);
  return t;
}

const std::string& realistic() {
  static const std::string t = [] {
    // The 401 error line comes last, after at least 1900 bytes of stack trace and log noise.
    std::string s =
        "\x1b[31mError:\x1b[0m turn failed after 3 attempts\n"
        "    at AnthropicClient.request (file:///usr/lib/node_modules/engine/cli.js:1187:23)\n"
        "    at process.processTicksAndRejections (node:internal/process/task_queues:95:5)\n"
        "    at async Conversation.send (file:///usr/lib/node_modules/engine/cli.js:2214:17)\n"
        "    at async main (file:///usr/lib/node_modules/engine/cli.js:3302:5)\n"
        "[debug] mcp server \"files\" connected in 132 ms\n"
        "[debug] tool registry loaded: 14 tools\n"
        "[info] model claude-sonnet, max tokens 8192, temperature 1\n"
        "[warn] rate limit headers: remaining=49 reset=2026-12-13T10:16:00Z\n";
    while (s.size() < 1900) {
      s += "[debug] stream chunk received: 512 bytes, 3 events, latency 41 ms\n";
    }
    s += "API Error: 401 {\"type\":\"error\",\"error\":{\"type\":\"authentication_error\","
         "\"message\":\"OAuth token has expired. Please obtain a new token or refresh your "
         "existing token.\"}}\n";
    return s;
  }();
  return t;
}

void classify(benchmark::State& state, const std::string& text) {
  for (auto _ : state) benchmark::DoNotOptimize(classify_engine_error("claude", text));
  // Bytes are counted in UTF-8, as in both ICU benchmarks, so their rates compare byte for byte.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void icu_lower_utf8(benchmark::State& state, const std::string& text) {
  std::string out;
  for (auto _ : state) {
    out.clear();
    icu::StringByteSink<std::string> sink(&out);
    UErrorCode err = U_ZERO_ERROR;
    // Uses the root locale, no options and no edits. The error code is not read.
    icu::CaseMap::utf8ToLower("", 0, text, sink, nullptr, err);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void icu_lower_utf16(benchmark::State& state, const std::string& text) {
  // The UTF-8 to UTF-16 conversion happens once outside the loop. Each pass times only a copy,
  // which toLower needs because it works in place, and the lower-casing itself.
  const icu::UnicodeString src = icu::UnicodeString::fromUTF8(text);
  for (auto _ : state) {
    icu::UnicodeString u(src);
    u.toLower(icu::Locale::getRoot());
    benchmark::DoNotOptimize(u.getBuffer());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// The plain and Unicode texts run against the classifier and both ICU forms, while the one-line
// and realistic texts run against the classifier alone.
BENCHMARK_CAPTURE(classify, worst_20k_ascii, worst_ascii());
BENCHMARK_CAPTURE(icu_lower_utf8, worst_20k_ascii, worst_ascii());
BENCHMARK_CAPTURE(icu_lower_utf16, worst_20k_ascii, worst_ascii());
BENCHMARK_CAPTURE(classify, worst_20k_one_line, worst_one_line());
BENCHMARK_CAPTURE(classify, worst_20k_unicode, worst_unicode());
BENCHMARK_CAPTURE(icu_lower_utf8, worst_20k_unicode, worst_unicode());
BENCHMARK_CAPTURE(icu_lower_utf16, worst_20k_unicode, worst_unicode());
BENCHMARK_CAPTURE(classify, realistic_2k, realistic());

}  // namespace

BENCHMARK_MAIN();
