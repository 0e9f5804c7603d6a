/*
 * Names beacon report statuses and tallies reports, so that count() adds one to exactly one
 * counter for each of the four listed statuses.
 */
#include <telvora/platform/Beacon.hpp>

namespace telvora {

std::string_view toString(BeaconReport::Status status) {
  switch (status) {
    case BeaconReport::Status::sent:
      return "sent";
    case BeaconReport::Status::retrying:
      return "retrying";
    case BeaconReport::Status::failed:
      return "failed";
    case BeaconReport::Status::dropped:
      return "dropped";
  }
  return "unknown";
}

// A status outside the four listed leaves every counter as it was.
void BeaconCounts::count(const BeaconReport& report) {
  switch (report.status) {
    case BeaconReport::Status::sent:
      ++sent;
      break;
    // The retrying status is tallied in the counter named retried.
    case BeaconReport::Status::retrying:
      ++retried;
      break;
    case BeaconReport::Status::failed:
      ++failed;
      break;
    case BeaconReport::Status::dropped:
      ++dropped;
      break;
  }
}

}  // namespace telvora
