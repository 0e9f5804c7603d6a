#include "playlist/DateAnchors.hpp"

#include "base/IsoDate.hpp"

namespace telvora::manifest {

void DateAnchors::anchorWaiting() {
  // Walked backwards: the last date met is the date of the tags met since
  // the one before it.
  const std::optional<DateAnchor> anchor = last();
  if (!anchor) return;  // unreadable: the next one will do
  for (const Ticket ticket : waiting_)
    marked_[ticket].own = anchor;
  waiting_.clear();
}

DateAnchors::Ticket DateAnchors::mark() {
  const Ticket ticket = marked_.size();
  marked_.push_back(Marked{std::nullopt, last()});
  waiting_.push_back(ticket);
  return ticket;
}

std::optional<DateAnchor> DateAnchors::anchorOf(Ticket ticket) const {
  if (ticket >= marked_.size()) return std::nullopt;
  const Marked& marked = marked_[ticket];
  return marked.own ? marked.own : marked.later;
}

std::optional<double> DateAnchors::positionOf(double date, Ticket ticket) const {
  const std::optional<DateAnchor> anchor = anchorOf(ticket);
  if (!anchor) return std::nullopt;
  // Later moments have smaller backward times.
  return anchor->position - (date - anchor->date);
}

std::optional<DateAnchor> DateAnchors::last() {
  if (!lastAnchor_) {
    lastAnchor_.emplace();
    if (lastDateTime_) {
      if (const std::optional<double> date = readIsoDate(lastDateTime_->second))
        lastAnchor_->emplace(DateAnchor{lastDateTime_->first, *date});
    }
  }
  return *lastAnchor_;
}

}  // namespace telvora::manifest
