/*
 * Counts the fetches of each break under its number, so that an answer for an earlier break
 * changes only the overall outstanding count.
 */
#include "scheduling/BreakSupply.hpp"

namespace telvora {

void BreakSupply::newBreak() {
  ++breakNumber_;
  inFlight_ = 0;
  emptyFetches_ = 0;
  once_ = false;
  answered_ = false;
}

BreakSupply::Ticket BreakSupply::fetchStarted() {
  ++inFlight_;
  ++outstanding_;
  return Ticket{breakNumber_};
}

bool BreakSupply::fetchAnswered(Ticket ticket, bool failed, std::size_t ads) {
  if (outstanding_ > 0) --outstanding_;
  if (ticket.breakNumber != breakNumber_) return false;
  if (inFlight_ > 0) --inFlight_;
  answered_ = true;
  // A failed answer leaves the run of empty answers as it was; an answer with ads resets the run
  // to 0.
  if (!failed) emptyFetches_ = ads == 0 ? emptyFetches_ + 1 : 0;
  return true;
}

}  // namespace telvora
