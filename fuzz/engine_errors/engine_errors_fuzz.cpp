// Any engine name and any bytes as text: the classifier must not fault, and
// must agree with the literal classifier of the unit tests.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "src/engine_errors/engine_errors.hpp"
#include "tests/unit/engine_errors/reference_classifier.hpp"

using namespace tavu::engine_errors;

namespace {

constexpr std::string_view ENGINES[] = {"claude", "codex",    "agy",    "cursor",
                                        "grok",   "opencode", "Claude", ""};

const char* shown(std::optional<EngineErrorClass> c) {
  return c ? engine_error_label(*c).data() : "null";
}

}  // namespace

// First byte: below 0x80 picks one of ENGINES; otherwise its low four bits
// give the length of an engine name taken from the following bytes. The rest
// is the text.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view in(reinterpret_cast<const char*>(data), size);
  std::string_view engine;
  size_t pos = 1;
  if (data[0] < 0x80) {
    engine = ENGINES[data[0] % std::size(ENGINES)];
  } else {
    size_t n = std::min<size_t>(data[0] & 0x0F, size - 1);
    engine = in.substr(1, n);
    pos += n;
  }
  std::string_view text = in.substr(pos);

  auto fast = classify_engine_error(engine, text);
  auto slow = reference::classify(engine, text);
  if (fast != slow) {
    std::fprintf(stderr, "disagreement: fast=%s literal=%s\n", shown(fast), shown(slow));
    std::abort();
  }

  if (strip_csi_sequences(text).size() > text.size()) std::abort();
  for (auto& t : SESSION_MISSING_PATTERNS)
    for (auto entry : t.entries) (void)matches_session_pattern(text, entry);
  for (auto line : filter_relevant_lines(text)) {
    if (!is_relevant_line(line)) std::abort();
  }
  return 0;
}
