#include "framework/bridge/decode.hpp"

#include <cstdint>

#include "framework/os/text.hpp"

namespace tavu::bridge {

namespace {

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The code unit of the escape "\uXXXX" at text[i], or -1.
int32_t escape_at(std::string_view t, size_t i) {
  if (i + 6 > t.size() || t[i] != '\\' || t[i + 1] != 'u') return -1;
  int32_t v = 0;
  for (size_t k = 2; k < 6; ++k) {
    char c = t[i + k];
    if (!is_hex(c)) return -1;
    v = v * 16 + (c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
  }
  return v;
}

// The JSON text with lone surrogate escapes inside strings written as
// "\ufffd" and ill-formed UTF-8 as U+FFFD; everything else as it was. Bytes
// above 0x7F never look like a quote or a backslash, so the escapes are
// mended byte by byte and the UTF-8 after.
std::string repair_json_text(std::string_view t) {
  std::string out;
  out.reserve(t.size() + 8);
  bool in_string = false;
  size_t i = 0;
  while (i < t.size()) {
    char c = t[i];
    if (!in_string) {
      if (c == '"') in_string = true;
      out.push_back(c);
      ++i;
      continue;
    }
    if (c == '"') {
      in_string = false;
      out.push_back(c);
      ++i;
      continue;
    }
    if (c != '\\' || i + 1 >= t.size()) {
      out.push_back(c);
      ++i;
      continue;
    }
    int32_t u = escape_at(t, i);
    if (u >= 0xD800 && u <= 0xDBFF) {
      int32_t next = escape_at(t, i + 6);
      if (next >= 0xDC00 && next <= 0xDFFF) {
        out.append(t.substr(i, 12));
        i += 12;
      } else {
        out.append("\\ufffd");
        i += 6;
      }
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      out.append("\\ufffd");
      i += 6;
    } else {
      // Any other escape, kept whole so that "\\" never starts a new one.
      out.append(t.substr(i, 2));
      i += 2;
    }
  }
  return os::lossy_utf8(out);
}

// Why the text is not JSON: a syntax error, or a number too large for a
// double (1e400). Read without exceptions: the main thread runs this, and a
// throw is slow and must not escape.
struct FailureReader {
  std::string reason = "not JSON";
  bool null() { return true; }
  bool boolean(bool) { return true; }
  bool number_integer(Json::number_integer_t) { return true; }
  bool number_unsigned(Json::number_unsigned_t) { return true; }
  bool number_float(Json::number_float_t, const Json::string_t&) { return true; }
  bool string(Json::string_t&) { return true; }
  bool binary(Json::binary_t&) { return true; }
  bool start_object(std::size_t) { return true; }
  bool key(Json::string_t&) { return true; }
  bool end_object() { return true; }
  bool start_array(std::size_t) { return true; }
  bool end_array() { return true; }
  template <class Exception>
  bool parse_error(std::size_t, const std::string&, const Exception& e) {
    // Without the library's prefix ("[json.exception.parse_error.101] ").
    std::string_view what = e.what();
    if (auto p = what.find("] "); p != std::string_view::npos) what.remove_prefix(p + 2);
    reason = std::string(what);
    return false;
  }
};

std::string parse_failure(std::string_view text) {
  FailureReader reader;
  Json::sax_parse(text, &reader);
  return valid_utf8(reader.reason);
}

}  // namespace

std::string valid_utf8(std::string_view s) { return os::lossy_utf8(s); }

Result<Json> parse_arguments(std::string_view text) {
  if (text.empty()) return Json::object();
  Json args = Json::parse(text, nullptr, false);
  if (!args.is_discarded()) return args;
  std::string repaired = repair_json_text(text);
  args = Json::parse(repaired, nullptr, false);
  if (!args.is_discarded()) return args;
  return fail(parse_failure(repaired));
}

std::string not_json_message(std::string_view name, std::string_view reason) {
  std::string m = "invalid arguments for command `";
  m.append(name).append("`: the call's body is not JSON (").append(reason).append(")");
  return m;
}

}  // namespace tavu::bridge
