/*
 * Decodes an SCTE-35 splice_info_section, given as hex or base64 text or as bytes, into a
 * SpliceInfo, and reduces that to a BreakSignal. read() strips the text's quotes and spaces, turns
 * it into bytes and hands them to parse(). parse() checks the table id, section_length and CRC
 * before a BitReader walks the header, the splice command and the descriptor loop in order.
 * BitReader only raises an overrun flag, so parse() checks that flag after each block of reads.
 * breakSignal() takes a splice_insert first; otherwise it reads the segmentation descriptors of a
 * time_signal.
 */
#include "playlist/SpliceInfo.hpp"

#include <array>

namespace telvora::scte35 {
namespace {

constexpr std::uint8_t kTableId = 0xFC;
constexpr std::uint8_t kSegmentationDescriptorTag = 0x02;
constexpr std::uint32_t kCueIdentifier = 0x43554549;  // "CUEI"
// table_id to splice_command_type, and the least descriptor_loop_length
// and CRC after a command.
constexpr std::size_t kHeaderBytes = 14;
// Two bytes of descriptor_loop_length plus the four CRC bytes; with the 14 header bytes, any
// section under 20 bytes is refused as badLength.
constexpr std::size_t kTrailerBytes = 6;

using Failure = ReadResult;

Failure fail(ReadError error, std::string detail) {
  return Failure::failure(error, std::move(detail));
}

// Reads big-endian bit fields; reading past the end sets `overrun` and
// gives zeros, so callers check once after a block of reads.
class BitReader {
 public:
  explicit BitReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  // Reads `count` bits, most significant first, across byte boundaries. For example, on bytes
  // {0xA0}, bits(3) reads 1, 0, 1 and gives 5. On overrun the bits already gathered are dropped
  // and 0 comes back.
  std::uint64_t bits(unsigned count) {
    std::uint64_t value = 0;
    for (unsigned i = 0; i < count; ++i) {
      const std::size_t byte = position_ / 8;
      if (byte >= bytes_.size()) {
        overrun_ = true;
        return 0;
      }
      const unsigned bit = 7 - position_ % 8;
      value = (value << 1) | ((bytes_[byte] >> bit) & 1u);
      ++position_;
    }
    return value;
  }
  bool flag() { return bits(1) != 0; }
  // May move the position past the end, after which bytePosition() can exceed the span's size and
  // every later bits() call overruns.
  void skipBytes(std::size_t count) {
    position_ += count * 8;
    if (position_ > bytes_.size() * 8) overrun_ = true;
  }
  std::size_t bytePosition() const { return position_ / 8; }
  bool overrun() const { return overrun_; }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t position_ = 0;
  bool overrun_ = false;
};

// Entry i is i placed in the top byte and then divided through eight shift steps by the
// polynomial, most significant bit first, as crc32 below consumes one byte per lookup.
constexpr std::array<std::uint32_t, 256> makeCrcTable() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t value = i << 24;
    for (int bit = 0; bit < 8; ++bit)
      value = (value & 0x80000000u) ? (value << 1) ^ 0x04C11DB7u : value << 1;
    table[i] = value;
  }
  return table;
}
constexpr std::array<std::uint32_t, 256> kCrcTable = makeCrcTable();

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Takes both the standard and the URL-safe alphabet, so '+' and '-' both give 62, and '/' and '_'
// both give 63.
int base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+' || c == '-') return 62;
  if (c == '/' || c == '_') return 63;
  return -1;
}

// Odd lengths and any non-hex character give nullopt; empty text gives an empty vector, which
// read() then refuses.
std::optional<std::vector<std::uint8_t>> fromHex(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  std::vector<std::uint8_t> bytes;
  bytes.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int high = hexValue(text[i]);
    const int low = hexValue(text[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes.push_back(static_cast<std::uint8_t>(high << 4 | low));
  }
  return bytes;
}

// Any number of trailing '=' is dropped. A length of 1 mod 4 cannot hold a whole byte, and
// leftover bits under 8 are discarded. For example, "TWE" gathers 18 bits and yields 2 bytes.
std::optional<std::vector<std::uint8_t>> fromBase64(std::string_view text) {
  while (!text.empty() && text.back() == '=')
    text.remove_suffix(1);
  if (text.size() % 4 == 1) return std::nullopt;
  std::vector<std::uint8_t> bytes;
  bytes.reserve(text.size() * 3 / 4);
  std::uint32_t buffer = 0;
  int held = 0;
  for (const char c : text) {
    const int value = base64Value(c);
    if (value < 0) return std::nullopt;
    buffer = buffer << 6 | static_cast<std::uint32_t>(value);
    held += 6;
    if (held >= 8) {
      held -= 8;
      bytes.push_back(static_cast<std::uint8_t>(buffer >> held));
    }
  }
  return bytes;
}

// A splice_time(): the time in seconds with the adjustment applied, or
// nullopt when no time is specified (immediate).
std::optional<double> spliceTime(BitReader& reader, std::uint64_t adjustment) {
  // A set time_specified_flag is followed by 6 reserved bits and a 33-bit PTS; an unset one by 7
  // reserved bits. The sum wraps modulo 2^33, so a PTS of 2^33-10 with an adjustment of 20 gives
  // 10 ticks.
  if (!reader.flag()) {
    reader.bits(7);
    return std::nullopt;
  }
  reader.bits(6);
  const std::uint64_t pts = (reader.bits(33) + adjustment) & ((1ull << 33) - 1);
  return static_cast<double>(pts) / kTicksPerSecond;
}

// A cancelled insert returns after its reserved bits with every other field left at its default.
// In component mode each component's time is read to keep the reader aligned, but only the first
// becomes spliceTime. The loop stops on overrun so a zero-filled count cannot run on.
// breakDuration takes no pts_adjustment.
SpliceInsert readSpliceInsert(BitReader& reader, std::uint64_t adjustment) {
  SpliceInsert insert;
  insert.eventId = static_cast<std::uint32_t>(reader.bits(32));
  insert.cancelled = reader.flag();
  reader.bits(7);
  if (insert.cancelled) return insert;
  insert.outOfNetwork = reader.flag();
  const bool programSplice = reader.flag();
  const bool hasDuration = reader.flag();
  insert.immediate = reader.flag();
  reader.bits(4);
  if (programSplice && !insert.immediate) insert.spliceTime = spliceTime(reader, adjustment);
  if (!programSplice) {
    const auto components = reader.bits(8);
    for (std::uint64_t i = 0; i < components && !reader.overrun(); ++i) {
      reader.bits(8);
      if (!insert.immediate) {
        const auto time = spliceTime(reader, adjustment);
        if (!insert.spliceTime) insert.spliceTime = time;
      }
    }
  }
  if (hasDuration) {
    insert.autoReturn = reader.flag();
    reader.bits(6);
    insert.breakDuration = static_cast<double>(reader.bits(33)) / kTicksPerSecond;
  }
  insert.uniqueProgramId = static_cast<std::uint16_t>(reader.bits(16));
  insert.availNum = static_cast<std::uint8_t>(reader.bits(8));
  insert.availsExpected = static_cast<std::uint8_t>(reader.bits(8));
  return insert;
}

// A segmentation_descriptor's fields after its identifier; false when it
// runs past `end` (its own length).
bool readSegmentation(BitReader& reader, std::size_t end, SegmentationDescriptor& out) {
  // The 6-byte component entries are skipped, not kept. upid_length is checked against `end`
  // before any upid byte is read, so a long upid cannot reach into the next descriptor.
  out.eventId = static_cast<std::uint32_t>(reader.bits(32));
  out.cancelled = reader.flag();
  reader.bits(7);
  if (!out.cancelled) {
    const bool programSegmentation = reader.flag();
    const bool hasDuration = reader.flag();
    reader.bits(6);  // delivery restrictions
    if (!programSegmentation) {
      const auto components = reader.bits(8);
      reader.skipBytes(static_cast<std::size_t>(components) * 6);
    }
    if (hasDuration) out.duration = static_cast<double>(reader.bits(40)) / kTicksPerSecond;
    out.upidType = static_cast<std::uint8_t>(reader.bits(8));
    const auto upidLength = static_cast<std::size_t>(reader.bits(8));
    if (reader.overrun() || reader.bytePosition() + upidLength > end) return false;
    out.upid.reserve(upidLength);
    for (std::size_t i = 0; i < upidLength; ++i)
      out.upid.push_back(static_cast<char>(reader.bits(8)));
    out.typeId = static_cast<std::uint8_t>(reader.bits(8));
    out.segmentNum = static_cast<std::uint8_t>(reader.bits(8));
    out.segmentsExpected = static_cast<std::uint8_t>(reader.bits(8));
    // Sub-segment numbers may follow; the descriptor's length covers them.
  }
  // Ending before `end` is allowed, since the caller skips what is left.
  return !reader.overrun() && reader.bytePosition() <= end;
}

bool isBreakStart(std::uint8_t type) {
  return type == 0x30 || type == 0x32 || type == 0x34 || type == 0x36;
}
bool isBreakEnd(std::uint8_t type) {
  return type == 0x31 || type == 0x33 || type == 0x35 || type == 0x37;
}

}  // namespace

std::string_view toString(ReadError error) {
  switch (error) {
    case ReadError::notHexOrBase64:
      return "notHexOrBase64";
    case ReadError::wrongTableId:
      return "wrongTableId";
    case ReadError::truncated:
      return "truncated";
    case ReadError::badLength:
      return "badLength";
    case ReadError::badCrc:
      return "badCrc";
    case ReadError::encrypted:
      return "encrypted";
  }
  return "?";
}

// Starts from all ones, goes most significant bit first and applies no final XOR. These choices
// let parse() test a section with its stored CRC by checking for zero.
std::uint32_t crc32(std::span<const std::uint8_t> bytes) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (const std::uint8_t byte : bytes)
    crc = (crc << 8) ^ kCrcTable[((crc >> 24) ^ byte) & 0xFFu];
  return crc;
}

// Strips spaces and double quotes at both ends, as found around attribute values. Text that starts
// with "FC" but fails as hex is still tried as base64, and so is text after "0x" that fails as
// hex.
ReadResult read(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '"'))
    text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '"'))
    text.remove_suffix(1);
  std::optional<std::vector<std::uint8_t>> bytes;
  if (text.starts_with("0x") || text.starts_with("0X")) {
    bytes = fromHex(text.substr(2));
  } else if (text.starts_with("FC") || text.starts_with("fc")) {
    // Hex of a section; base64 of one starts with "/".
    bytes = fromHex(text);
  }
  if (!bytes) bytes = fromBase64(text);
  if (!bytes || bytes->empty()) return fail(ReadError::notHexOrBase64, "neither hex nor base64");
  return parse(*bytes);
}

ReadResult parse(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return fail(ReadError::truncated, "no bytes");
  if (bytes[0] != kTableId)
    return fail(ReadError::wrongTableId, "table_id " + std::to_string(bytes[0]) + ", not 252");
  if (bytes.size() < 3) return fail(ReadError::truncated, "no section_length");
  // section_length is the low 4 bits of byte 1 and all of byte 2. For example, 0x30 and 0x25 give
  // 37, so the section is 40 bytes. Any bytes after it are ignored.
  const std::size_t sectionLength = (static_cast<std::size_t>(bytes[1] & 0x0F) << 8) | bytes[2];
  if (3 + sectionLength > bytes.size())
    return fail(ReadError::truncated, "section_length " + std::to_string(sectionLength) +
                                          " runs past the " + std::to_string(bytes.size()) +
                                          " bytes there are");
  const std::span<const std::uint8_t> section = bytes.first(3 + sectionLength);
  if (section.size() < kHeaderBytes + kTrailerBytes)
    return fail(ReadError::badLength, "a section shorter than its fixed fields");
  // Run over the whole section, its CRC included, the CRC comes out zero.
  if (crc32(section) != 0) return fail(ReadError::badCrc, "CRC-32 does not match");

  // The CRC bytes are left out, so reading into them counts as an overrun.
  BitReader reader(section.first(section.size() - 4));
  reader.bits(8 + 1 + 1 + 2 + 12);  // table_id, flags, sap_type, section_length
  reader.bits(8);                   // protocol_version
  const bool encrypted = reader.flag();
  reader.bits(6);
  SpliceInfo info;
  const std::uint64_t adjustment = reader.bits(33);
  info.ptsAdjustment = static_cast<double>(adjustment) / kTicksPerSecond;
  // Nothing past pts_adjustment can be read in an encrypted section, so it fails here and the
  // partly filled info is dropped.
  if (encrypted) return fail(ReadError::encrypted, "an encrypted section");
  reader.bits(8);  // cw_index
  info.tier = static_cast<std::uint16_t>(reader.bits(12));
  const std::size_t commandLength = static_cast<std::size_t>(reader.bits(12));
  info.commandType = static_cast<std::uint8_t>(reader.bits(8));
  const std::size_t commandStart = reader.bytePosition();
  // splice_null and bandwidth_reservation have no body. Unknown command types are skipped by their
  // declared length.
  switch (static_cast<CommandType>(info.commandType)) {
    case CommandType::spliceInsert:
      info.insert = readSpliceInsert(reader, adjustment);
      break;
    case CommandType::timeSignal:
      info.signalTime = spliceTime(reader, adjustment);
      info.signalImmediate = !info.signalTime;
      break;
    case CommandType::spliceNull:
    case CommandType::bandwidthReservation:
      break;
    default:
      // Lengths of 0xFFF (unknown, in old encoders) cannot be skipped.
      if (commandLength == 0xFFF)
        return fail(ReadError::badLength, "a command of unknown length that cannot be read");
      reader.skipBytes(commandLength);
      break;
  }
  if (reader.overrun())
    return fail(ReadError::truncated, "the splice command runs past the section");
  // A known command read with a declared length of 0xFFF skips this check, since that length tells
  // nothing.
  if (commandLength != 0xFFF && reader.bytePosition() != commandStart + commandLength)
    return fail(ReadError::badLength, "splice_command_length " + std::to_string(commandLength) +
                                          " does not match the command read");

  // The loop must end before the CRC, which the reader cannot see.
  const std::size_t loopLength = static_cast<std::size_t>(reader.bits(16));
  const std::size_t loopEnd = reader.bytePosition() + loopLength;
  if (reader.overrun() || loopEnd > section.size() - 4)
    return fail(ReadError::truncated, "descriptor_loop_length runs past the section");
  // Each descriptor needs at least its tag and length bytes, so one trailing byte in the loop is
  // left unread.
  while (reader.bytePosition() + 2 <= loopEnd) {
    const auto tag = static_cast<std::uint8_t>(reader.bits(8));
    const std::size_t length = static_cast<std::size_t>(reader.bits(8));
    const std::size_t start = reader.bytePosition();
    const std::size_t end = start + length;
    if (end > loopEnd) return fail(ReadError::truncated, "a descriptor runs past its loop");
    // Only segmentation descriptors whose first 4 bytes are the CUEI identifier are decoded. Those
    // 4 bytes are consumed even when they do not match, and the skip below makes up for that.
    if (tag == kSegmentationDescriptorTag && length >= 4 && reader.bits(32) == kCueIdentifier) {
      SegmentationDescriptor descriptor;
      if (!readSegmentation(reader, end, descriptor))
        return fail(ReadError::truncated, "a segmentation_descriptor runs past its length");
      info.segmentation.push_back(std::move(descriptor));
    }
    // Moves to the descriptor's declared end whether the descriptor was decoded, partly read or
    // skipped; the reader never stands past `end` at this point.
    reader.skipBytes(end - reader.bytePosition());
  }
  return ReadResult::success(std::move(info));
}

// A splice_insert decides alone: cancelled gives the default signal, out-of-network gives a start
// with its duration, and anything else gives an end. For a time_signal, the first non-cancelled
// descriptor whose type is in the start or end set decides.
BreakSignal breakSignal(const SpliceInfo& info) {
  if (info.insert) {
    if (info.insert->cancelled) return {};
    if (!info.insert->outOfNetwork) return {BreakSignal::Kind::end, std::nullopt};
    return {BreakSignal::Kind::start, info.insert->breakDuration};
  }
  if (info.commandType == static_cast<std::uint8_t>(CommandType::timeSignal)) {
    for (const SegmentationDescriptor& descriptor : info.segmentation) {
      if (descriptor.cancelled) continue;
      if (isBreakStart(descriptor.typeId)) return {BreakSignal::Kind::start, descriptor.duration};
      if (isBreakEnd(descriptor.typeId)) return {BreakSignal::Kind::end, std::nullopt};
    }
  }
  return {};
}

}  // namespace telvora::scte35
