/*
 * Checks moves between break phases against the diagram in the header, and names each phase for
 * logs.
 */
#include "scheduling/BreakPhase.hpp"

namespace telvora {

bool canMove(BreakPhase from, BreakPhase to) {
  using P = BreakPhase;
  // Staying in a phase is not a move, so even idle to idle is refused.
  if (from == to) return false;
  // Any phase may end the break.
  if (to == P::idle) return true;
  switch (from) {
    case P::idle:
      // A break started without a prepare goes straight from idle to due.
      return to == P::preparing || to == P::due;
    case P::preparing:
      return to == P::due;
    case P::due:
      return to == P::showing;
    case P::showing:
      return to == P::ranDry;
    case P::ranDry:
      return to == P::showing;
  }
  return false;
}

std::string_view toString(BreakPhase phase) {
  switch (phase) {
    case BreakPhase::idle:
      return "idle";
    case BreakPhase::preparing:
      return "preparing";
    case BreakPhase::due:
      return "due";
    case BreakPhase::showing:
      return "showing";
    case BreakPhase::ranDry:
      return "ranDry";
  }
  return "?";
}

}  // namespace telvora
