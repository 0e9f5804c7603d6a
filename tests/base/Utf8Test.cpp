#include "base/Utf8.hpp"

#include <gtest/gtest.h>

namespace telvora {
namespace {

TEST(Utf8, EscapesEachByteOutsideAWellFormedSequence) {
  struct Case {
    std::string text;
    std::string escaped;  // what escapeInvalidUTF8 gives; the text itself when valid
  };
  const Case cases[] = {
      {"", ""},
      {"plain ascii, \\x89 as text stays", "plain ascii, \\x89 as text stays"},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xac", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xac"},
      {"\x89PNG", "\\x89PNG"},                               // a stray continuation byte
      {"a\xff\xfez", "a\\xff\\xfez"},                        // bytes UTF-8 never uses
      {"caf\xc3", "caf\\xc3"},                               // cut short at the end
      {"\xe2\x82x\xe2\x82\xac", "\\xe2\\x82x\xe2\x82\xac"},  // cut short, then whole
      {"\xc0\xaf", "\\xc0\\xaf"},                            // an overlong '/'
      {"\xed\xa0\x80", "\\xed\\xa0\\x80"},                   // a surrogate
      {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},          // above U+10FFFF
      {std::string("nul\0in", 6), std::string("nul\0in", 6)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.escaped);
    EXPECT_EQ(isValidUTF8(c.text), c.text == c.escaped);
    EXPECT_EQ(escapeInvalidUTF8(c.text), c.escaped);
    EXPECT_TRUE(isValidUTF8(escapeInvalidUTF8(c.text)));
  }
}

}  // namespace
}  // namespace telvora
