#pragma once

#include <optional>
#include <string>
#include <vector>

namespace telvora {

// The viewer's privacy choices and the app's identity, as the host gives
// them; the ad SDK writes them into the VAST/IAB macros of its URLs (see
// src/adsdk/VastMacros.hpp for how each is written).
struct PrivacySettings {
  std::optional<std::string> advertisingId;  // [IFA]
  std::optional<std::string>
      advertisingIdType;  // [IFATYPE]: "aaid", "idfa", "rida", "ppid", "sessionid", ...
  bool limitAdTracking =
      false;  // [LIMITADTRACKING] "1"/"0"; when true [IFA] and [IFATYPE] are "-2"
  std::optional<bool> gdprApplies;         // [REGULATIONS] contains "gdpr" when true
  std::optional<std::string> gdprConsent;  // [GDPRCONSENT]: the TCF consent string
  std::optional<std::string> gppString;    // [GPPSTRING]
  std::vector<int> gppSectionIds;          // [GPPSECTIONID], a list
  // The IAB US Privacy (CCPA) string, e.g. "1YNN": [US_PRIVACY]; [REGULATIONS]
  // contains "us" when it says the law applies (any of its last three
  // characters is not "-"; "1---" says it does not).
  std::optional<std::string> usPrivacy;
  std::optional<std::string> appBundle;   // [APPBUNDLE]
  std::optional<std::string> contentId;   // [CONTENTID]
  std::optional<std::string> contentUri;  // [CONTENTURI]
};

}  // namespace telvora
