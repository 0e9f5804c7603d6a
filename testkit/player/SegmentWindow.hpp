#pragma once

#include <cstdint>
#include <deque>
#include <string>

namespace telvora {

struct StreamPlaylist;

// The segments of the media playlist the simulated player is playing, placed
// on the stream's time line. The first segment ever read starts at 0 and each
// segment starts where the one before it ends; a reload of a live playlist
// keeps the times of the segments it shares with the window before, appends
// the new ones by media sequence and lets go of those that left the playlist.
//
// A reload that skipped ahead (its first segment comes after the window's
// last) is placed after the window with one target duration for each
// segment missed. A reload that ends before the window begins, sharing no
// segment with it, is a restart of the stream's media sequence (a packager
// that started over): it replaces the window, placed after its end. A
// reload older than the window otherwise (it starts or ends before the
// window does, or has no segments while the window has some) is stale, as a
// cache may serve one, and leaves the window as it is.
//
// Plain data; the player uses it on the main queue.
class SegmentWindow {
 public:
  struct Segment {
    std::uint64_t sequence = 0;
    double start = 0;
    double duration = 0;
    std::string url;
    double end() const { return start + duration; }
  };

  // Takes in a reading of the media playlist; false when it is stale.
  bool update(const StreamPlaylist& playlist);
  // The last reading taken in restarted the media sequence.
  bool restarted() const { return restarted_; }

  bool empty() const { return segments_.empty(); }
  const std::deque<Segment>& segments() const { return segments_; }
  // Of the first and last segment; 0 when empty.
  double start() const;
  double end() const;
  // The last reading carried EXT-X-ENDLIST: no segment will be added.
  bool endList() const { return endList_; }
  // EXT-X-TARGETDURATION, or the longest segment when the playlist has none.
  double targetDuration() const { return targetDuration_; }

  const Segment* find(std::uint64_t sequence) const;
  // The segment that holds `time`: the first one that ends after it, or the
  // last one for a time at or after the end. Null when empty.
  const Segment* at(double time) const;

 private:
  std::deque<Segment> segments_;
  bool endList_ = false;
  double targetDuration_ = 0;
  bool restarted_ = false;
};

}  // namespace telvora
