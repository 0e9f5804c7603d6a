/*
 * Fills VAST macro templates and hands tracking URLs to the beacon sender. Each call starts from a
 * copy of the stored `values_` and adds its own fields, so nothing from one call carries into the
 * next. `adRequestURL` returns one filled ad-request URL. `fire` builds one Beacon per URL and
 * sends the whole batch in a single call, together with the reporter.
 */
#include "adsdk/Tracker.hpp"

#include <telvora/platform/RunLoop.hpp>

#include "adsdk/BeaconSender.hpp"

#include <utility>

namespace telvora {

Tracker::Tracker(std::shared_ptr<BeaconSender> beacons, BeaconReporter report,
                 std::shared_ptr<ContentPlayhead> playhead)
    : beacons_(std::move(beacons)),
      report_(std::move(report)),
      playhead_(std::move(playhead)),
      wallClock_(RunLoop::main().clock()) {}

std::string Tracker::adRequestURL(std::string_view url) const {
  MacroValues values = values_;
  values.context = MacroContext::adRequest;
  values.cacheBuster = randomCacheBuster();
  values.unixTime = wallClock_.unixTime();
  // Without a playhead object, CONTENTPLAYHEAD and MEDIAPLAYHEAD are written as "-1".
  values.contentPlayhead = playhead_ ? playhead_->currentTime() : std::nullopt;
  return fillMacros(url, values);
}

void Tracker::fire(std::string_view kind, const std::vector<std::string>& urls,
                   std::optional<double> adPlayhead, std::optional<int> errorCode) const {
  // With no sender or no URLs, nothing is sent and `report_` is never called.
  if (!beacons_ || urls.empty()) return;
  MacroValues values = values_;
  // Only an error code selects the error context. Without one, ERRORCODE stays in the URL exactly
  // as written.
  values.context = errorCode ? MacroContext::error : MacroContext::tracking;
  values.errorCode = errorCode;
  values.unixTime = wallClock_.unixTime();
  values.contentPlayhead = playhead_ ? playhead_->currentTime() : std::nullopt;
  values.adPlayhead = adPlayhead;
  std::vector<Beacon> beacons;
  beacons.reserve(urls.size());
  for (const std::string& url : urls) {
    values.cacheBuster = randomCacheBuster();  // one per request
    beacons.push_back(Beacon{std::string(kind), fillMacros(url, values)});
  }
  beacons_->send(std::move(beacons), report_);
}

}  // namespace telvora
