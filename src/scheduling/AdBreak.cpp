/*
 * Gives each source of an ad break its name for logs and debug records, with "?" for any value
 * outside the named sources.
 */
#include "scheduling/AdBreak.hpp"

namespace telvora {

std::string_view toString(AdBreak::Source source) {
  switch (source) {
    case AdBreak::Source::preroll:
      return "preroll";
    case AdBreak::Source::interval:
      return "interval";
    case AdBreak::Source::slot:
      return "slot";
    case AdBreak::Source::cue:
      return "cue";
    case AdBreak::Source::interstitial:
      return "interstitial";
    case AdBreak::Source::postroll:
      return "postroll";
    case AdBreak::Source::vmap:
      return "vmap";
  }
  return "?";
}

}  // namespace telvora
