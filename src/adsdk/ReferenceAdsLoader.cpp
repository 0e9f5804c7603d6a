/*
 * Turns ad requests into managers. requestAds() defers load() to a main run loop task. load()
 * checks the display container, builds the request's tracker, and keeps a VastResolver alive in
 * `resolving_` until its outcome reaches answer(). answer() releases that resolver and hands the
 * delegate either an AdError or a ReferenceAdsManager built with the same tracker.
 */
#include "adsdk/ReferenceAdsLoader.hpp"

#include <telvora/platform/MainQueue.hpp>
#include <telvora/platform/RunLoop.hpp>

#include "adsdk/BeaconSender.hpp"
#include "adsdk/ReferenceAdsManager.hpp"
#include "base/Uuid.hpp"

#include <algorithm>

namespace telvora {

namespace {

// What the reference SDK calls itself in [CLIENTUA], as its HTTP client
// does in its requests.
constexpr const char* kClientName = "Telvora";

}  // namespace

ReferenceAdsLoader::ReferenceAdsLoader(AdsSettings settings, std::shared_ptr<HttpFetcher> http,
                                       AdMediaFactory makeMedia,
                                       std::shared_ptr<BeaconSender> beacons)
    : settings_(std::move(settings)),
      http_(std::move(http)),
      makeMedia_(std::move(makeMedia)),
      beacons_(beacons ? std::move(beacons) : BeaconSender::create(http_)) {}

ReferenceAdsLoader::~ReferenceAdsLoader() = default;

void ReferenceAdsLoader::setDelegate(std::weak_ptr<AdsLoaderDelegate> delegate) {
  TELVORA_DCHECK_ON_MAIN_QUEUE();
  delegate_ = std::move(delegate);
}

void ReferenceAdsLoader::requestAds(AdsRequest request) {
  TELVORA_DCHECK_ON_MAIN_QUEUE();
  // Held weakly, so a loader dropped before the task runs loads nothing.
  RunLoop::main().async([weak = weak_from_this(), request = std::move(request)] {
    if (const std::shared_ptr<ReferenceAdsLoader> self = weak.lock()) self->load(request);
  });
}

void ReferenceAdsLoader::load(const AdsRequest& request) {
  // This fails through answer() with no resolver, so nothing is erased from `resolving_`.
  if (!request.adDisplayContainer || !request.adDisplayContainer->adContainer()) {
    answer(request, nullptr, trackerFor(request),
           VastResolver::Outcome::failure(AdErrorCode::invalidRequest,
                                          "the request has no ad display container view"));
    return;
  }
  const Tracker tracker = trackerFor(request);
  auto resolver = std::make_shared<VastResolver>(settings_, http_, tracker);
  // The resolver's only strong owner; the callback keeps a raw pointer, used just to find and
  // erase it.
  resolving_.push_back(resolver);
  resolver->resolve(request.adsResponse, [weak = weak_from_this(), request, tracker,
                                          raw = resolver.get()](VastResolver::Outcome outcome) {
    if (const std::shared_ptr<ReferenceAdsLoader> self = weak.lock()) {
      self->answer(request, raw, tracker, std::move(outcome));
    }
  });
}

Tracker ReferenceAdsLoader::trackerFor(const AdsRequest& request) const {
  Tracker tracker(beacons_, settings_.reportBeacon, request.contentPlayhead);
  MacroValues& values = tracker.values();
  // Each call makes a new transaction id, so every request's chain gets its own.
  values.transactionId = randomUUID();
  values.privacy = request.privacy;
  const AdPlacement& placement = request.placement;
  values.breakPosition = placement.breakPosition;
  values.podSequence = placement.podSequence;
  values.adCount = placement.adCount;
  values.breakMaxDuration = placement.breakMaxDuration;
  values.breakMaxAds = placement.breakMaxAds;
  values.clientUserAgent = kClientName;
  const std::shared_ptr<View> view =
      request.adDisplayContainer ? request.adDisplayContainer->adContainer() : nullptr;
  // Set only when both sides are positive, truncated: 1280.6 × 720 gives 1280 × 720.
  if (view && view->frame.width > 0 && view->frame.height > 0) {
    values.playerSize = {static_cast<int>(view->frame.width), static_cast<int>(view->frame.height)};
  }
  return tracker;
}

void ReferenceAdsLoader::answer(const AdsRequest& request, const VastResolver* resolver,
                                Tracker tracker, VastResolver::Outcome outcome) {
  // Erased before the delegate is checked, so the resolver is released even when nobody listens.
  std::erase_if(resolving_, [resolver](const auto& r) { return r.get() == resolver; });
  const std::shared_ptr<AdsLoaderDelegate> delegate = delegate_.lock();
  if (!delegate) return;
  if (!outcome.ok()) {
    delegate->adsLoaderDidFail(*this, AdError{outcome.error(), outcome.detail()});
    return;
  }
  // The tracker moves into the manager, so its beacons carry the chain's transaction and placement
  // values.
  auto manager =
      std::make_shared<ReferenceAdsManager>(std::move(outcome).value(), request.adDisplayContainer,
                                            http_, std::move(tracker), makeMedia_);
  delegate->adsLoaderDidLoad(*this, AdsLoadedData{std::move(manager)});
}

}  // namespace telvora
