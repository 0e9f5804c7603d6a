#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace telvora::manifest {

// A segment's EXT-X-PROGRAM-DATE-TIME: where the segment starts, in seconds
// back from the playlist's end, and its date in seconds since 1970.
struct DateAnchor {
  double position;
  double date;
};

// The program dates a backward walk over a playlist meets, for the tags
// placed by a date (date ranges, interstitials). A tag's anchor is the date
// of its own segment, or of the nearest dated segment before it in the
// playlist; without one, the nearest dated segment after it. Dates are read
// only when a tag needs them: most segments of a long playlist carry one.
// The dates' text is read in place: the playlist must outlive this object.
class DateAnchors {
 public:
  using Ticket = std::size_t;

  // A PROGRAM-DATE-TIME met at `position` in the walk. Inline and cheap:
  // most segments carry one, and its date is read only once a tag needs it.
  void programDateTime(double position, std::string_view value) {
    lastDateTime_ = {position, value};
    lastAnchor_.reset();
    if (!waiting_.empty()) anchorWaiting();
  }
  // A dated tag met now; its ticket tells its anchor once the walk is over.
  Ticket mark();
  std::optional<DateAnchor> anchorOf(Ticket ticket) const;
  // Where `date` falls on the backward axis by `ticket`'s anchor.
  std::optional<double> positionOf(double date, Ticket ticket) const;

 private:
  // The last PROGRAM-DATE-TIME met, its date read once asked for.
  std::optional<DateAnchor> last();
  // Gives the tags waiting for their segment's date the last one met.
  void anchorWaiting();

  struct Marked {
    std::optional<DateAnchor> own;    // its segment's, or an earlier one's
    std::optional<DateAnchor> later;  // the last one met before it in the walk
  };
  std::optional<std::pair<double, std::string_view>> lastDateTime_;
  std::optional<std::optional<DateAnchor>> lastAnchor_;
  std::vector<Ticket> waiting_;  // tags whose segment's date is still to come
  std::vector<Marked> marked_;
};

}  // namespace telvora::manifest
