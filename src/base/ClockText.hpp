#pragma once

#include <string>

namespace telvora {

// `seconds` as hh:mm:ss.mmm (VAST durations and playheads), to the nearest
// millisecond; below zero counts as zero.
std::string clockText(double seconds);

}  // namespace telvora
