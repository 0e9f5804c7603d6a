/*
 * Keeps the pool's ordered ad list, plus a side map from each held ad's address to its arrival
 * time. Every reorder or removal builds a new list and passes it through setTelvoraVast(). That
 * call prunes the map to the ads still held and, when the count changes, reports the count and
 * total seconds. trim() reads the arrival times to drop old and surplus ads.
 */
#include "vast/VASTManager.hpp"

#include <telvora/TelvoraLogs.hpp>
#include <telvora/platform/MainQueue.hpp>

#include <algorithm>
#include <limits>
#include <vector>

namespace telvora {

void VASTManager::setTelvoraVast(TelvoraVastList ads) {
  TELVORA_DCHECK_ON_MAIN_QUEUE();
  const std::size_t before = telvoraVast_.size();
  telvoraVast_ = std::move(ads);
  // Only the ads still held keep their arrival (a freed ad's address may
  // come again).
  std::unordered_map<const TelvoraVast*, ClockDuration> kept;
  for (const auto& ad : telvoraVast_)
    if (auto found = arrived_.find(ad.get()); found != arrived_.end()) kept.insert(*found);
  arrived_ = std::move(kept);
  // A reorder that keeps the size (sortLongestFirst, findBest, or a trim that drops nothing) skips
  // the logs.
  if (telvoraVast_.size() == before) return;
  TelvoraLogs::shared()->setPrefetchedAds(static_cast<std::int64_t>(telvoraVast_.size()));
  TelvoraLogs::shared()->setPrefetchedAdsTime(poolDuration());
}

void VASTManager::append(const TelvoraVastList& ads, ClockDuration arrived) {
  TelvoraVastList list = telvoraVast_;
  for (const auto& ad : ads) {
    if (!ad) continue;
    list.push_back(ad);
    // The entry is written before setTelvoraVast() so its pruning keeps it. An ad appended twice
    // keeps only the later arrival.
    arrived_[ad.get()] = arrived;
  }
  setTelvoraVast(std::move(list));
}

void VASTManager::trim(ClockDuration oldest, std::size_t most) {
  const auto arrival = [this](const auto& ad) {
    const auto found = arrived_.find(ad.get());
    // One set without an arrival (setTelvoraVast()) counts as just arrived.
    return found == arrived_.end() ? ClockDuration::max() : found->second;
  };
  TelvoraVastList list;
  for (const auto& ad : telvoraVast_)
    if (arrival(ad) >= oldest) list.push_back(ad);
  // A limit of 0 empties the list, whatever the arrivals.
  if (most == 0) {
    list.clear();
  } else if (list.size() > most) {
    // The `most` latest arrivals stay, in the order they stood.
    std::vector<ClockDuration> times;
    for (const auto& ad : list)
      times.push_back(arrival(ad));
    // Partial sort so that times[size - most] is the earliest arrival still kept. For arrivals
    // 1,2,3,3,4 and most 2: cut = 3, later = 1 (the 4), sameLeft = 1, so the 4 and the first 3 in
    // list order stay.
    std::nth_element(times.begin(), times.begin() + static_cast<std::ptrdiff_t>(list.size() - most),
                     times.end());
    const ClockDuration cut = times[list.size() - most];
    std::size_t later = 0;  // all stay; of those that arrived at `cut`, the first
    for (const ClockDuration t : times)
      if (t > cut) ++later;
    std::size_t sameLeft = most - later;
    TelvoraVastList kept;
    for (const auto& ad : list) {
      const ClockDuration t = arrival(ad);
      if (t > cut) {
        kept.push_back(ad);
      } else if (t == cut && sameLeft > 0) {
        kept.push_back(ad);
        --sameLeft;
      }
    }
    list = std::move(kept);
  }
  setTelvoraVast(std::move(list));
}

void VASTManager::sortLongestFirst() {
  TelvoraVastList list = telvoraVast_;
  std::stable_sort(list.begin(), list.end(),
                   [](const auto& a, const auto& b) { return a->duration() > b->duration(); });
  setTelvoraVast(std::move(list));
}

void VASTManager::removeFirst() {
  if (telvoraVast_.empty()) return;
  setTelvoraVast(TelvoraVastList(telvoraVast_.begin() + 1, telvoraVast_.end()));
}

std::int64_t VASTManager::poolDuration() const {
  std::int64_t total = 0;
  for (const auto& ad : telvoraVast_) {
    // The overflow is checked before adding, so the sum saturates instead of wrapping.
    if (ad->duration() > 0 && total > std::numeric_limits<std::int64_t>::max() - ad->duration())
      return std::numeric_limits<std::int64_t>::max();
    total += ad->duration();
  }
  return total;
}

void VASTManager::findBest(double targetDuration) {
  if (telvoraVast_.empty()) return;
  TelvoraVastList list = telvoraVast_;
  // The first ad no longer than the target; a NaN target compares false against every ad.
  const auto fits = std::find_if(list.begin(), list.end(), [&](const auto& ad) {
    return targetDuration >= static_cast<double>(ad->duration());
  });
  // The first ad already fits: no reorder and no update.
  if (fits == list.begin()) return;
  if (fits != list.end()) {
    // The chosen ad moves to the front and those before it shift back by one. For durations
    // [30,20,10] and a target of 25, the list becomes [20,30,10].
    std::rotate(list.begin(), fits, fits + 1);
  } else {
    // Nothing fits: the last ad goes to the front, so [30,20,10] with a target of 5 becomes
    // [10,30,20].
    std::rotate(list.begin(), list.end() - 1, list.end());
  }
  setTelvoraVast(std::move(list));
}

std::string VASTManager::getBestVast() const {
  return documentFor(telvoraVast_.empty() ? nullptr : telvoraVast_.front().get());
}

std::string VASTManager::documentFor(const TelvoraVast* ad) {
  std::string document(vastStart);
  if (ad) document += ad->vast();
  document += vastEnd;
  return document;
}

}  // namespace telvora
