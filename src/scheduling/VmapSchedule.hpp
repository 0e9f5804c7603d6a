#pragma once

#include "vast/Vmap.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace telvora {

// Where the breaks of a VMAP document play, for the scheduler: the linear
// breaks before the content ("start"), after it ("end"), and at places of
// it (times, shares of its length once that is known, and their repeats).
// A break that cannot be scheduled loses only itself: passedOver() says
// why, for the debug record. Pure data; main queue only, like the scheduler.
class VmapSchedule {
 public:
  // A break repeats at most this many times (repeatAfter), and a repeat is
  // at least this many seconds after the one before it.
  static constexpr std::size_t kMostRepeats = 100;
  static constexpr double kShortestRepeat = 1;
  // Places of the content, of all breaks together: the earliest this many.
  static constexpr std::size_t kMostPlaces = 1000;

  struct Place {
    double position = 0;    // seconds of content
    std::size_t index = 0;  // of the break in breaks()
    friend bool operator==(const Place&, const Place&) = default;
  };

  VmapSchedule() = default;
  explicit VmapSchedule(std::vector<vmap::Break> breaks) : breaks_(std::move(breaks)) {}

  const std::vector<vmap::Break>& breaks() const { return breaks_; }
  bool empty() const { return breaks_.empty(); }

  // The breaks before the content, and those after it, in document order.
  std::vector<std::size_t> starts() const { return around(vmap::Offset::Kind::start); }
  std::vector<std::size_t> ends() const { return around(vmap::Offset::Kind::end); }
  // The breaks at places of content `contentDuration` seconds long (unknown:
  // those at percentages wait for it, and nothing repeats), in order of
  // position (breaks at one place in document order), at most kMostPlaces;
  // none at or past the content's end.
  std::vector<Place> places(std::optional<double> contentDuration) const;
  // Each break that plays nowhere, and why.
  std::vector<std::string> passedOver() const;

 private:
  std::vector<std::size_t> around(vmap::Offset::Kind kind) const;

  std::vector<vmap::Break> breaks_;
};

}  // namespace telvora
