#pragma once

#include "scheduling/AdBreak.hpp"
#include "scheduling/SeekRules.hpp"
#include "scheduling/TimedEvent.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace telvora {

// The breaks that stand at places of on-demand content (slots, the ranges
// the stream marks, a VMAP document's places), and what the viewer's seeks
// do with them. The behaviours (for VMAP, the scheduler) still send the
// breaks that normal playback reaches; this keeps, in one place beside them:
//
// - which have played: a break played once is passed by when the viewer
//   seeks back before it and plays across it again, unless the section
//   allows replays;
// - what a seek plays, as SeekRules says under the section's policy: the
//   last, all or none of the breaks a forward seek crossed, or the one whose
//   range it landed in, from its start. The content stays where the viewer
//   put it.
//
// Positions are seconds of content from its start. Main queue only, like
// the scheduler; plain data otherwise.
class PlacedBreaks {
 public:
  struct Placed {
    double start = 0;
    double end = 0;  // the start for a break at a point
    TimedEvent request = TimedEvent(TimedEvent::EventType::start);  // what it plays
    AdBreak::Source source = AdBreak::Source::slot;
    bool played = false;
    std::size_t vmapBreak = 0;  // a VMAP break's place in its document
  };

  void setRules(SeekPolicy policy, bool replayAfterSeekBack) {
    policy_ = policy;
    replay_ = replayAfterSeekBack;
  }
  // The breaks of one source; those of other sources stay. A break placed
  // again where one stood keeps its played mark.
  void update(AdBreak::Source source, std::vector<Placed> breaks);
  void clear();
  bool empty() const { return breaks_.empty(); }

  // A playback tick at `position`, `reach` being how far normal playback
  // could have moved since the last one: the breaks a seek plays, in order.
  // Each returned is marked played.
  std::vector<Placed> tick(double position, double reach);
  // The content went to `position` by the library's doing, not the viewer's.
  void movedTo(double position);

  // Whether a break a behaviour asks for at content `position` may play:
  // false for one placed there that played and may not replay.
  bool mayPlay(double position) const;
  // A break a behaviour asked for at `position` began: the one placed there
  // has played (with any other of its source at the same place).
  void startedAt(double position);

 private:
  std::optional<std::size_t> indexAt(double position) const;

  std::vector<Placed> breaks_;
  std::optional<double> previous_;
  SeekPolicy policy_ = SeekPolicy::last;
  bool replay_ = false;
};

}  // namespace telvora
