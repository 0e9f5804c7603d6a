#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace telvora::testkit {

// The text of one VAST `Ad` element the reference SDK can play: an inline
// linear ad of `seconds`, whose media file URL ends in "/<seconds>.mp4" so a
// test can tell which ad is on screen. With `tracking` (a URL prefix such as
// "http://127.0.0.1:4000/track") it carries an impression and start,
// complete and skip tracking URLs under it: "<tracking>/impression", ...
inline std::string inlineAd(std::int64_t seconds,
                            const std::optional<std::string>& tracking = std::nullopt) {
  const auto twoDigits = [](std::int64_t n) { return (n < 10 ? "0" : "") + std::to_string(n); };
  const std::string duration = twoDigits(seconds / 3600) + ":" + twoDigits(seconds / 60 % 60) +
                               ":" + twoDigits(seconds % 60);
  std::string impression;
  std::string events;
  if (tracking) {
    impression = "<Impression><![CDATA[" + *tracking + "/impression]]></Impression>";
    events = "<TrackingEvents>";
    for (const char* event : {"start", "complete", "skip"})
      events += std::string("<Tracking event=\"") + event + "\"><![CDATA[" + *tracking + "/" +
                event + "]]></Tracking>";
    events += "</TrackingEvents>";
  }
  return "<Ad id=\"ad-" + std::to_string(seconds) + "\"><InLine><AdSystem>testkit</AdSystem>" +
         "<AdTitle>" + std::to_string(seconds) + " s</AdTitle>" + impression +
         "<Creatives><Creative><Linear><Duration>" + duration + "</Duration>" + events +
         "<MediaFiles><MediaFile delivery=\"progressive\" type=\"video/mp4\" width=\"640\" "
         "height=\"360\">https://cdn.example.com/" +
         std::to_string(seconds) + ".mp4</MediaFile></MediaFiles></Linear></Creative>" +
         "</Creatives></InLine></Ad>";
}

// A VAST response holding one such ad per duration, in order (none: an
// empty response).
inline std::string vastResponse(const std::vector<std::int64_t>& durations,
                                const std::optional<std::string>& tracking = std::nullopt) {
  std::string document = "<VAST version=\"4.0\">";
  for (std::int64_t seconds : durations)
    document += inlineAd(seconds, tracking);
  return document + "</VAST>";
}

// A VAST response with one wrapper ad that points at `adTagURI`.
inline std::string wrapperResponse(const std::string& adTagURI) {
  return "<VAST version=\"4.0\"><Ad id=\"wrapper\"><Wrapper><AdSystem>testkit</AdSystem>"
         "<VASTAdTagURI><![CDATA[" +
         adTagURI + "]]></VASTAdTagURI></Wrapper></Ad></VAST>";
}

}  // namespace telvora::testkit
