#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace telvora::testkit {

// The media file an inline ad names.
struct AdMediaFile {
  std::string url;
  std::int64_t kilobitsPerSecond = 0;  // 0: no bitrate attribute
};

// The media file of an ad of `seconds` when nothing else is said: a URL on
// a CDN that no test reaches.
inline AdMediaFile placeholderMediaFile(std::int64_t seconds) {
  return {"https://cdn.example.com/" + std::to_string(seconds) + ".mp4"};
}

// The text of one VAST `Ad` element the reference SDK can play: an inline
// linear ad of `seconds`, whose media file URL ends in "/<seconds>.mp4" so a
// test can tell which ad is on screen (placeholderMediaFile unless `media`
// says otherwise). With `tracking` (a URL prefix such as
// "http://127.0.0.1:4000/track") it carries an error URL
// "<tracking>/error?code=[ERRORCODE]&cb=[CACHEBUSTING]&tx=[TRANSACTIONID]",
// an impression URL "<tracking>/impression?cb=[CACHEBUSTING]&tx=[TRANSACTIONID]",
// and tracking URLs for start, the quartiles, complete and skip of the same
// form: "<tracking>/start?...", ... (the cache buster makes every request's
// URL its own; the transaction tells the ad's requests from another's).
inline std::string inlineAd(std::int64_t seconds,
                            const std::optional<std::string>& tracking = std::nullopt,
                            const std::optional<AdMediaFile>& media = std::nullopt) {
  const auto twoDigits = [](std::int64_t n) { return (n < 10 ? "0" : "") + std::to_string(n); };
  const std::string duration = twoDigits(seconds / 3600) + ":" + twoDigits(seconds / 60 % 60) +
                               ":" + twoDigits(seconds % 60);
  std::string error;
  std::string impression;
  std::string events;
  const std::string macros = "cb=[CACHEBUSTING]&tx=[TRANSACTIONID]";
  if (tracking) {
    error = "<Error><![CDATA[" + *tracking + "/error?code=[ERRORCODE]&" + macros + "]]></Error>";
    impression = "<Impression><![CDATA[" + *tracking + "/impression?" + macros + "]]></Impression>";
    events = "<TrackingEvents>";
    for (const char* event :
         {"start", "firstQuartile", "midpoint", "thirdQuartile", "complete", "skip"})
      events += std::string("<Tracking event=\"") + event + "\"><![CDATA[" + *tracking + "/" +
                event + "?" + macros + "]]></Tracking>";
    events += "</TrackingEvents>";
  }
  const AdMediaFile file = media ? *media : placeholderMediaFile(seconds);
  const std::string bitrate = file.kilobitsPerSecond > 0
                                  ? " bitrate=\"" + std::to_string(file.kilobitsPerSecond) + "\""
                                  : "";
  return "<Ad id=\"ad-" + std::to_string(seconds) + "\"><InLine><AdSystem>testkit</AdSystem>" +
         "<AdTitle>" + std::to_string(seconds) + " s</AdTitle>" + error + impression +
         "<Creatives><Creative><Linear><Duration>" + duration + "</Duration>" + events +
         "<MediaFiles><MediaFile delivery=\"progressive\" type=\"video/mp4\" width=\"640\" "
         "height=\"360\"" +
         bitrate + ">" + file.url + "</MediaFile></MediaFiles></Linear></Creative>" +
         "</Creatives></InLine></Ad>";
}

// The media file of each ad, by its seconds; empty: placeholderMediaFile.
using AdMediaFiles = std::function<AdMediaFile(std::int64_t seconds)>;

// A VAST response holding one such ad per duration, in order (none: an
// empty response).
inline std::string vastResponse(const std::vector<std::int64_t>& durations,
                                const std::optional<std::string>& tracking = std::nullopt,
                                const AdMediaFiles& media = {}) {
  std::string document = "<VAST version=\"4.0\">";
  for (std::int64_t seconds : durations)
    document += inlineAd(seconds, tracking,
                         media ? std::optional<AdMediaFile>(media(seconds)) : std::nullopt);
  return document + "</VAST>";
}

// A VAST response with one wrapper ad that points at `adTagURI`.
inline std::string wrapperResponse(const std::string& adTagURI) {
  return "<VAST version=\"4.0\"><Ad id=\"wrapper\"><Wrapper><AdSystem>testkit</AdSystem>"
         "<VASTAdTagURI><![CDATA[" +
         adTagURI + "]]></VASTAdTagURI></Wrapper></Ad></VAST>";
}

}  // namespace telvora::testkit
