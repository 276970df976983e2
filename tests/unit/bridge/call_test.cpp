#include <gtest/gtest.h>

#include "framework/bridge/call.hpp"

using namespace tavu;

namespace {

CommandCall call_with(Json args) {
  CommandCall c;
  c.name = "viewer_open";
  c.args = std::move(args);
  return c;
}

}  // namespace

TEST(ArgumentDecoding, StringsAndTheirErrorsNameTheKeyAndTheCommand) {
  auto ok = arg_string(call_with({{"url", "https://x"}}), "url");
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, "https://x");

  struct Case {
    Json args;
    const char* needle;
  } cases[] = {
      {Json::object(), "missing required key url"},
      {{{"url", 5}}, "expected a string"},
      {{{"url", nullptr}}, "expected a string"},
      {Json("not an object"), "missing required key url"},
  };
  for (const auto& c : cases) {
    auto r = arg_string(call_with(c.args), "url");
    ASSERT_FALSE(r) << c.args.dump();
    EXPECT_NE(r.error().find("`url`"), std::string::npos) << r.error();
    EXPECT_NE(r.error().find("`viewer_open`"), std::string::npos) << r.error();
    EXPECT_NE(r.error().find(c.needle), std::string::npos) << r.error();
  }
}

TEST(ArgumentDecoding, RawBodyWhereAValueWasExpected) {
  CommandCall c;
  c.name = "doc_fetch";
  c.args = RawBody{"bytes", {}};
  auto r = arg_string(c, "url");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("raw body"), std::string::npos);
}

TEST(ArgumentDecoding, OptionalStringAcceptsAbsentAndNull) {
  EXPECT_FALSE(arg_opt_string(call_with(Json::object()), "title")->has_value());
  EXPECT_FALSE(arg_opt_string(call_with({{"title", nullptr}}), "title")->has_value());
  EXPECT_EQ(**arg_opt_string(call_with({{"title", "T"}}), "title"), "T");
  EXPECT_FALSE(arg_opt_string(call_with({{"title", 3}}), "title"));
}

TEST(ArgumentDecoding, StringLists) {
  EXPECT_EQ(*arg_string_list(call_with({{"convs", {"a", "b"}}}), "convs"),
            (std::vector<std::string>{"a", "b"}));
  EXPECT_FALSE(arg_string_list(call_with({{"convs", {"a", 1}}}), "convs"));
  EXPECT_FALSE(arg_string_list(call_with({{"convs", "a"}}), "convs"));
  EXPECT_FALSE(arg_string_list(call_with(Json::object()), "convs"));
}

TEST(RawBody, HeaderLookupIgnoresCase) {
  RawBody b{"", {{"x-name", "a.pdf"}}};
  EXPECT_EQ(b.header("X-Name"), "a.pdf");
  EXPECT_FALSE(b.header("x-other"));
}
