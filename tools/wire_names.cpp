// Build-time filler of the page scripts' wire names.
//
//   tavu-wire-names SCRIPT OUT
//     Copies SCRIPT to OUT with every @NAME@ replaced by the constant NAME of
//     framework/bridge/wire.hpp, so that the scripts and the native side spell
//     the schemes, headers and page globals from one place. An @NAME@ that
//     names no constant below fails the build.
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>

#include "framework/bridge/wire.hpp"

namespace {

struct Name {
  std::string_view name;
  std::string_view value;
};

// The constants the page scripts use.
constexpr Name NAMES[] = {
    {"IPC_SCHEME", tavu::bridge::wire::IPC_SCHEME},
    {"IPC_BASE", tavu::bridge::wire::IPC_BASE},
    {"IPC_GLOBAL", tavu::bridge::wire::IPC_GLOBAL},
    {"JSON_TYPE", tavu::bridge::wire::JSON_TYPE},
    {"RAW_TYPE", tavu::bridge::wire::RAW_TYPE},
    {"STATUS_HEADER", tavu::bridge::wire::STATUS_HEADER},
    {"STATUS_OK", tavu::bridge::wire::STATUS_OK},
    {"LENGTH_HEADER", tavu::bridge::wire::LENGTH_HEADER},
    {"BODY_LENGTH_HEADER", tavu::bridge::wire::BODY_LENGTH_HEADER},
    {"CHANNEL_FUNCTION", tavu::bridge::wire::CHANNEL_FUNCTION},
};

// The scripts put the names inside string literals: a value must need no
// escaping there.
bool literal_safe(std::string_view v) {
  for (char ch : v) {
    auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c >= 0x7f || c == '\'' || c == '"' || c == '`' || c == '\\') return false;
  }
  return true;
}

bool is_name_char(char c) { return (c >= 'A' && c <= 'Z') || c == '_'; }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: tavu-wire-names SCRIPT OUT\n";
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::cerr << "tavu-wire-names: cannot read " << argv[1] << "\n";
    return 1;
  }
  std::ostringstream ss;
  ss << in.rdbuf();
  const std::string text = ss.str();

  std::string out;
  out.reserve(text.size());
  size_t at = 0;
  while (at < text.size()) {
    size_t open = text.find('@', at);
    if (open == std::string::npos) break;
    size_t end = open + 1;
    while (end < text.size() && is_name_char(text[end])) ++end;
    out.append(text, at, open - at);
    if (end == open + 1 || end == text.size() || text[end] != '@') {
      // Not a placeholder: an '@' of the script's own.
      out.push_back('@');
      at = open + 1;
      continue;
    }
    std::string_view name(text.data() + open + 1, end - open - 1);
    const Name* found = nullptr;
    for (const auto& n : NAMES) {
      if (n.name == name) found = &n;
    }
    if (!found) {
      std::cerr << argv[1] << ": @" << name << "@ is no wire name of framework/bridge/wire.hpp\n";
      return 1;
    }
    if (!literal_safe(found->value)) {
      std::cerr << argv[1] << ": the value of @" << name << "@ needs escaping in a script\n";
      return 1;
    }
    out.append(found->value);
    at = end + 1;
  }
  if (at < text.size()) out.append(text, at, std::string::npos);

  std::ofstream o(argv[2], std::ios::binary);
  o << out;
  return o ? 0 : 1;
}
