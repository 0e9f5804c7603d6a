#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace telvora::test {

// The text of one VAST `Ad` element the reference SDK can play: an inline
// linear ad of `seconds`, without tracking, whose media file URL ends in
// "/<seconds>.mp4" so a test can tell which ad is on screen.
inline std::string inlineAd(std::int64_t seconds) {
  const auto twoDigits = [](std::int64_t n) { return (n < 10 ? "0" : "") + std::to_string(n); };
  return "<Ad id=\"ad-" + std::to_string(seconds) +
         "\"><InLine><AdSystem>t</AdSystem><Creatives><Creative><Linear><Duration>00:" +
         twoDigits(seconds / 60) + ":" + twoDigits(seconds % 60) +
         "</Duration><MediaFiles><MediaFile type=\"video/mp4\">https://cdn.example.com/" +
         std::to_string(seconds) + ".mp4</MediaFile></MediaFiles></Linear></Creative>" +
         "</Creatives></InLine></Ad>";
}

// A VAST response holding one such ad per duration, in order (none: an
// empty response).
inline std::string vastResponse(const std::vector<std::int64_t>& durations) {
  std::string document = "<VAST version=\"4.0\">";
  for (std::int64_t seconds : durations)
    document += inlineAd(seconds);
  return document + "</VAST>";
}

}  // namespace telvora::test
