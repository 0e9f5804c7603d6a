#pragma once

#include <telvora/platform/Beacon.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace telvora {

// The process-wide debug record of what the library is doing: when the next
// break is due and how long it is, the playback position, the scheduling mode,
// whether the stream is live, how many ads are ready, the last playback error.
//
// Every assignment of a field (also of the same value, also of none) posts
// the notification kDebugInfoChanged ("updeteDebugInfo") on
// NotificationCenter::defaultCenter(), synchronously, with this instance as
// its object and the shared record's description under "TelvoraLogs":
//
//   auto observation = NotificationCenter::defaultCenter().addObserver(
//       "updeteDebugInfo", [](const Notification& n) {
//         std::cout << std::any_cast<std::string>(n.userInfo.at("TelvoraLogs"));
//       });
//
// Threading: the record is written and swapped only on the main queue, like
// all core state, so it holds no lock; observers are called there too.
// Writers fetch shared() for every write, so after clearLogs() every write
// goes to the new record.
class TelvoraLogs {
 public:
  // The name of the notification posted on every change. Its value is what
  // hosts observe, spelt as it has always been.
  static constexpr std::string_view kDebugInfoChanged = "updeteDebugInfo";
  // The key of the description in the notification's user info.
  static constexpr std::string_view userInfoKey = "TelvoraLogs";

  static std::shared_ptr<TelvoraLogs> shared();
  static void setShared(std::shared_ptr<TelvoraLogs> logs);
  // Replaces the shared record with an empty one. Posts nothing.
  static void clearLogs();

  TelvoraLogs() = default;

  // Seconds to the next break, as the last timed event said.
  std::optional<double> nextBreakTime() const { return nextBreakTime_; }
  void setNextBreakTime(std::optional<double> value) { assign(nextBreakTime_, value); }
  std::optional<std::int64_t> cachedAds() const { return cachedAds_; }
  void setCachedAds(std::optional<std::int64_t> value) { assign(cachedAds_, value); }
  // The last timed event's break duration, seconds.
  std::optional<double> adPos() const { return adPos_; }
  void setAdPos(std::optional<double> value) { assign(adPos_, value); }
  // The playback position in whole seconds: negated for on-demand streams,
  // as is for live ones. The description writes it negated.
  std::optional<std::int64_t> pos() const { return pos_; }
  void setPos(std::optional<std::int64_t> value) { assign(pos_, value); }
  // "Interval", "Slots" or "Cue Points".
  const std::optional<std::string>& adMode() const { return adMode_; }
  void setAdMode(std::optional<std::string> value) { assign(adMode_, std::move(value)); }
  std::optional<bool> live() const { return live_; }
  void setLive(std::optional<bool> value) { assign(live_, value); }
  std::optional<std::int64_t> currentChunk() const { return currentChunk_; }
  void setCurrentChunk(std::optional<std::int64_t> value) { assign(currentChunk_, value); }
  // The number of ads in the pool and the sum of their durations, seconds.
  std::optional<std::int64_t> prefetchedAds() const { return prefetchedAds_; }
  void setPrefetchedAds(std::optional<std::int64_t> value) { assign(prefetchedAds_, value); }
  std::optional<std::int64_t> prefetchedAdsTime() const { return prefetchedAdsTime_; }
  void setPrefetchedAdsTime(std::optional<std::int64_t> value) {
    assign(prefetchedAdsTime_, value);
  }
  // Why the content player item last failed to play to its end.
  const std::optional<std::string>& internetError() const { return internetError_; }
  void setInternetError(std::optional<std::string> value) {
    assign(internetError_, std::move(value));
  }
  // Why the last ad that failed could not play.
  const std::optional<std::string>& adError() const { return adError_; }
  void setAdError(std::optional<std::string> value) { assign(adError_, std::move(value)); }

  // The last break the library passed over instead of running, and why
  // ("slot at 40 s: no maxDuration").
  const std::optional<std::string>& passedOver() const { return passedOver_; }
  void setPassedOver(std::optional<std::string> value) { assign(passedOver_, std::move(value)); }

  // The tracking requests of this session by outcome; absent before the
  // first.
  const std::optional<BeaconCounts>& beacons() const { return beacons_; }
  void countBeacon(const BeaconReport& report);

  // One line per field that is set, in the order above, each ended by "\n";
  // the empty text when none is.
  std::string getDescription() const;
  // Posts the change notification now, on the calling thread.
  void fireNotification();

 private:
  template <class T>
  void assign(std::optional<T>& field, std::optional<T> value) {
    field = std::move(value);
    fireNotification();
  }

  std::optional<double> nextBreakTime_;
  std::optional<std::int64_t> cachedAds_;
  std::optional<double> adPos_;
  std::optional<std::int64_t> pos_;
  std::optional<std::string> adMode_;
  std::optional<bool> live_;
  std::optional<std::int64_t> currentChunk_;
  std::optional<std::int64_t> prefetchedAds_;
  std::optional<std::int64_t> prefetchedAdsTime_;
  std::optional<std::string> internetError_;
  std::optional<std::string> adError_;
  std::optional<std::string> passedOver_;
  std::optional<BeaconCounts> beacons_;
};

}  // namespace telvora
