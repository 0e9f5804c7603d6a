/*
 * Places each reading of a media playlist on a time line by media sequence. Each reading is judged
 * to continue the window, skip ahead of it, restart it or be older than it. The resulting deque
 * answers lookups by sequence and by time.
 */
#include "testkit/player/SegmentWindow.hpp"

#include "testkit/player/StreamPlaylist.hpp"

#include <algorithm>

namespace telvora {

// Example: a window of sequences 10 to 12, 2 s each from 0, ends at 6. A reading of 11 to 13
// starts at sequence 11's time, 2. A reading of 15 to 16 skips 2 segments and starts at 6 + 2 × 2
// = 10 with a 2 s target. A reading of 0 to 2 is a restart, placed at 6.
bool SegmentWindow::update(const StreamPlaylist& playlist) {
  const std::vector<MediaSegment>& incoming = playlist.segments;
  double start = 0;
  bool restarted = false;
  if (!segments_.empty()) {
    if (incoming.empty()) return false;
    if (incoming.back().sequence < segments_.front().sequence) {
      restarted = true;
      start = end();
    } else if (incoming.front().sequence < segments_.front().sequence ||
               incoming.back().sequence < segments_.back().sequence) {
      return false;
    } else if (const Segment* shared = find(incoming.front().sequence)) {
      start = shared->start;
    } else {
      const std::uint64_t missed = incoming.front().sequence - segments_.back().sequence - 1;
      start = end() + static_cast<double>(missed) * targetDuration_;
    }
  }

  double longest = 0;
  std::deque<Segment> placed;
  for (const MediaSegment& segment : incoming) {
    placed.push_back({segment.sequence, start, segment.duration, segment.url});
    start += segment.duration;
    longest = std::max(longest, segment.duration);
  }
  segments_ = std::move(placed);
  restarted_ = restarted;
  endList_ = playlist.endList;
  // Missed segments above were spaced with the previous target duration; it is replaced only now.
  targetDuration_ = playlist.targetDuration > 0 ? playlist.targetDuration : longest;
  return true;
}

double SegmentWindow::start() const {
  return segments_.empty() ? 0 : segments_.front().start;
}

double SegmentWindow::end() const {
  return segments_.empty() ? 0 : segments_.back().end();
}

const SegmentWindow::Segment* SegmentWindow::find(std::uint64_t sequence) const {
  if (segments_.empty() || sequence < segments_.front().sequence) return nullptr;
  // find treats the window's sequences as consecutive, so a sequence's offset from the first is
  // its index.
  const std::uint64_t index = sequence - segments_.front().sequence;
  return index < segments_.size() ? &segments_[index] : nullptr;
}

const SegmentWindow::Segment* SegmentWindow::at(double time) const {
  if (segments_.empty()) return nullptr;
  // With this comparator upper_bound gives the first segment whose end is after time. With
  // segments [0,2) and [2,4), time 2 gives the second, and time 5 gives none, so the last is
  // returned.
  const auto found = std::upper_bound(segments_.begin(), segments_.end(), time,
                                      [](double t, const Segment& s) { return t < s.end(); });
  return found == segments_.end() ? &segments_.back() : &*found;
}

}  // namespace telvora
