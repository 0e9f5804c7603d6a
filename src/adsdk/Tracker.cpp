#include "adsdk/Tracker.hpp"

#include <telvora/platform/HttpFetcher.hpp>

namespace telvora {
namespace {

constexpr double kTrackingTimeout = 10.0;

}  // namespace

Tracker::Tracker(std::shared_ptr<HttpFetcher> http, std::shared_ptr<ContentPlayhead> playhead)
    : http_(std::move(http)), playhead_(std::move(playhead)) {}

void Tracker::fire(const std::vector<std::string>& urls, std::optional<int> errorCode) const {
  if (!http_) return;
  const std::optional<double> contentTime = playhead_ ? playhead_->currentTime() : std::nullopt;
  for (const std::string& url : urls) {
    HttpRequest request;
    MacroValues values;
    values.context = errorCode ? MacroContext::error : MacroContext::tracking;
    values.cacheBuster = randomCacheBuster();
    values.errorCode = errorCode;
    values.contentPlayhead = contentTime;
    request.url = fillMacros(url, values);
    request.timeoutInterval = kTrackingTimeout;
    request.maxBodySize = 64 << 10;  // the answer is not read
    http_->dataTask(std::move(request), nullptr);
  }
}

}  // namespace telvora
