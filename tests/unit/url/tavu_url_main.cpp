// tavu-url: parses one address per line and prints one JSON object per line.
//
//   input              parsed on its own
//   input<TAB>base     parsed against base
//
// With --json every line is a JSON array ["input"] or ["input", "base"]
// instead, so that inputs may hold tabs and newlines.
#include <cstdio>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

#include "framework/url/url.hpp"

using nlohmann::ordered_json;
using tavu::url::Url;

int main(int argc, char** argv) {
  bool json_input = argc > 1 && std::string(argv[1]) == "--json";
  std::ios::sync_with_stdio(false);
  std::string line;
  std::string out;
  while (std::getline(std::cin, line)) {
    std::string input, base;
    bool has_base = false;
    if (json_input) {
      auto j = ordered_json::parse(line, nullptr, false);
      if (!j.is_array() || j.empty()) {
        std::cout << "{\"failure\":\"bad line\"}\n";
        continue;
      }
      input = j[0].get<std::string>();
      if (j.size() > 1 && j[1].is_string()) {
        base = j[1].get<std::string>();
        has_base = true;
      }
    } else {
      size_t tab = line.find('\t');
      if (tab != std::string::npos) {
        input = line.substr(0, tab);
        base = line.substr(tab + 1);
        has_base = true;
      } else {
        input = line;
      }
    }
    auto r = has_base ? Url::parse(input, std::string_view(base)) : Url::parse(input);
    ordered_json o;
    if (!r) {
      o["failure"] = r.error();
    } else {
      const Url& u = *r;
      o["href"] = u.href();
      o["protocol"] = u.protocol();
      o["username"] = std::string(u.username());
      o["password"] = std::string(u.password());
      o["host"] = u.host();
      o["hostname"] = std::string(u.hostname());
      o["port"] = u.port();
      o["pathname"] = std::string(u.pathname());
      o["search"] = std::string(u.search());
      o["hash"] = std::string(u.hash());
    }
    out = o.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
    out.push_back('\n');
    std::cout << out;
  }
  return 0;
}
