// The scheduler's running of HLS interstitials: when a group is due, its
// asset lists fetched shortly before, its assets played back to back through
// the pod player, each member cut at its playout limit, and the content
// taken back to where the group says it resumes.

#include "scheduling/TelvoraScheduler.hpp"

#include <telvora/TelvoraLogs.hpp>
#include <telvora/platform/MainQueue.hpp>

#include "ads/AdPodPlayer.hpp"
#include "base/DoubleText.hpp"
#include "base/UrlReference.hpp"
#include "vast/AssetVast.hpp"
#include "views/ViewsManager.hpp"

#include <algorithm>
#include <cmath>

namespace telvora {
namespace {

// Seconds a member without a declared length may take, for the break's
// deadline; its assets' own lengths end it sooner.
constexpr double kUnknownMemberSeconds = 300;
// A resume point this close to where the content stands needs no seek.
constexpr double kCloseEnough = 0.5;
// Polling is fast this close to an interstitial's start.
constexpr double kFastPollingAhead = 3;

std::string withQuery(std::string url, std::string_view name, std::string_view value) {
  const std::size_t fragment = url.find('#');
  std::string tail;
  if (fragment != std::string::npos) {
    tail = url.substr(fragment);
    url.resize(fragment);
  }
  url += url.find('?') == std::string::npos ? '?' : '&';
  url.append(name).append("=").append(value);
  return url + tail;
}

}  // namespace

void TelvoraScheduler::setInterstitials(Interstitials interstitials) {
  TELVORA_DCHECK_ON_MAIN_QUEUE();
  interstitialSource_ = std::move(interstitials);
  interstitials_.update(interstitialSource_.list, interstitialSource_.offset,
                        videoType_ == VideoType::live);
  if (!interstitialsWanted()) return;
  if (auto due = interstitials_.prerollDue()) interstitialDue(std::move(*due));
}

bool TelvoraScheduler::interstitialsWanted() const {
  return fetchingEnabled_ && !(streamConfig_ && streamConfig_->interstitials == false);
}

double TelvoraScheduler::contentPosition(const PlaybackProgress& progress) const {
  // A live tick counts back from the newest playlist's end.
  return videoType_ == VideoType::live ? interstitialSource_.end - progress.position()
                                       : progress.position();
}

void TelvoraScheduler::checkInterstitials(const PlaybackProgress& progress) {
  if (!interstitialsWanted() || interstitials_.empty()) return;
  const double position = contentPosition(progress);
  if (const auto content = contentPlayer()) {
    if (const auto item = content->currentItem())
      lastInterstitialTick_ = {position, item->currentTime()};
  }
  const double reach = std::max(progress.pollingDelay(), 0.05) * std::max(progress.rate(), 1.0);
  std::vector<InterstitialSchedule::Due> due;
  if (auto preroll = interstitials_.prerollDue()) due.push_back(std::move(*preroll));
  if (due.empty()) due = interstitials_.tick(position, reach, videoType_ == VideoType::live);
  if (due.empty() && videoType_ == VideoType::vod) {
    if (auto post = interstitials_.postrollDue(position, interstitialSource_.end, reach + 0.25))
      due.push_back(std::move(*post));
  }
  if (!due.empty()) {
    for (InterstitialSchedule::Due& one : due)
      interstitialDue(std::move(one));
    return;
  }
  // Shortly before the next one: its lists are fetched, and the ticks come
  // fast enough to meet its start.
  std::optional<InterstitialSchedule::Due> next = interstitials_.next(position);
  double ahead = next ? next->start - position : 0;
  if (videoType_ == VideoType::vod) {
    // The post-content ones come at the content's end.
    auto post = interstitials_.postrollDue(position, interstitialSource_.end, kAssetListLead);
    if (post && (!next || interstitialSource_.end - position < ahead)) {
      ahead = interstitialSource_.end - position;
      next = std::move(post);
    }
  }
  if (!next) return;
  if (ahead <= kAssetListLead) fetchAssetLists(*next, 0);
  if (ahead <= kFastPollingAhead) wantPolling(ObservationType::fast);
}

void TelvoraScheduler::interstitialDue(InterstitialSchedule::Due due) {
  // The group under way, or waiting already, is not due again.
  const auto same = [&due](const InterstitialSchedule::Due& other) {
    return !other.group.empty() && other.group.front().id == due.group.front().id;
  };
  if (break_.source == AdBreak::Source::interstitial && break_.underWay() &&
      same(interstitial_.due))
    return;
  if (std::any_of(pendingInterstitials_.begin(), pendingInterstitials_.end(), same)) return;
  // Never two breaks at once: one on screen, due or a pre-roll finishes
  // first; one only being prepared gives way. Those waiting play in turn.
  if (break_.phase != BreakPhase::idle && break_.phase != BreakPhase::preparing) {
    if (pendingInterstitials_.size() < kMostPendingInterstitials)
      pendingInterstitials_.push_back(std::move(due));
    return;
  }
  startInterstitial(std::move(due));
}

bool TelvoraScheduler::startPendingInterstitial() {
  if (!interstitialsWanted()) pendingInterstitials_.clear();
  if (pendingInterstitials_.empty()) return false;
  InterstitialSchedule::Due due = std::move(pendingInterstitials_.front());
  pendingInterstitials_.pop_front();
  startInterstitial(std::move(due));
  return break_.underWay();
}

void TelvoraScheduler::startInterstitial(InterstitialSchedule::Due due) {
  if (break_.phase == BreakPhase::preparing) moveTo(BreakPhase::idle);
  interstitial_ = InterstitialRun{};
  interstitial_.due = std::move(due);
  double target = 0;
  for (const hls::Interstitial& one : interstitial_.due.group) {
    InterstitialRun::Member member;
    member.skipOffset = one.skipControlOffset;
    member.skipDuration = one.skipControlDuration;
    if (one.assetUri) {
      const std::optional<std::string> uri =
          resolveReference(interstitialSource_.playlistURL, *one.assetUri);
      member.known = true;
      member.failed = !uri;
      if (uri) member.assets.push_back({*uri, hls::declaredDuration(one)});
    }
    interstitial_.members.push_back(std::move(member));
    const std::optional<double> length = hls::declaredDuration(one);
    const double seconds = one.playoutLimit && (!length || *one.playoutLimit < *length)
                               ? *one.playoutLimit
                               : length.value_or(kUnknownMemberSeconds);
    target += seconds;
  }

  arm(TimedEvent(TimedEvent::EventType::start, target,
                 static_cast<std::int64_t>(interstitial_.due.group.size()) * hls::kMostAssets),
      AdBreak::Source::interstitial);
  break_.fill = AdBreak::Fill::byLength;
  break_.end = AdBreak::End::whenFilled;
  // Its skip buttons come asset by asset (playNextAsset()), as the stream
  // says.
  AdConfig skip;
  skip.skip = false;
  skip.skipDisplay = AdConfig::SkipDisplay::countDownBeforeShow;
  break_.adConfig = skip;
  moveTo(BreakPhase::due);

  // The content is held from now on, as for a pre-roll: paused on demand
  // (and kept paused), muted live.
  if (videoType_ == VideoType::vod) {
    hold_.keepPaused(contentPlayer(), [weak = weak_from_this()] {
      auto self = weak.lock();
      return self && self->break_.source == AdBreak::Source::interstitial &&
             self->break_.underWay();
    });
  } else {
    hold_.mute(contentPlayer(), videoType_);
  }
  addCoverView();
  if (viewsManager_->preAdNotificationViewIsActive()) viewsManager_->removePreAdNotificationView();
  fetchAssetLists(interstitial_.due, interstitial_.due.startOffset);
  interstitialAssetsKnown();
}

std::string TelvoraScheduler::assetListURL(const hls::Interstitial& interstitial,
                                           double startOffset) const {
  std::string url = resolveReference(interstitialSource_.playlistURL, *interstitial.assetList)
                        .value_or(std::string());
  if (url.empty()) return url;
  url = withQuery(std::move(url), "_HLS_primary_id", primaryId_);
  if (startOffset > 0)
    url = withQuery(std::move(url), "_HLS_start_offset", doubleText(startOffset));
  return url;
}

void TelvoraScheduler::fetchAssetLists(const InterstitialSchedule::Due& due, double startOffset) {
  for (const hls::Interstitial& one : due.group) {
    if (!one.assetList || assetLists_.contains(one.id)) continue;
    AssetListFetch& fetch = assetLists_[one.id];
    const std::string url = assetListURL(one, startOffset);
    if (url.empty()) {
      fetch.answered = true;
      continue;
    }
    HttpRequest request;
    request.url = url;
    request.timeoutInterval = kAssetListTimeout;
    request.maxBodySize = hls::kLargestAssetList;
    const std::weak_ptr<TelvoraScheduler> weak = weak_from_this();
    fetch.task = services_.http->dataTask(
        std::move(request),
        [weak, id = one.id, url](Bytes body, std::optional<HttpResponse> response,
                                 std::optional<HttpError> error) {
          // Read here, on the client's thread: it is plain work.
          std::optional<hls::AssetList> list;
          if (!error && response && response->statusCode >= 200 && response->statusCode < 300 &&
              body) {
            hls::AssetListResult read =
                hls::readAssetList(*body, response->url.empty() ? url : response->url);
            if (read) list = std::move(read).value();
          }
          RunLoop::main().async([weak, id, list = std::move(list)]() mutable {
            if (auto self = weak.lock()) self->assetListArrived(id, std::move(list));
          });
        });
  }
}

void TelvoraScheduler::assetListArrived(const std::string& id, std::optional<hls::AssetList> list) {
  const auto fetch = assetLists_.find(id);
  if (fetch == assetLists_.end() || fetch->second.answered) return;
  fetch->second.answered = true;
  fetch->second.task.reset();
  fetch->second.list = std::move(list);
  if (break_.source == AdBreak::Source::interstitial && break_.phase == BreakPhase::due)
    interstitialAssetsKnown();
}

void TelvoraScheduler::interstitialAssetsKnown() {
  // The members' lists, once every one has answered.
  for (std::size_t i = 0; i < interstitial_.members.size(); ++i) {
    InterstitialRun::Member& member = interstitial_.members[i];
    if (member.known) continue;
    const auto fetch = assetLists_.find(interstitial_.due.group[i].id);
    if (fetch == assetLists_.end() || !fetch->second.answered) return;  // one still on its way
    member.known = true;
    member.failed = !fetch->second.list;
    if (fetch->second.list) {
      member.assets = fetch->second.list->assets;
      member.emptyList = member.assets.empty();
      // The list's SKIP-CONTROL, unless the tag says otherwise.
      if (!member.skipOffset) {
        member.skipOffset = fetch->second.list->skipOffset;
        member.skipDuration = fetch->second.list->skipDuration;
      }
    }
  }
  // Joining live inside the group: what ended before the join is passed by,
  // the asset under way at the join plays (from its start: assets are
  // short, and an ad is seen whole).
  double offset = interstitial_.due.startOffset;
  for (InterstitialRun::Member& member : interstitial_.members) {
    while (offset > 0 && !member.assets.empty() && member.assets.front().duration &&
           *member.assets.front().duration <= offset) {
      offset -= *member.assets.front().duration;
      member.assets.erase(member.assets.begin());
    }
    if (!member.assets.empty()) offset = 0;
  }
  // The seconds it means to fill, as far as they are known: its assets'
  // declared lengths, each member cut at its playout limit.
  double known = 0;
  for (std::size_t i = 0; i < interstitial_.members.size(); ++i) {
    double seconds = 0;
    for (const hls::InterstitialAsset& asset : interstitial_.members[i].assets)
      seconds += asset.duration.value_or(0);
    if (const auto limit = interstitial_.due.group[i].playoutLimit)
      seconds = std::min(seconds, *limit);
    known += seconds;
  }
  break_.secondsLeft = std::min(known, kLongestBreakSeconds);
  const bool any = std::any_of(interstitial_.members.begin(), interstitial_.members.end(),
                               [](const auto& member) { return !member.assets.empty(); });
  if (!any || !podPlayer_) {
    giveUpBreak();
    return;
  }
  showBreakNow();
}

void TelvoraScheduler::playNextAsset() {
  TELVORA_DCHECK_ON_MAIN_QUEUE();
  if (!break_.onScreen() || !podPlayer_) return;
  if (break_.lastAd || pastDeadline()) return endPod(true);
  while (interstitial_.member < interstitial_.members.size() &&
         interstitial_.asset >= interstitial_.members[interstitial_.member].assets.size()) {
    ++interstitial_.member;
    interstitial_.asset = 0;
    playoutTimer_.invalidate();
  }
  if (interstitial_.member >= interstitial_.members.size()) return endPod(true);
  // A member's playout limit counts from its first asset.
  const hls::Interstitial& tag = interstitial_.due.group[interstitial_.member];
  if (interstitial_.asset == 0 && tag.playoutLimit) {
    playoutTimer_ = RunLoop::main().scheduleTimer(fromSeconds(*tag.playoutLimit), false,
                                                  [weak = weak_from_this()] {
                                                    if (auto self = weak.lock())
                                                      self->playoutLimitReached();
                                                  });
  }
  const hls::InterstitialAsset& asset =
      interstitial_.members[interstitial_.member].assets[interstitial_.asset];
  AdPlay play;
  play.ad = assetAd(asset.uri, asset.duration, tag.id);
  play.adConfig = break_.adConfig;
  play.closeButton = static_cast<bool>(closeCompletion_);
  play.placement = adPlacement();
  play.privacy = privacy_;
  // The member's skip window, counted from its start: what its earlier
  // assets played has gone by. None where it may not be skipped.
  const InterstitialRun::Member& member = interstitial_.members[interstitial_.member];
  if (member.skipOffset && !tag.restrictSkip) {
    const double gone = member.seconds;
    std::optional<double> open;
    if (member.skipDuration) open = *member.skipDuration - std::max(0.0, gone - *member.skipOffset);
    if (!open || *open > 0) {
      play.adConfig->skip = true;
      play.adConfig->skipTimer = static_cast<float>(std::max(0.0, *member.skipOffset - gone));
      play.skipFor = open;
    }
  }
  podPlayer_->play(std::move(play));
}

void TelvoraScheduler::assetEnded(const AdEnding& ending) {
  InterstitialRun::Member& member = interstitial_.members[interstitial_.member];
  const bool failed = ending.how == AdEnding::How::failedToLoad ||
                      ending.how == AdEnding::How::failed ||
                      ending.how == AdEnding::How::passedOver;
  if (failed) {
    ++member.failedAssets;
  } else if (ending.how == AdEnding::How::cut) {
    ++member.played;
    member.seconds += ending.taken;
  } else {
    ++member.played;
    const std::optional<double> declared = interstitial_.asset < member.assets.size()
                                               ? member.assets[interstitial_.asset].duration
                                               : std::nullopt;
    // Its length as the SDK measured it, else as declared, else the time
    // it took (an asset whose length nobody knew ends with its media).
    const bool measured = ending.seconds && *ending.seconds > 0;
    member.seconds += measured ? *ending.seconds : declared.value_or(ending.taken);
  }
  break_.secondsLeft = std::max(0.0, break_.secondsLeft - ending.seconds.value_or(0));
  // A skip skips the interstitial, not only its asset.
  if (ending.how == AdEnding::How::skipped) interstitial_.asset = member.assets.size();
  ++interstitial_.asset;
  playNextAsset();
}

void TelvoraScheduler::playoutLimitReached() {
  if (break_.source != AdBreak::Source::interstitial || !break_.onScreen()) return;
  InterstitialRun::Member& member = interstitial_.members[interstitial_.member];
  member.limitReached = true;
  // The asset under way is cut here (its end comes back through
  // assetEnded()); the member's others are not played.
  interstitial_.asset = member.assets.size();
  if (podPlayer_ && podPlayer_->adUnderWay()) {
    podPlayer_->cut();
    return;
  }
  playNextAsset();
}

void TelvoraScheduler::returnFromInterstitial(bool moveContent) {
  if (interstitial_.returned) return;
  interstitial_.returned = true;
  playoutTimer_.invalidate();
  const InterstitialSchedule::Due& due = interstitial_.due;
  interstitials_.played(due);
  // Its lists are asked again should it play again: an ad decision is not
  // kept. Lists fetched ahead for ones never reached do not pile up.
  for (const hls::Interstitial& one : due.group)
    assetLists_.erase(one.id);
  if (assetLists_.size() > kMostAssetLists) {
    std::erase_if(assetLists_, [](const auto& entry) { return entry.second.answered; });
  }
  if (!moveContent || due.preroll || due.postroll)
    return;  // the content starts, or ends, where it would

  // Each member's resume offset, by what it played: a failed list or asset
  // moves the content on by nothing; an empty list by its X-RESUME-OFFSET.
  std::vector<hls::Interstitial> group = due.group;
  std::vector<std::optional<double>> durations;
  for (std::size_t i = 0; i < group.size(); ++i) {
    const InterstitialRun::Member& member = interstitial_.members[i];
    hls::Interstitial& tag = group[i];
    if (member.failed || (!member.emptyList && member.played == 0)) {
      tag.resumeOffset = 0;
    } else if (member.emptyList && !tag.resumeOffset) {
      tag.resumeOffset = 0;
    } else if (member.limitReached && !tag.resumeOffset) {
      tag.resumeOffset = tag.playoutLimit;
    }
    durations.push_back(member.seconds);
  }
  std::vector<const hls::Interstitial*> members;
  for (const hls::Interstitial& tag : group)
    members.push_back(&tag);
  const double offset = interstitialSource_.offset;
  const auto snap = [this, offset](double position) {
    return interstitialSource_.nearestBoundary
               ? interstitialSource_.nearestBoundary(position - offset) + offset
               : position;
  };
  const std::vector<std::optional<double>> points =
      hls::resumePoints(due.start, members, durations, snap);
  const double resume = points.empty() ? due.start : points.back().value_or(due.start);

  const std::shared_ptr<ContentPlayer> content = contentPlayer();
  const std::shared_ptr<PlayerItem> item = content ? content->currentItem() : nullptr;
  if (!item) return;
  if (videoType_ != VideoType::vod) {
    // Live content played on under the break: without a resume offset it
    // stays the same distance behind the live edge; with one, it goes to
    // where the offsets say, counted on the player's own time from the
    // last tick.
    const bool offsetGiven = std::any_of(due.group.begin(), due.group.end(),
                                         [](const auto& one) { return one.resumeOffset; });
    if (!offsetGiven || due.landAt || !lastInterstitialTick_) return;
    const auto [tickPosition, tickTime] = *lastInterstitialTick_;
    const double target = tickTime + (resume - tickPosition);
    if (std::isfinite(target) && std::fabs(item->currentTime() - target) > kCloseEnough) {
      content->seek(std::max(0.0, target));
      interstitials_.movedTo(resume);
    }
    return;
  }
  const double target = due.landAt.value_or(resume);
  if (std::fabs(item->currentTime() - target) > kCloseEnough) content->seek(target);
  interstitials_.movedTo(target);
  placed_.movedTo(target);
}

}  // namespace telvora
