#pragma once

#include "playlist/Interstitials.hpp"
#include "scheduling/SeekRules.hpp"

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace telvora {

// When the interstitials a stream schedules play, tick by tick: the
// scheduler's account of them. It decides nothing about how they play.
//
// Positions are on the content's axis: seconds of on-demand content from its
// start, or of live content on the stream's own timeline (see
// ManifestParser::streamEnd()). Interstitials sharing a start are one group,
// played back to back in tag order.
//
// - Before the content's first frame, wherever playback starts: the
//   pre-content ones (CUE PRE), at once (prerollDue()).
// - At their start, as the playhead plays across it (no further than
//   normal playback could have gone since the last tick).
// - On a seek, as SeekRules says under the section's seek policy: one that
//   lands inside a group's range [start, resume) plays that group from its
//   start; a forward seek across groups plays the last, all or none of them
//   (those that may not be jumped over, X-RESTRICT JUMP, count under any
//   policy), then lands on the viewer's target.
// - Joining live content inside a group (the first tick falls within its
//   declared length): that group, part-way (Due::startOffset).
// - After on-demand content: the post-content ones (CUE POST), once the
//   playhead reaches the content's end (postrollDue()); never for live.
// A group marked ONCE never plays again, even after a seek back; nor does
// one whose resume point precedes its start (its content replays after it).
// Others play again when the playhead crosses them again only where the
// section allows replays after a seek back.
//
// Main queue only, like the scheduler; plain data otherwise.
class InterstitialSchedule {
 public:
  struct Due {
    std::vector<hls::Interstitial> group;  // tag order
    double start = 0;                      // on the content's axis
    // Where the content goes after the group: the viewer's target of a seek
    // across a JUMP-restricted group; else absent, for the group's resume
    // point.
    std::optional<double> landAt;
    // Seconds of the group already gone by (joining live inside it).
    double startOffset = 0;
    bool preroll = false;
    bool postroll = false;
  };

  // The interstitials of the latest media playlist, their start and resume
  // moved by `offset` onto the content's axis; `live` content never has
  // post-content ones.
  void update(const std::vector<hls::Interstitial>& interstitials, double offset, bool live);
  bool empty() const { return groups_.empty(); }
  // The section's seek policy, and whether a group played once plays again.
  void setRules(SeekPolicy policy, bool replayAfterSeekBack) {
    policy_ = policy;
    replay_ = replayAfterSeekBack;
  }

  // The pre-content group, if one is still to play.
  std::optional<Due> prerollDue();
  // A playback tick at `position`; `reach` is how far normal playback could
  // have moved since the last one. The groups due, in the order they play.
  std::vector<Due> tick(double position, double reach, bool live);
  // The post-content group, if one is still to play, once on-demand content
  // at `position` is within `reach` of its `end`.
  std::optional<Due> postrollDue(double position, double end, double reach);
  // The content went to `position` by the library's own doing (a resume):
  // the next tick counts from there, not as a seek.
  void movedTo(double position);
  // The group of `due` has played (or was given up).
  void played(const Due& due);
  // The next group ahead of `position` that may play; nothing when none is.
  std::optional<Due> next(double position) const;

 private:
  struct Group {
    std::vector<hls::Interstitial> members;
    double start = 0;
    double resume = 0;  // the start while unknown
    double length = 0;  // declared, for joins; 0 unknown
    bool pre = false;
    bool post = false;
  };
  Due dueOf(const Group& group) const;
  bool playable(const Group& group) const;
  std::string keyOf(const Group& group) const;

  std::vector<Group> groups_;
  std::optional<double> previous_;  // the last tick's position
  std::optional<double> firstPosition_;
  std::set<std::string> spent_;  // groups that must not play again, by their first ID
  SeekPolicy policy_ = SeekPolicy::last;
  bool replay_ = false;
  bool prerollDone_ = false;
  bool postrollDone_ = false;
};

}  // namespace telvora
