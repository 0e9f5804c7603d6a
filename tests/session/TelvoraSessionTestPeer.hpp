/*
 * Gives the session tests direct read and write access to a TelvoraSession's private state: the
 * last behaviour choice, the scheduler and its behaviour, the video type and the total manifest
 * duration. configOf decodes an unwrapped JSON configuration for a test, and records a failed
 * expectation instead of stopping the test.
 */
#pragma once

#include <telvora/ConfigCoding.hpp>
#include <telvora/TelvoraSession.hpp>

#include "playlist/ManifestParser.hpp"
#include "scheduling/SchedulingBehaviour.hpp"
#include "scheduling/TelvoraScheduler.hpp"
#include "session/BehaviourChoice.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

namespace telvora {

// What the session tests look at inside a session.
struct TelvoraSessionTestPeer {
  // Empty until the session has made a behaviour choice.
  static std::optional<BehaviourKind> chosen(const TelvoraSession& session) {
    if (!session.lastChoice_) return std::nullopt;
    return session.lastChoice_->behaviour;
  }
  // Goes through the session's own setter, so the behaviour choice is made again, as the choice
  // tests rely on.
  static void setVideoType(TelvoraSession& session, VideoType type) { session.setVideoType(type); }
  // Null while no scheduler exists, for instance before prepare.
  static std::shared_ptr<SchedulingBehaviour> behaviour(const TelvoraSession& session) {
    return session.scheduler_ ? session.scheduler_->behaviour : nullptr;
  }
  static std::shared_ptr<TelvoraScheduler> scheduler(const TelvoraSession& session) {
    return session.scheduler_;
  }
  static ObservationType observationType(const TelvoraSession& session) {
    return session.observationType_;
  }
  static ManifestParser& manifestParser(const TelvoraSession& session) {
    return *session.manifestParser_;
  }
  static std::optional<VideoType> videoType(const TelvoraSession& session) {
    return session.videoType_;
  }
  // Writes the field directly, with no other effect on the session.
  static void setTotalManifestDuration(TelvoraSession& session, std::optional<double> total) {
    session.totalManifestDuration_ = total;
  }
  static std::optional<double> totalManifestDuration(const TelvoraSession& session) {
    return session.totalManifestDuration_;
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
