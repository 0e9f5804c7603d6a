#pragma once

#include <telvora/ConfigCoding.hpp>
#include <telvora/TelvoraSession.hpp>

#include "playlist/ManifestParser.hpp"
#include "scheduling/TelvoraScheduler.hpp"
#include "scheduling/TelvoraSchedulerBehaivour.hpp"
#include "session/BehaviourChoice.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

namespace telvora {

// What the session tests look at inside a session.
struct TelvoraSessionTestPeer {
  static std::optional<BehaviourKind> chosen(const TelvoraSession& session) {
    if (!session.lastChoice_) return std::nullopt;
    return session.lastChoice_->behaviour;
  }
  static void setVideoType(TelvoraSession& session, VideoType type) { session.setVideoType(type); }
  static std::shared_ptr<TelvoraSchedulerBehaivour> behaviour(const TelvoraSession& session) {
    return session.telvoraScheduler ? session.telvoraScheduler->behavaiour : nullptr;
  }
  static std::shared_ptr<TelvoraScheduler> scheduler(const TelvoraSession& session) {
    return session.telvoraScheduler;
  }
  static ObservationType observationType(const TelvoraSession& session) {
    return session.observationType;
  }
  static ManifestParser& manifestParser(const TelvoraSession& session) {
    return *session.manifestParser;
  }
  static std::optional<VideoType> videoType(const TelvoraSession& session) {
    return session.videoType;
  }
  static void setTotalManifestDuration(TelvoraSession& session, std::optional<double> total) {
    session.totalManifestDuration = total;
  }
  static std::optional<double> totalManifestDuration(const TelvoraSession& session) {
    return session.totalManifestDuration;
  }
};

// A configuration (without the "data" wrapper) for a test; null, and a
// failed expectation, when it does not decode.
inline std::shared_ptr<Config> configOf(const std::string& json) {
  auto result = decodeConfig(json);
  EXPECT_TRUE(result.ok()) << result.detail();
  return result.ok() ? result.value() : nullptr;
}

}  // namespace telvora
