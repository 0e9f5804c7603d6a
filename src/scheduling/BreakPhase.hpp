#pragma once

#include <string_view>

namespace telvora {

// Where the scheduler stands in the life of one ad break.
//
//   idle ──prepare──> preparing ──start──> due ──ads──> showing ──> idle
//     └────────start─────────────────────────┘            │  ↑
//                                          ran out of ads  ↓  │ more ads
//                                                        ranDry
//
// - idle: no break is being prepared or shown.
// - preparing: the next break's ads are being fetched; it is not due yet.
// - due: the break should be on screen and waits for ads.
// - showing: the pod player plays the break's ads.
// - ranDry: the break ran out of ads in the middle and waits for more.
//
// Any phase but idle may also end (the break shown, given up or stopped);
// a break that ran dry either goes on with the ads that arrive or ends.
enum class BreakPhase { idle, preparing, due, showing, ranDry };

// Whether a break may move from `from` to `to`.
bool canMove(BreakPhase from, BreakPhase to);

std::string_view toString(BreakPhase phase);

}  // namespace telvora
