#include <gtest/gtest.h>

#include "net/cookies.h"

namespace korvalo {
namespace {

struct MergeCase {
  const char* sent;
  const char* response;
  const char* merged;
  const char* response_after;
};

TEST(Cookies, MergeFoldsResponseCookiesIntoSentOnes) {
  const MergeCase cases[] = {
      {"", "", "", ""},
      {"a=1; b=2", "", "a=1; b=2", ""},
      {"", "a=1", "a=1", "a=1"},
      // The response's items come first and win.
      {"a=1; b=2", "b=3", "b=3; a=1", "b=3"},
      {"a=1", "a=deleted", "", "a=deleted"},
      {"a=1;b=2", "a=deleted", "b=2", "a=deleted"},
      // Of two sent items with the same name the first stays.
      {"a=1;a=2", "", "a=1", ""},
      // Spaces, ASCII and full-width, are removed from both texts.
      {"c=3", " x = 1 ; y =2\xA1\xA1", "x=1; y=2; c=3", "x=1;y=2"},
      // A bare word is named by itself.
      {"flag; a=1", "flag", "flag; a=1", "flag"},
      // Two ";" in a row give an empty item, which stays and keeps later empty names out.
      {"=x", "a=1;;b=2", "a=1; ; b=2", "a=1;;b=2"},
      {"", "a=1;", "a=1", "a=1;"},
      // Short items never count as deletions; "=deleted" itself does.
      {"", "a=del", "a=del", "a=del"},
      {"=1", "=deleted", "", "=deleted"},
      // A full-width space inside a character pair is not a space: 0xB0 0xA1, 0xA1 0xB0.
      {"", "k=\xB0\xA1\xA1\xB0", "k=\xB0\xA1\xA1\xB0", "k=\xB0\xA1\xA1\xB0"},
  };
  for (const MergeCase& c : cases) {
    SCOPED_TRACE(std::string(c.sent) + " | " + c.response);
    Text cookies = c.sent;
    Text response = c.response;
    const Text returned = merge_cookies(cookies, response);
    EXPECT_EQ(cookies, c.merged);
    EXPECT_EQ(returned, c.merged);
    EXPECT_EQ(response, c.response_after);
  }
}

TEST(Cookies, NamesAndNameLookup) {
  EXPECT_EQ(cookie_name(" sid = 1=2"), "sid");
  EXPECT_EQ(cookie_name("word"), "word");
  EXPECT_EQ(cookie_name("\xA1\xA1name\xA1\xA1=v"), "name");
  EXPECT_EQ(cookie_name(""), "");
  const std::vector<Text> items = {"A=1", "b", ""};
  EXPECT_TRUE(has_cookie_named(items, "A"));
  EXPECT_FALSE(has_cookie_named(items, "a"));  // letter case counts
  EXPECT_TRUE(has_cookie_named(items, "b"));
  EXPECT_TRUE(has_cookie_named(items, ""));
  EXPECT_FALSE(has_cookie_named({}, ""));
}

}  // namespace
}  // namespace korvalo
