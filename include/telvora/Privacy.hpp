#pragma once

#include <optional>
#include <string>
#include <vector>

namespace telvora {

// The viewer's privacy choices and the app's identity, as the host knows
// them, for the ad server: the library writes them into the macros of the
// ad-tag and tracking URLs it requests ([IFA], [GDPRCONSENT], ...). What is
// not given is sent as unknown ("-1").
struct PrivacySettings {
  // The advertising ID and its type ("aaid", "idfa", "rida", "ppid",
  // "sessionid", ...): [IFA], [IFATYPE].
  std::optional<std::string> advertisingId;
  std::optional<std::string> advertisingIdType;
  // The viewer limited ad tracking: [LIMITADTRACKING] is "1", and the
  // advertising ID and its type are withheld ("-2"), never sent.
  bool limitAdTracking = false;
  // Whether the GDPR applies (then [REGULATIONS] names "gdpr"), and the
  // viewer's TCF consent string: [GDPRCONSENT].
  std::optional<bool> gdprApplies;
  std::optional<std::string> gdprConsent;
  // The GPP string and the IDs of its sections that apply: [GPPSTRING],
  // [GPPSECTIONID].
  std::optional<std::string> gppString;
  std::vector<int> gppSectionIds;
  // The US privacy string ("1YNN"): [US_PRIVACY]. [REGULATIONS] names "us"
  // unless it says the law does not apply ("1---").
  std::optional<std::string> usPrivacy;
  // The app's bundle or package name, and the content's ID and URI:
  // [APPBUNDLE], [CONTENTID], [CONTENTURI].
  std::optional<std::string> appBundle;
  std::optional<std::string> contentId;
  std::optional<std::string> contentUri;
};

}  // namespace telvora
