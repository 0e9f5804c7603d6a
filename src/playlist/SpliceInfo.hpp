#pragma once

#include <telvora/Result.hpp>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace telvora::scte35 {

// A reader of SCTE-35 splice_info_section messages, as streams carry them
// in playlists: hex ("0xFC30...") or base64 ("/DA..."). It reads the
// commands and descriptors that mark ad breaks (splice_insert, time_signal
// with segmentation descriptors) and checks the section's CRC-32. Anything
// malformed is an error with a reason, never a crash: the input is
// untrusted bytes from a playlist. Pure functions, any thread.

enum class ReadError {
  notHexOrBase64,  // the text is neither
  wrongTableId,    // not 0xFC
  truncated,       // shorter than its own lengths say
  badLength,       // lengths that contradict each other
  badCrc,          // the CRC-32 does not match
  encrypted,       // an encrypted section: nothing can be read
};

std::string_view toString(ReadError error);

constexpr double kTicksPerSecond = 90000.0;

// splice_command_type values.
enum class CommandType : std::uint8_t {
  spliceNull = 0x00,
  spliceSchedule = 0x04,
  spliceInsert = 0x05,
  timeSignal = 0x06,
  bandwidthReservation = 0x07,
  privateCommand = 0xFF,
};

struct SpliceInsert {
  std::uint32_t eventId = 0;
  bool cancelled = false;
  bool outOfNetwork = false;  // a break starts (true) or ends (false)
  bool immediate = false;
  std::optional<double> spliceTime;     // seconds, pts_adjustment applied
  std::optional<double> breakDuration;  // seconds
  bool autoReturn = false;
  std::uint16_t uniqueProgramId = 0;
  std::uint8_t availNum = 0;
  std::uint8_t availsExpected = 0;
};

// segmentation_type_id values that mark ad breaks.
enum class SegmentationType : std::uint8_t {
  providerAdvertisementStart = 0x30,
  providerAdvertisementEnd = 0x31,
  distributorAdvertisementStart = 0x32,
  distributorAdvertisementEnd = 0x33,
  providerPlacementOpportunityStart = 0x34,
  providerPlacementOpportunityEnd = 0x35,
  distributorPlacementOpportunityStart = 0x36,
  distributorPlacementOpportunityEnd = 0x37,
};

struct SegmentationDescriptor {
  std::uint32_t eventId = 0;
  bool cancelled = false;
  std::uint8_t typeId = 0;         // see SegmentationType
  std::optional<double> duration;  // seconds
  std::uint8_t upidType = 0;
  std::string upid;  // the bytes as they came
  std::uint8_t segmentNum = 0;
  std::uint8_t segmentsExpected = 0;
};

struct SpliceInfo {
  std::uint8_t commandType = 0;  // see CommandType
  double ptsAdjustment = 0;      // seconds
  std::uint16_t tier = 0;
  std::optional<SpliceInsert> insert;  // splice_insert
  std::optional<double> signalTime;    // time_signal with a time (seconds)
  bool signalImmediate = false;        // time_signal without a time
  std::vector<SegmentationDescriptor> segmentation;
};

// What a message says of an ad break.
struct BreakSignal {
  enum class Kind { none, start, end };
  Kind kind = Kind::none;
  std::optional<double> duration;  // seconds, when the message gives one
};

using ReadResult = Result<SpliceInfo, ReadError>;

// Reads a message written as hex (with or without "0x") or base64.
ReadResult read(std::string_view text);
// Reads the bytes of a splice_info_section.
ReadResult parse(std::span<const std::uint8_t> bytes);

// The break a message opens or closes: a splice_insert out of the network
// (start, with its break_duration) or back into it (end), or a time_signal
// whose first advertisement or placement-opportunity descriptor starts or
// ends a break (with its segmentation_duration). Cancelled events say none.
BreakSignal breakSignal(const SpliceInfo& info);

// The MPEG-2 CRC-32 (polynomial 0x04C11DB7, initial value all ones, no
// reflection) the section carries.
std::uint32_t crc32(std::span<const std::uint8_t> bytes);

}  // namespace telvora::scte35
