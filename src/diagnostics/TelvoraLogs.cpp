/*
 * Keeps the process-wide TelvoraLogs instance and turns its debug fields into the text posted with
 * the debug-info notification. The shared instance lives in a function-local slot that never holds
 * null: setting null or clearing the logs puts a fresh instance there. getDescription writes one
 * labelled line for each field that is set. fireNotification posts the shared instance's text,
 * with this object as the sender.
 */
#include <telvora/TelvoraLogs.hpp>

#include <telvora/platform/MainQueue.hpp>
#include <telvora/platform/NotificationCenter.hpp>

#include "base/DoubleText.hpp"

namespace telvora {
namespace {

std::shared_ptr<TelvoraLogs>& sharedSlot() {
  // Created on first use, as a function-local static.
  static std::shared_ptr<TelvoraLogs> shared = std::make_shared<TelvoraLogs>();
  return shared;
}

// -value in base 10; also for the smallest int64, whose negation overflows.
std::string negatedText(std::int64_t value) {
  // The magnitude is computed in unsigned arithmetic, so the smallest int64 gives
  // 9223372036854775808 without overflow.
  const std::uint64_t magnitude =
      value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
  // The sign is flipped: 7 gives "-7", -5 gives "5", and 0 gives "0".
  std::string text = value > 0 ? "-" : "";
  return text + std::to_string(magnitude);
}

void appendLine(std::string& out, std::string_view label, const std::string& value) {
  out.append(label).append(value).push_back('\n');
}

}  // namespace

std::shared_ptr<TelvoraLogs> TelvoraLogs::shared() {
  TELVORA_DCHECK_ON_MAIN_QUEUE();
  return sharedSlot();
}

void TelvoraLogs::setShared(std::shared_ptr<TelvoraLogs> logs) {
  TELVORA_DCHECK_ON_MAIN_QUEUE();
  // A null argument installs a new empty instance, so shared() never returns null.
  sharedSlot() = logs ? std::move(logs) : std::make_shared<TelvoraLogs>();
}

void TelvoraLogs::clearLogs() {
  // Replaces the shared instance and does not reset the fields of the object it is called on.
  setShared(std::make_shared<TelvoraLogs>());
}

std::string TelvoraLogs::getDescription() const {
  // Fields are written in this fixed order, and only when set, so an object with nothing set gives
  // an empty string.
  std::string out;
  const auto integer = [](std::int64_t value) { return std::to_string(value); };
  if (nextBreakTime_) appendLine(out, "Next Ad: ", doubleText(*nextBreakTime_));
  if (cachedAds_) appendLine(out, "CashedAds: ", integer(*cachedAds_));
  if (adPos_) appendLine(out, "Ad Duration: ", doubleText(*adPos_));
  if (pos_) appendLine(out, "Pos: ", negatedText(*pos_));
  if (adMode_) appendLine(out, "Ad Mode: ", *adMode_);
  if (live_) appendLine(out, "Live:", *live_ ? "true" : "false");
  if (currentChunk_) appendLine(out, "CurentChunk:", integer(*currentChunk_));
  if (prefetchedAds_) appendLine(out, "Ads Ready to Show:", integer(*prefetchedAds_));
  if (prefetchedAdsTime_) appendLine(out, "Ads Ready to Show Time:", integer(*prefetchedAdsTime_));
  if (internetError_) appendLine(out, "Connection Error: ", *internetError_);
  if (adError_) appendLine(out, "Ad Error: ", *adError_);
  if (passedOver_) appendLine(out, "Passed Over: ", *passedOver_);
  if (beacons_) {
    appendLine(out, "Beacons: ",
               std::to_string(beacons_->sent) + " sent, " + std::to_string(beacons_->retried) +
                   " retried, " + std::to_string(beacons_->failed) + " failed, " +
                   std::to_string(beacons_->dropped) + " dropped");
  }
  return out;
}

void TelvoraLogs::countBeacon(const BeaconReport& report) {
  // Starts from zero counts on the first report, then stores the updated copy through assign.
  BeaconCounts counts = beacons_.value_or(BeaconCounts{});
  counts.count(report);
  assign(beacons_, std::optional<BeaconCounts>(counts));
}

void TelvoraLogs::fireNotification() {
  TELVORA_DCHECK_ON_MAIN_QUEUE();
  UserInfo userInfo;
  userInfo.emplace(std::string(userInfoKey), sharedSlot()->getDescription());
  NotificationCenter::defaultCenter().post(kDebugInfoChanged, this, std::move(userInfo));
}

}  // namespace telvora
