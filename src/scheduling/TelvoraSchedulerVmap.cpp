// The scheduler's running of a VMAP document: fetched once the stream
// configuration names it, its start breaks before the content, its
// mid-rolls at their places of on-demand content (and under the seek
// rules), its end breaks after the content, each break's ads from its ad
// tag or its inline VAST, and its tracking.

#include "scheduling/TelvoraScheduler.hpp"

#include <telvora/TelvoraLogs.hpp>
#include <telvora/platform/MainQueue.hpp>

#include "adsdk/BeaconSender.hpp"
#include "adsdk/VastMacros.hpp"
#include "base/Trim.hpp"
#include "base/Url.hpp"

#include <algorithm>
#include <numeric>

namespace telvora {
namespace {

// A break sends at most this many URLs for one event.
constexpr std::size_t kMostTrackingURLs = 16;
// Playback may overshoot a tick's reach by this much before it counts as a
// seek.
constexpr double kReachSlack = 0.25;
// Ticks come fast this close to a break's place.
constexpr double kFastPollingAhead = 3;

bool httpURL(std::string_view text) {
  const std::optional<Url> url = Url::parse(text);
  return url && (url->scheme == "http" || url->scheme == "https") && url->hasAuthority;
}

std::string named(const vmap::Break& one) {
  return "VMAP break \"" + (one.id.empty() ? one.offsetText : one.id).substr(0, 64) + "\"";
}

}  // namespace

void TelvoraScheduler::fetchVmap() {
  if (!streamConfig_ || streamConfig_->breakingAdsMode != StreamConfig::Mode::vmap) {
    // Another mode now: the document's breaks that have not played go.
    if (!vmap_.url.empty() && !vmap_.fromAdTag) forgetVmap();
    return;
  }
  if (!fetchingEnabled_) return;
  const std::string url(trimSpace(streamConfig_->vmapUrl.value_or("")));
  if (!vmap_.url.empty() && url == vmap_.url) return;  // fetched, or on its way
  forgetVmap();
  vmap_.url = url;
  if (!httpURL(url)) {
    TelvoraLogs::shared()->setPassedOver(url.empty() ? "vmap mode without a vmapUrl: no VMAP breaks"
                                                     : "vmapUrl \"" + url.substr(0, 200) +
                                                           "\" is no http(s) URL: no VMAP breaks");
    return;
  }
  HttpRequest request;
  request.url = adTagURL(url);  // an ad request of its own: its macros filled
  request.timeoutInterval = kVmapTimeout;
  request.maxBodySize = vmap::kLargestVmap;
  const std::weak_ptr<TelvoraScheduler> weak = weak_from_this();
  vmap_.task = services_.http->dataTask(
      std::move(request), [weak, url](Bytes body, std::optional<HttpResponse> response,
                                      std::optional<HttpError> error) {
        // Read here, on the client's thread: it is plain work.
        std::optional<std::vector<vmap::Break>> breaks;
        std::string why;
        if (error) {
          why = "the fetch failed";
        } else if (!response || response->statusCode < 200 || response->statusCode > 299) {
          why = "HTTP status " + std::to_string(response ? response->statusCode : 0);
        } else if (!body) {
          why = "no body";
        } else {
          auto read = vmap::readVmap(*body);
          if (read) {
            breaks = std::move(read).value();
          } else {
            why = std::string(toString(read.error())) + ": " + read.detail().substr(0, 200);
          }
        }
        RunLoop::main().async([weak, url, breaks = std::move(breaks), why]() mutable {
          if (auto self = weak.lock()) self->vmapArrived(url, std::move(breaks), why);
        });
      });
}

void TelvoraScheduler::forgetVmap() {
  if (vmap_.task) vmap_.task->cancel();
  vmap_ = Vmap{};
  placed_.update(AdBreak::Source::vmap, {});
  // A break under way keeps its own; those waiting were the old document's.
  std::erase_if(queuedBreaks_, [](const PlacedBreaks::Placed& one) {
    return one.source == AdBreak::Source::vmap;
  });
}

void TelvoraScheduler::adoptVmap(const std::string& url, std::vector<vmap::Break> breaks) {
  if (vmap_.arrived && vmap_.url == url) return;
  forgetVmap();
  vmap_.url = url;
  vmap_.fromAdTag = true;
  vmapArrived(url, std::move(breaks), "");
}

void TelvoraScheduler::vmapArrived(const std::string& url,
                                   std::optional<std::vector<vmap::Break>> breaks,
                                   const std::string& why) {
  if (url != vmap_.url || vmap_.arrived) return;  // for an earlier configuration
  vmap_.task.reset();
  if (!breaks) {
    TelvoraLogs::shared()->setPassedOver("VMAP document " + url.substr(0, 200) + " not read (" +
                                         why + "): no VMAP breaks");
    return;
  }
  vmap_.arrived = true;
  vmap_.schedule = VmapSchedule(std::move(*breaks));
  std::string passed;
  for (const std::string& reason : vmap_.schedule.passedOver())
    passed += (passed.empty() ? "" : "; ") + reason;
  const bool live = videoType_ == VideoType::live;
  const std::vector<std::size_t> starts = vmap_.schedule.starts();
  const bool elsewhere = !vmap_.schedule.ends().empty() || !vmap_.schedule.places({}).empty();
  if (live && elsewhere)
    passed += std::string(passed.empty() ? "" : "; ") +
              "live content: only the VMAP start breaks play, at the join";
  // On demand, start breaks play before the content, or not at all.
  if (!live && !starts.empty() && playbackProgress_.position() > kVmapStartWindow)
    passed += std::string(passed.empty() ? "" : "; ") +
              "the VMAP start breaks came after the content's start";
  else
    vmap_.starts.assign(starts.begin(), starts.end());
  if (!live) {
    const std::vector<std::size_t> ends = vmap_.schedule.ends();
    vmap_.ends.assign(ends.begin(), ends.end());
  }
  if (!passed.empty()) TelvoraLogs::shared()->setPassedOver(passed.substr(0, 1000));
  placeVmap();
  startVmapStart();
}

void TelvoraScheduler::placeVmap() {
  std::vector<PlacedBreaks::Placed> places;
  if (videoType_ == VideoType::vod && vmap_.arrived) {
    for (const VmapSchedule::Place& place : vmap_.schedule.places(contentDuration_)) {
      PlacedBreaks::Placed one{place.position, place.position,
                               TimedEvent(TimedEvent::EventType::start)};
      one.source = AdBreak::Source::vmap;
      one.vmapBreak = place.index;
      places.push_back(std::move(one));
    }
  }
  vmap_.places = places;
  placed_.update(AdBreak::Source::vmap, std::move(places));
}

void TelvoraScheduler::checkVmap(const PlaybackProgress& progress) {
  if (!vmap_.arrived) return;
  startVmapStart();
  if (videoType_ != VideoType::vod) return;
  const double position = progress.position();
  const std::optional<double> last = std::exchange(vmap_.lastTick, position);
  // The content has not begun while a pre-roll or a start break waits.
  if (vmap_.places.empty() || isPrerollActive() || !vmap_.starts.empty()) return;
  // Normal playback from the last tick (the first from the content's
  // start); a seek is the placed breaks' to rule.
  const double from = last.value_or(-kReachSlack);
  const double reach = std::max(progress.pollingDelay(), 0.05) * std::max(progress.rate(), 1.0);
  if (position < from || position - from > reach + kReachSlack) return;
  // Fast ticks shortly before a place, so that one meets it.
  for (const PlacedBreaks::Placed& place : vmap_.places) {
    if (place.start > position && place.start - position <= kFastPollingAhead + reach &&
        placed_.mayPlay(place.start))
      wantPolling(ObservationType::fast);
  }
  // Asked of all before any is marked: breaks at one place play together.
  std::vector<const PlacedBreaks::Placed*> crossed;
  for (const PlacedBreaks::Placed& place : vmap_.places) {
    if (from < place.start && place.start <= position && placed_.mayPlay(place.start))
      crossed.push_back(&place);
  }
  for (const PlacedBreaks::Placed* place : crossed) {
    placed_.startedAt(place->start);
    if (queuedBreaks_.size() < kMostQueuedBreaks) queuedBreaks_.push_back(*place);
  }
  if (break_.phase == BreakPhase::idle || break_.phase == BreakPhase::preparing) startQueuedBreak();
}

bool TelvoraScheduler::startVmapStart() {
  if (isPrerollActive()) return false;
  if (break_.phase != BreakPhase::idle && break_.phase != BreakPhase::preparing) return false;
  while (!vmap_.starts.empty()) {
    const std::size_t index = vmap_.starts.front();
    vmap_.starts.pop_front();
    if (startVmapBreak(index, VmapPlace::start)) return true;
  }
  return false;
}

bool TelvoraScheduler::startVmapBreak(std::size_t index, VmapPlace place) {
  if (index >= vmap_.schedule.breaks().size()) return false;
  const vmap::Break& one = vmap_.schedule.breaks()[index];
  if (break_.phase == BreakPhase::preparing) moveTo(BreakPhase::idle);
  // It plays what its own source gives, and nothing an earlier break left.
  pool_ = VASTManager();
  loadedVast_.clear();
  const auto most = static_cast<std::int64_t>(one.allowMultipleAds ? kMostPooledAds : 1);
  TimedEvent request(TimedEvent::EventType::start, kLongestBreakSeconds, most, one.adTag);
  if (one.source == vmap::Break::Source::vastAdData) {
    TelvoraVastList ads = VASTLoader::readAds(one.vastText);
    if (ads.size() > static_cast<std::size_t>(most)) ads.resize(static_cast<std::size_t>(most));
    if (ads.empty()) {
      TelvoraLogs::shared()->setPassedOver(named(one) + " lost: its VASTAdData holds no ad");
      sendVmapTracking(one.tracking, "error", kVmapNoAds);
      return false;
    }
    // Strictly longer than its ads: each of them fits.
    const double seconds = std::accumulate(
        ads.begin(), ads.end(), 1.0,
        [](double sum, const auto& ad) { return sum + static_cast<double>(ad->duration()); });
    request = TimedEvent(TimedEvent::EventType::start, seconds,
                         static_cast<std::int64_t>(ads.size()), std::nullopt);
    if (podPlayer_) {
      pool_.append(ads, services_.clock->now());
    } else {
      loadedVast_ = std::move(ads);
    }
  }
  vmapBreak_ = VmapRun{place, index, one.id, one.tracking, std::nullopt};
  if (place != VmapPlace::mid) {
    // Before or after the content: on demand it waits, paused, while the
    // break loads; live content is muted as the pre-roll's is.
    if (videoType_ == VideoType::live) {
      if (podPlayer_) hold_.mute(contentPlayer(), videoType_);
    } else {
      hold_.keepPaused(contentPlayer(), [weak = weak_from_this()] {
        auto self = weak.lock();
        return self && self->break_.source == AdBreak::Source::vmap && self->break_.underWay() &&
               self->vmapBreak_ && self->vmapBreak_->place != VmapPlace::mid;
      });
    }
  }
  beginBreak(request, AdBreak::Source::vmap, /*behaviourAsked=*/false);
  // One answer, whatever it brings: a VMAP break never fetches to fill a
  // target it does not have.
  if (break_.source == AdBreak::Source::vmap && break_.underWay()) supply_.fetchOnce();
  return true;
}

void TelvoraScheduler::vmapAdsAnswered(const TelvoraVastList* ads) {
  if (!ads || ads->empty()) {
    vmapBreak_->errorCode = ads ? kVmapNoAds : kVmapAdTagFailed;
    return;
  }
  if (break_.phase != BreakPhase::due) return;
  // Sized to what it brought: its ads, or the first alone.
  const std::size_t count =
      std::min(ads->size(), static_cast<std::size_t>(std::max<std::int64_t>(break_.adsLeft, 0)));
  double seconds = 1;  // strictly longer than its ads
  bool allKnown = true;
  for (std::size_t i = 0; i < count; ++i) {
    seconds += static_cast<double>((*ads)[i]->duration());
    allKnown = allKnown && (*ads)[i]->duration() > 0;
  }
  break_.adsLeft = static_cast<std::int64_t>(count);
  break_.secondsLeft = std::min(break_.secondsLeft, seconds);
  if (allKnown) break_.deadline = services_.clock->now() + fromSeconds(seconds + kAdLoadingTimeout);
}

void TelvoraScheduler::vmapBreakShown(SessionEvent& told) {
  if (!vmapBreak_) return;
  if (!vmapBreak_->id.empty()) told.breakId = vmapBreak_->id;
  told.preroll = vmapBreak_->place == VmapPlace::start;
  told.postroll = vmapBreak_->place == VmapPlace::end;
  sendVmapTracking(vmapBreak_->tracking, "breakStart");
}

void TelvoraScheduler::sendVmapTracking(const VmapTracking& tracking, std::string_view event,
                                        std::optional<int> errorCode) const {
  MacroValues values = macroValues(errorCode ? MacroContext::error : MacroContext::tracking);
  values.errorCode = errorCode;
  std::vector<Beacon> beacons;
  for (const auto& [name, written] : tracking) {
    if (name != event || beacons.size() >= kMostTrackingURLs) continue;
    values.cacheBuster = randomCacheBuster();  // one per request
    std::string url = fillMacros(trimSpace(written), values);
    if (httpURL(url)) beacons.push_back(Beacon{std::string(event), std::move(url)});
  }
  if (!beacons.empty()) beacons_->send(std::move(beacons), reportBeacon_);
}

}  // namespace telvora
