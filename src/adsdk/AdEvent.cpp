/*
 * Gives each ad event kind its enumerator's own name as a view of a string literal that outlives
 * the call.
 */
#include <telvora/platform/AdEvent.hpp>

namespace telvora {

std::string_view toString(AdEventKind kind) {
  switch (kind) {
    case AdEventKind::loaded:
      return "loaded";
    case AdEventKind::started:
      return "started";
    case AdEventKind::firstQuartile:
      return "firstQuartile";
    case AdEventKind::midpoint:
      return "midpoint";
    case AdEventKind::thirdQuartile:
      return "thirdQuartile";
    case AdEventKind::complete:
      return "complete";
    case AdEventKind::paused:
      return "paused";
    case AdEventKind::resumed:
      return "resumed";
    case AdEventKind::allAdsCompleted:
      return "allAdsCompleted";
  }
  // Reached only by a kind outside the listed ones, such as one cast from an integer.
  return "unknown";
}

}  // namespace telvora
