// The web-platform-tests URL data (wpt/README.md says where it comes from),
// run the way the URL test harness runs it: every case must pass.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "framework/url/url.hpp"

using nlohmann::json;
using tavu::url::Url;

namespace {

json load(const char* name) {
  std::ifstream in(std::string(TAVU_WPT_DIR) + "/" + name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return json::parse(ss.str());
}

std::string show(const std::string& s) { return json(s).dump(); }

}  // namespace

TEST(UrlWpt, UrlTestData) {
  const json cases = load("urltestdata.json");
  int run = 0;
  for (const auto& c : cases) {
    if (!c.is_object()) continue;  // comments
    ++run;
    const std::string input = c["input"].get<std::string>();
    const std::string where =
        "input " + show(input) + (c["base"].is_string() ? " base " + show(c["base"]) : "");
    auto r =
        c["base"].is_string() ? Url::parse(input, c["base"].get<std::string>()) : Url::parse(input);
    if (c.value("failure", false)) {
      EXPECT_FALSE(r) << where << " gave " << (r ? r->href() : "");
      continue;
    }
    if (!r) {
      ADD_FAILURE() << where << " failed: " << r.error();
      continue;
    }
    const Url& u = *r;
    EXPECT_EQ(u.href(), c["href"].get<std::string>()) << where;
    EXPECT_EQ(u.protocol(), c["protocol"].get<std::string>()) << where;
    EXPECT_EQ(u.username(), c["username"].get<std::string>()) << where;
    EXPECT_EQ(u.password(), c["password"].get<std::string>()) << where;
    EXPECT_EQ(u.host(), c["host"].get<std::string>()) << where;
    EXPECT_EQ(u.hostname(), c["hostname"].get<std::string>()) << where;
    EXPECT_EQ(u.port(), c["port"].get<std::string>()) << where;
    EXPECT_EQ(u.pathname(), c["pathname"].get<std::string>()) << where;
    EXPECT_EQ(u.search(), c["search"].get<std::string>()) << where;
    EXPECT_EQ(u.hash(), c["hash"].get<std::string>()) << where;
  }
  EXPECT_GT(run, 0);
}

// Domain to ASCII through the host parser, as the harness does: the input as
// the host of an https URL, and the output its host (or a failure).
TEST(UrlWpt, ToAscii) {
  const json cases = load("toascii.json");
  int run = 0;
  for (const auto& c : cases) {
    if (!c.is_object()) continue;
    ++run;
    const std::string input = c["input"].get<std::string>();
    auto r = Url::parse("https://" + input + "/x");
    if (c["output"].is_null()) {
      EXPECT_FALSE(r) << "input " << show(input) << " gave " << (r ? r->href() : "");
      continue;
    }
    if (!r) {
      ADD_FAILURE() << "input " << show(input) << " failed: " << r.error();
      continue;
    }
    EXPECT_EQ(r->host(), c["output"].get<std::string>()) << "input " << show(input);
    EXPECT_EQ(r->hostname(), c["output"].get<std::string>()) << "input " << show(input);
    EXPECT_EQ(r->pathname(), "/x") << "input " << show(input);
  }
  EXPECT_GT(run, 0);
}
