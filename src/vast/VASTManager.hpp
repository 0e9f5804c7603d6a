#pragma once

#include <telvora/platform/Clock.hpp>

#include "vast/TelvoraVast.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

namespace telvora {

// The ads of one ad-pod player that are ready to play, the choice of the one
// that plays next, and the VAST document the video-ad SDK loads for it.
//
// The first element plays next. A break goes: append what the loader
// brought, sortLongestFirst(), findBest(time left), getBestVast() for the ads
// request, removeFirst() when that ad is done, and again. Whenever the number
// of ads changes, the debug record learns the new count (prefetchedAds) and
// their total seconds (prefetchedAdsTime). Each ad is held with when it
// arrived, so that trim() can drop the stale and the surplus.
//
// Main queue only: the loader's results are posted there before they reach
// the pool, so the list needs no lock.
class VASTManager {
 public:
  // The head of every document handed to the SDK (154 characters) and its end.
  static constexpr std::string_view vastStart =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<VAST xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" version=\"4.0\" "
      "xsi:noNamespaceSchemaLocation=\"vast.xsd\">";
  static constexpr std::string_view vastEnd = "</VAST>";

  VASTManager() = default;

  const TelvoraVastList& telvoraVast() const { return telvoraVast_; }
  // Replaces the list; every change of the list goes through here.
  void setTelvoraVast(TelvoraVastList ads);

  // Adds `ads` at the end, as arrived at `arrived`.
  void append(const TelvoraVastList& ads, ClockDuration arrived = {});
  // Drops the ads that arrived before `oldest`, then, beyond `most` ads,
  // those that arrived first. The order of the rest stays.
  void trim(ClockDuration oldest, std::size_t most);
  void sortLongestFirst();  // stable: equal durations keep their order
  void removeFirst();       // nothing on an empty list

  // The sum of all durations, seconds (saturating at the int64 maximum).
  std::int64_t poolDuration() const;

  // Moves to the front the first ad that fits `targetDuration` seconds; when
  // none fits (NaN fits nothing), the last ad. With the list sorted longest
  // first: the longest ad that fits, else the shortest.
  void findBest(double targetDuration);

  // vastStart + the first ad's element + vastEnd; a document without ads when
  // the list is empty.
  std::string getBestVast() const;
  // vastStart + `ad`'s element + vastEnd: the document the SDK loads for one
  // ad (without ads for null).
  static std::string documentFor(const TelvoraVast* ad);

 private:
  TelvoraVastList telvoraVast_;
  std::unordered_map<const TelvoraVast*, ClockDuration> arrived_;
};

}  // namespace telvora
