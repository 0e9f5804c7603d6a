#pragma once

#include <telvora/platform/Beacon.hpp>
#include <telvora/platform/ContentPlayhead.hpp>

#include "adsdk/VastMacros.hpp"
#include "base/WallClock.hpp"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace telvora {

class BeaconSender;

// Sends the reference SDK's tracking requests for one ad request chain:
// each URL has its macros filled once, at the moment of its event (a fresh
// cache buster, the event's time stamp, the content's playhead, and what
// the owner put in values(): the chain's transaction, the privacy
// settings, where the ad plays, the ad's own IDs), and all the URLs of one
// event go to the SDK's BeaconSender together, which retries them and
// reports each one's fate to `report`.
//
// Main queue only (it reads the content playhead).
class Tracker {
 public:
  Tracker(std::shared_ptr<BeaconSender> beacons, BeaconReporter report,
          std::shared_ptr<ContentPlayhead> playhead);

  // What every URL of this tracker is filled with besides the event's own
  // values.
  MacroValues& values() { return values_; }
  const MacroValues& values() const { return values_; }

  // An ad tag (a wrapper's) with its macros filled for a request made now:
  // the chain's transaction, a fresh cache buster, the time stamp.
  std::string adRequestURL(std::string_view url) const;

  // `kind` names the event ("impression", "start", ...). With an error
  // code the URLs are error URLs.
  void fire(std::string_view kind, const std::vector<std::string>& urls,
            std::optional<double> adPlayhead = std::nullopt,
            std::optional<int> errorCode = std::nullopt) const;

 private:
  std::shared_ptr<BeaconSender> beacons_;
  BeaconReporter report_;
  std::shared_ptr<ContentPlayhead> playhead_;
  WallClock wallClock_;
  MacroValues values_;
};

}  // namespace telvora
