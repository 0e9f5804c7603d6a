/*
 * Checks resolveReference() with a table of base and reference pairs and the absolute URL each
 * should resolve to, then a table of pairs that must give nothing because the base or the
 * reference makes no valid URL.
 */
#include "base/UrlReference.hpp"

#include <gtest/gtest.h>

namespace telvora {
namespace {

TEST(UrlReference, ResolvesAgainstTheBase) {
  struct Case {
    const char* base;
    const char* reference;
    const char* expected;
  };
  // The RFC 3986 examples first, normal and abnormal, then what playlists write.
  const char* rfc = "http://a/b/c/d;p?q";
  // Among the rows: a base query survives only for an empty or fragment-only reference, dot
  // segments above the root are dropped, an authority-only base gains a slash before the path, and
  // an uppercase reference scheme comes out lowercased.
  const Case cases[] = {
      {rfc, "g:h", "g:h"},
      {rfc, "g", "http://a/b/c/g"},
      {rfc, "./g", "http://a/b/c/g"},
      {rfc, "g/", "http://a/b/c/g/"},
      {rfc, "/g", "http://a/g"},
      {rfc, "//g", "http://g"},
      {rfc, "?y", "http://a/b/c/d;p?y"},
      {rfc, "g?y", "http://a/b/c/g?y"},
      {rfc, "#s", "http://a/b/c/d;p?q#s"},
      {rfc, "g#s", "http://a/b/c/g#s"},
      {rfc, "g?y#s", "http://a/b/c/g?y#s"},
      {rfc, ";x", "http://a/b/c/;x"},
      {rfc, "g;x?y#s", "http://a/b/c/g;x?y#s"},
      {rfc, "", "http://a/b/c/d;p?q"},
      {rfc, ".", "http://a/b/c/"},
      {rfc, "./", "http://a/b/c/"},
      {rfc, "..", "http://a/b/"},
      {rfc, "../g", "http://a/b/g"},
      {rfc, "../..", "http://a/"},
      {rfc, "../../g", "http://a/g"},
      {rfc, "../../../../g", "http://a/g"},
      {rfc, "/./g", "http://a/g"},
      {rfc, "/../g", "http://a/g"},
      {rfc, "g.", "http://a/b/c/g."},
      {rfc, "..g", "http://a/b/c/..g"},
      {rfc, "./../g", "http://a/b/g"},
      {rfc, "./g/.", "http://a/b/c/g/"},
      {rfc, "g/../h", "http://a/b/c/h"},
      {rfc, "g;x=1/../y", "http://a/b/c/y"},
      {rfc, "g?y/../x", "http://a/b/c/g?y/../x"},
      {rfc, "g#s/../x", "http://a/b/c/g#s/../x"},
      {"http://127.0.0.1:8080/vod/master.m3u8?token=t", "low/index.m3u8",
       "http://127.0.0.1:8080/vod/low/index.m3u8"},
      {"http://h/vod/low/index.m3u8", "../audio/seg1.ts?k=1", "http://h/vod/audio/seg1.ts?k=1"},
      {"http://h", "seg.ts", "http://h/seg.ts"},
      {"https://h/a/b.m3u8", "//cdn.example.com:8443/x/./y/../s.ts",
       "https://cdn.example.com:8443/x/s.ts"},
      {"http://h/a/b.m3u8", "HTTP://cdn/x/../seg.ts", "http://cdn/seg.ts"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.base) + " + " + c.reference);
    // Compares with an optional holding the expected text, so a nullopt result fails the row as
    // well.
    EXPECT_EQ(resolveReference(c.base, c.reference), std::optional<std::string>(c.expected));
  }
}

TEST(UrlReference, GivesNothingForWhatMakesNoURL) {
  struct Case {
    const char* base;
    const char* reference;
  };
  // Refused: a base with no scheme or only a path, a space in a path or host, a control byte, and
  // a percent sign not followed by two hex digits.
  const Case cases[] = {
      {"not a url", "seg.ts"},         {"/relative/base.m3u8", "seg.ts"},
      {"http://h/a.m3u8", "seg 1.ts"}, {"http://h/a.m3u8", "http://h h/seg.ts"},
      {"http://h/a.m3u8", "//h h/s"},  {"http://h/a.m3u8", "seg\x01.ts"},
      {"http://h/a.m3u8", "s%zz.ts"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.base) + " + " + c.reference);
    EXPECT_EQ(resolveReference(c.base, c.reference), std::nullopt);
  }
}

}  // namespace
}  // namespace telvora
