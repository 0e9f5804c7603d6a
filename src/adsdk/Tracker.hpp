#pragma once

#include <telvora/platform/ContentPlayhead.hpp>

#include "adsdk/VastMacros.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace telvora {

class HttpFetcher;

// Sends the reference SDK's tracking requests: one GET per URL, fire and
// forget (the answer and any error are ignored), macros filled in at the
// moment of sending (fillMacros: error URLs when given an error code,
// tracking URLs otherwise), a fresh cache buster for each URL.
//
// Main queue only (it reads the content playhead).
class Tracker {
 public:
  Tracker(std::shared_ptr<HttpFetcher> http, std::shared_ptr<ContentPlayhead> playhead);

  void fire(const std::vector<std::string>& urls,
            std::optional<int> errorCode = std::nullopt) const;

 private:
  std::shared_ptr<HttpFetcher> http_;
  std::shared_ptr<ContentPlayhead> playhead_;
};

}  // namespace telvora
