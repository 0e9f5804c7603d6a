#include "scheduling/InterstitialSchedule.hpp"

#include <algorithm>
#include <cmath>

namespace telvora {
namespace {

// Starts closer than this are one start.
constexpr double kSameStart = 1e-3;
// The content counts as just begun until it has played this far from where
// it was first seen: pre-content interstitials still play before it.
constexpr double kStillAtStart = 2.0;
// Playback may overshoot a tick's reach by this much before it counts as a
// seek.
constexpr double kReachSlack = 0.25;

bool once(const std::vector<hls::Interstitial>& members) {
  return std::any_of(members.begin(), members.end(),
                     [](const hls::Interstitial& one) { return one.once; });
}

}  // namespace

void InterstitialSchedule::update(const std::vector<hls::Interstitial>& interstitials,
                                  double offset, bool live) {
  groups_.clear();
  Group pre;
  Group post;
  pre.pre = true;
  post.post = true;
  for (const hls::Interstitial& one : interstitials) {
    if (one.pre || one.post) {
      if (one.post && live) continue;  // live content has no end to play after
      Group& side = one.pre ? pre : post;
      side.members.push_back(one);
      continue;
    }
    const double start = one.start + offset;
    if (!std::isfinite(start)) continue;
    auto group = std::find_if(groups_.begin(), groups_.end(), [&](const Group& known) {
      return !known.pre && !known.post && std::fabs(known.start - start) < kSameStart;
    });
    if (group == groups_.end()) {
      groups_.push_back(Group{});
      group = std::prev(groups_.end());
      group->start = start;
      group->resume = start;
    }
    group->members.push_back(one);
    // The last member's resume point is the group's (they add up).
    if (one.resume && std::isfinite(*one.resume)) group->resume = *one.resume + offset;
    if (const std::optional<double> length = hls::declaredDuration(one)) group->length += *length;
  }
  if (!pre.members.empty()) groups_.push_back(std::move(pre));
  if (!post.members.empty()) groups_.push_back(std::move(post));
}

std::string InterstitialSchedule::keyOf(const Group& group) const {
  return group.members.empty() ? std::string() : group.members.front().id;
}

bool InterstitialSchedule::playable(const Group& group) const {
  return !spent_.contains(keyOf(group));
}

InterstitialSchedule::Due InterstitialSchedule::dueOf(const Group& group) const {
  Due due;
  due.group = group.members;
  due.start = group.start;
  due.preroll = group.pre;
  due.postroll = group.post;
  return due;
}

std::optional<InterstitialSchedule::Due> InterstitialSchedule::prerollDue() {
  if (prerollDone_) return std::nullopt;
  if (previous_ && firstPosition_ && std::fabs(*previous_ - *firstPosition_) > kStillAtStart) {
    prerollDone_ = true;  // the content is under way: too late
    return std::nullopt;
  }
  for (const Group& group : groups_)
    if (group.pre && playable(group)) return dueOf(group);
  return std::nullopt;
}

std::optional<InterstitialSchedule::Due> InterstitialSchedule::postrollDue(double position,
                                                                           double end,
                                                                           double reach) {
  if (postrollDone_ || end <= 0 || position < end - reach) return std::nullopt;
  for (const Group& group : groups_)
    if (group.post && playable(group)) return dueOf(group);
  return std::nullopt;
}

std::vector<InterstitialSchedule::Due> InterstitialSchedule::tick(double position, double reach,
                                                                  bool live) {
  if (!std::isfinite(position)) return {};
  if (!previous_) {
    previous_ = position;
    firstPosition_ = position;
    // Joining: inside a group live, or right at one's start.
    for (const Group& group : groups_) {
      if (group.pre || group.post || !playable(group)) continue;
      const double into = position - group.start;
      if (live && group.length > 0 && into >= 0 && into < group.length) {
        Due due = dueOf(group);
        due.startOffset = into;
        return {due};
      }
      if (into >= 0 && into <= reach) return {dueOf(group)};
    }
    return {};
  }
  const double from = *previous_;
  previous_ = position;
  if (position >= from && position - from <= reach + kReachSlack) {
    // Played on: the first group whose start it crossed. The next tick goes
    // on from there, so a second one crossed in the same tick is not lost.
    const Group* first = nullptr;
    for (const Group& group : groups_) {
      if (group.pre || group.post || !playable(group)) continue;
      if (from < group.start && group.start <= position && (!first || group.start < first->start))
        first = &group;
    }
    if (!first) return {};
    previous_ = first->start;
    return {dueOf(*first)};
  }
  // A seek.
  std::vector<CrossableBreak> crossable;
  std::vector<const Group*> kept;
  for (const Group& group : groups_) {
    if (group.pre || group.post) continue;
    const bool jump = std::any_of(group.members.begin(), group.members.end(),
                                  [](const hls::Interstitial& one) { return one.restrictJump; });
    crossable.push_back(CrossableBreak{group.start, group.resume, jump, playable(group)});
    kept.push_back(&group);
  }
  const std::optional<SeekOutcome> outcome = seekOutcome(from, position, crossable, policy_);
  if (!outcome) return {};
  std::vector<Due> due;
  for (std::size_t index : outcome->play) {
    due.push_back(dueOf(*kept[index]));
    due.back().landAt = outcome->landAt;
  }
  return due;
}

void InterstitialSchedule::movedTo(double position) {
  if (std::isfinite(position)) previous_ = position;
}

void InterstitialSchedule::played(const Due& due) {
  if (due.preroll) prerollDone_ = true;
  if (due.postroll) postrollDone_ = true;
  for (const Group& group : groups_) {
    if (group.members.empty() || due.group.empty() || keyOf(group) != due.group.front().id)
      continue;
    // ONCE, content that replays after it, or no replays: never again.
    if (!replay_ || once(group.members) || group.resume < group.start) spent_.insert(keyOf(group));
  }
  if (!due.group.empty() && once(due.group)) spent_.insert(due.group.front().id);
}

std::optional<InterstitialSchedule::Due> InterstitialSchedule::next(double position) const {
  const Group* nearest = nullptr;
  for (const Group& group : groups_) {
    if (group.pre || group.post || !playable(group) || group.start <= position) continue;
    if (!nearest || group.start < nearest->start) nearest = &group;
  }
  if (!nearest) return std::nullopt;
  return dueOf(*nearest);
}

}  // namespace telvora
