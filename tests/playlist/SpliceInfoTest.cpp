/*
 * Tests the SCTE-35 reader on splice_info sections built here from raw bits, not from the reader's
 * own types. SectionWriter packs fields, section() wraps a command and descriptor loop with their
 * lengths and a CRC from bitwiseCrc, and spliceInsert, timeSignal and segmentation build the
 * bodies. hex and base64 give the text forms scte35::read takes, while parse takes bytes directly.
 * Times are written in ticks and expected in seconds, so 900000 ticks read as 10 s.
 */
#include "playlist/SpliceInfo.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace telvora::scte35 {
namespace {

// Writes sections bit by bit, and seals them with a CRC computed bit by bit
// here (not with the reader's table), so each side checks the other.
class SectionWriter {
 public:
  // Appends the low `count` bits of value, most significant first; used_ counts bits, and a zero
  // byte is added at each byte boundary. Example: bits(0xFC,8).bits(0,1).bits(0,1).bits(3,2) gives
  // 0xFC, then 0x30 with four bits still free.
  SectionWriter& bits(std::uint64_t value, unsigned count) {
    for (unsigned i = count; i-- > 0;) {
      if (used_ % 8 == 0) bytes_.push_back(0);
      if ((value >> i) & 1u) bytes_.back() |= static_cast<std::uint8_t>(0x80u >> (used_ % 8));
      ++used_;
    }
    return *this;
  }
  // A trailing partial byte would keep zeros in its unwritten bits, though each builder below
  // writes whole bytes.
  std::vector<std::uint8_t> bytes() const { return bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
  std::size_t used_ = 0;
};

// CRC-32 on polynomial 0x04C11DB7, most significant bit first from an all-ones start, with no
// reflection or final inversion.
std::uint32_t bitwiseCrc(const std::vector<std::uint8_t>& bytes) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (const std::uint8_t byte : bytes) {
    for (int bit = 7; bit >= 0; --bit) {
      // The bit leaving the register is compared with the next input bit; when they differ the
      // polynomial is folded in after the shift.
      const bool top = ((crc >> 31) & 1u) != (((byte >> bit) & 1u) != 0);
      crc <<= 1;
      if (top) crc ^= 0x04C11DB7u;
    }
  }
  return crc;
}

// A whole section around `command` (of `type`) and `descriptors`.
std::vector<std::uint8_t> section(std::uint8_t type, const std::vector<std::uint8_t>& command,
                                  const std::vector<std::uint8_t>& descriptors,
                                  std::uint64_t ptsAdjustment = 0) {
  // section_length counts bytes after its own field: 11 for the rest of the header through the
  // command type, the command, 2 for the loop length, the descriptors and 4 for the CRC; an empty
  // splice_null gives 17.
  const std::size_t length = 11 + command.size() + 2 + descriptors.size() + 4;
  SectionWriter writer;
  writer.bits(0xFC, 8).bits(0, 1).bits(0, 1).bits(3, 2).bits(length, 12);
  writer.bits(0, 8).bits(0, 1).bits(0, 6).bits(ptsAdjustment, 33).bits(0, 8);
  // Byte 12 ends up holding the low 8 bits of the 12-bit command length, which the
  // malformed-message test edits.
  writer.bits(0xFFF, 12).bits(command.size(), 12).bits(type, 8);
  std::vector<std::uint8_t> bytes = writer.bytes();
  bytes.insert(bytes.end(), command.begin(), command.end());
  bytes.push_back(static_cast<std::uint8_t>(descriptors.size() >> 8));
  bytes.push_back(static_cast<std::uint8_t>(descriptors.size()));
  bytes.insert(bytes.end(), descriptors.begin(), descriptors.end());
  const std::uint32_t crc = bitwiseCrc(bytes);
  for (int shift = 24; shift >= 0; shift -= 8)
    bytes.push_back(static_cast<std::uint8_t>(crc >> shift));
  return bytes;
}

std::vector<std::uint8_t> spliceInsert(bool out, std::optional<std::uint64_t> pts,
                                       std::optional<std::uint64_t> duration, bool cancel = false) {
  SectionWriter writer;
  // Event id 1234, the cancel bit and seven filler bits; a cancelled insert ends here.
  writer.bits(1234, 32).bits(cancel, 1).bits(0x7F, 7);
  if (!cancel) {
    // Out, the program-splice bit, whether a duration follows, and immediate exactly when no pts
    // is given, then four filler bits.
    writer.bits(out, 1).bits(1, 1).bits(duration.has_value(), 1).bits(!pts, 1).bits(0xF, 4);
    if (pts) writer.bits(1, 1).bits(0x3F, 6).bits(*pts, 33);
    // The leading 1 is the auto-return bit that autoReturn is expected to show.
    if (duration) writer.bits(1, 1).bits(0x3F, 6).bits(*duration, 33);
    writer.bits(7, 16).bits(1, 8).bits(2, 8);
  }
  return writer.bytes();
}

std::vector<std::uint8_t> timeSignal(std::optional<std::uint64_t> pts) {
  SectionWriter writer;
  // Five bytes with a time; one byte, time bit clear, without.
  if (pts) {
    writer.bits(1, 1).bits(0x3F, 6).bits(*pts, 33);
  } else {
    writer.bits(0, 1).bits(0x7F, 7);
  }
  return writer.bytes();
}

std::vector<std::uint8_t> segmentation(std::uint8_t type, std::optional<std::uint64_t> duration,
                                       bool cancel = false) {
  SectionWriter body;
  body.bits(0x43554549, 32).bits(99, 32).bits(cancel, 1).bits(0x7F, 7);
  if (!cancel) {
    // Program-segmentation bit, the duration flag, one more set bit and five filler bits; the
    // duration then takes 40 bits, so 5400000 ticks read as 60 s.
    body.bits(1, 1).bits(duration.has_value(), 1).bits(1, 1).bits(0x1F, 5);
    if (duration) body.bits(*duration, 40);
    body.bits(0x09, 8).bits(3, 8).bits('A', 8).bits('B', 8).bits('C', 8);  // a 3-byte UPID
    // The type decides start, end or none in breakSignal, as the rows for 0x30 to 0x37 and 0x10
    // show; then segment 1 of 1.
    body.bits(type, 8).bits(1, 8).bits(1, 8);
  }
  std::vector<std::uint8_t> descriptor = {0x02, 0};
  const std::vector<std::uint8_t> bytes = body.bytes();
  // One length byte is enough: the body is at most 23 bytes.
  descriptor[1] = static_cast<std::uint8_t>(bytes.size());
  descriptor.insert(descriptor.end(), bytes.begin(), bytes.end());
  return descriptor;
}

std::string hex(const std::vector<std::uint8_t>& bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string text;
  for (const std::uint8_t byte : bytes) {
    text.push_back(digits[byte >> 4]);
    text.push_back(digits[byte & 15]);
  }
  return text;
}

// Each full 3 bytes make 4 characters; a remainder of one byte makes two characters and ==, of two
// bytes three characters and =.
std::string base64(const std::vector<std::uint8_t>& bytes) {
  static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const std::uint32_t n = bytes[i] << 16 | bytes[i + 1] << 8 | bytes[i + 2];
    for (int shift = 18; shift >= 0; shift -= 6)
      text.push_back(alphabet[(n >> shift) & 63]);
  }
  if (i < bytes.size()) {
    const std::uint32_t n = bytes[i] << 16 | (i + 1 < bytes.size() ? bytes[i + 1] << 8 : 0);
    text.push_back(alphabet[(n >> 18) & 63]);
    text.push_back(alphabet[(n >> 12) & 63]);
    text.push_back(i + 1 < bytes.size() ? alphabet[(n >> 6) & 63] : '=');
    text.push_back('=');
  }
  return text;
}

TEST(SpliceInfoTest, ReadsBreakStartsAndEndsInEveryFormTheyCome) {
  using Kind = BreakSignal::Kind;
  struct Row {
    const char* name;
    std::vector<std::uint8_t> bytes;
    Kind kind;
    std::optional<double> duration;
  };
  const Row rows[] = {
      {"splice_insert out, 30 s, at a time", section(5, spliceInsert(true, 900000, 2700000), {}),
       Kind::start, 30.0},
      {"splice_insert out, immediate, no duration", section(5, spliceInsert(true, {}, {}), {}),
       Kind::start, std::nullopt},
      {"splice_insert back in", section(5, spliceInsert(false, 900000, {}), {}), Kind::end,
       std::nullopt},
      {"splice_insert cancelled", section(5, spliceInsert(true, {}, {}, true), {}), Kind::none,
       std::nullopt},
      {"time_signal, provider placement opportunity start, 60 s",
       section(6, timeSignal(1000), segmentation(0x34, 5400000)), Kind::start, 60.0},
      {"time_signal, distributor placement opportunity start",
       section(6, timeSignal(1000), segmentation(0x36, 900000)), Kind::start, 10.0},
      {"time_signal, provider advertisement start",
       section(6, timeSignal({}), segmentation(0x30, {})), Kind::start, std::nullopt},
      {"time_signal, distributor advertisement start",
       section(6, timeSignal(1000), segmentation(0x32, 1350000)), Kind::start, 15.0},
      {"time_signal, provider placement opportunity end",
       section(6, timeSignal(1000), segmentation(0x35, {})), Kind::end, std::nullopt},
      {"time_signal, provider advertisement end",
       section(6, timeSignal(1000), segmentation(0x31, {})), Kind::end, std::nullopt},
      {"time_signal, distributor advertisement end",
       section(6, timeSignal(1000), segmentation(0x33, {})), Kind::end, std::nullopt},
      {"time_signal, distributor placement opportunity end",
       section(6, timeSignal(1000), segmentation(0x37, {})), Kind::end, std::nullopt},
      {"time_signal, program start (no break)",
       section(6, timeSignal(1000), segmentation(0x10, {})), Kind::none, std::nullopt},
      {"time_signal, cancelled descriptor",
       section(6, timeSignal(1000), segmentation(0x34, {}, true)), Kind::none, std::nullopt},
      {"splice_null", section(0, {}, {}), Kind::none, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row must read alike from bare hex, 0x-prefixed hex and base64.
    for (const std::string& text : {hex(row.bytes), "0x" + hex(row.bytes), base64(row.bytes)}) {
      const ReadResult read = scte35::read(text);
      ASSERT_TRUE(read) << read.detail() << " " << text;
      const BreakSignal signal = breakSignal(read.value());
      EXPECT_EQ(signal.kind, row.kind);
      EXPECT_EQ(signal.duration, row.duration);
    }
  }
}

TEST(SpliceInfoTest, ReadsTheFieldsAStreamEngineerChecks) {
  const ReadResult insert =
      parse(section(5, spliceInsert(true, 900000, 2700000), {}, /*ptsAdjustment=*/90000));
  ASSERT_TRUE(insert) << insert.detail();
  const SpliceInsert& fields = *insert.value().insert;
  EXPECT_EQ(fields.eventId, 1234u);
  EXPECT_TRUE(fields.outOfNetwork);
  EXPECT_TRUE(fields.autoReturn);
  EXPECT_EQ(fields.spliceTime, 11.0);  // 10 s plus the 1 s adjustment
  EXPECT_EQ(fields.uniqueProgramId, 7);
  EXPECT_EQ(fields.availsExpected, 2);
  EXPECT_EQ(insert.value().ptsAdjustment, 1.0);

  const ReadResult signal = parse(section(6, timeSignal(180000), segmentation(0x34, 5400000)));
  ASSERT_TRUE(signal) << signal.detail();
  // The 180000 ticks written by timeSignal read as 2.0 s.
  EXPECT_EQ(signal.value().signalTime, 2.0);
  ASSERT_EQ(signal.value().segmentation.size(), 1u);
  EXPECT_EQ(signal.value().segmentation[0].typeId, 0x34);
  EXPECT_EQ(signal.value().segmentation[0].upid, "ABC");
  EXPECT_EQ(signal.value().segmentation[0].eventId, 99u);
}

TEST(SpliceInfoTest, ReadsThePublishedSampleMessages) {
  // Sample messages as published with the message format, in base64.
  const ReadResult opportunityStart =
      scte35::read("/DA0AAAAAAAA///wBQb+cr0AUAAeAhxDVUVJSAAAjn/PAAGlmbAICAAAAAAsoKGKNAIAmsnRfg==");
  ASSERT_TRUE(opportunityStart) << opportunityStart.detail();
  EXPECT_EQ(opportunityStart.value().commandType, 0x06);
  // Tick counts over kTicksPerSecond need not be exact in binary, hence the 1e-9 tolerance.
  EXPECT_NEAR(*opportunityStart.value().signalTime, 1924989008 / kTicksPerSecond, 1e-9);
  ASSERT_EQ(opportunityStart.value().segmentation.size(), 1u);
  EXPECT_EQ(opportunityStart.value().segmentation[0].eventId, 0x4800008Eu);
  EXPECT_EQ(opportunityStart.value().segmentation[0].typeId, 0x34);
  EXPECT_EQ(opportunityStart.value().segmentation[0].duration, 307.0);
  EXPECT_EQ(breakSignal(opportunityStart.value()).kind, BreakSignal::Kind::start);

  const ReadResult insert =
      scte35::read("/DAvAAAAAAAA///wFAVIAACPf+/+c2nALv4AUsz1AAAAAAAKAAhDVUVJAAABNWLbowo=");
  ASSERT_TRUE(insert) << insert.detail();
  const SpliceInsert& fields = *insert.value().insert;
  EXPECT_EQ(fields.eventId, 0x4800008Fu);
  EXPECT_TRUE(fields.outOfNetwork);
  EXPECT_TRUE(fields.autoReturn);
  EXPECT_NEAR(*fields.spliceTime, 1936310318 / kTicksPerSecond, 1e-9);
  EXPECT_NEAR(*fields.breakDuration, 5426421 / kTicksPerSecond, 1e-9);
  EXPECT_EQ(breakSignal(insert.value()).kind, BreakSignal::Kind::start);

  const ReadResult opportunityEnd =
      scte35::read("/DAvAAAAAAAA///wBQb+dGKQoAAZAhdDVUVJSAAAjn+fCAgAAAAALKChijUCAKnMZ1g=");
  ASSERT_TRUE(opportunityEnd) << opportunityEnd.detail();
  EXPECT_EQ(breakSignal(opportunityEnd.value()).kind, BreakSignal::Kind::end);
}

TEST(SpliceInfoTest, MalformedMessagesAreErrorsWithTheirReason) {
  const std::vector<std::uint8_t> good = section(6, timeSignal(1000), segmentation(0x34, 5400000));
  std::vector<std::uint8_t> badCrc = good;
  // One flipped bit in the body leaves lengths and table id intact, so only the CRC fails.
  badCrc[20] ^= 0x01;
  std::vector<std::uint8_t> wrongTable = good;
  // This also breaks the CRC, yet wrongTableId is expected, so the table id must be judged first.
  wrongTable[0] = 0xFD;
  // Dropping five bytes removes the CRC and one descriptor byte, leaving fewer bytes than
  // section_length declares.
  const std::vector<std::uint8_t> truncated(good.begin(), good.end() - 5);
  // The command's declared length disagrees with the command.
  std::vector<std::uint8_t> wrongCommandLength = section(6, timeSignal(1000), {});
  // Adding 1 to the low length byte claims one byte more than the command has; the CRC is then
  // recomputed so the length is the only fault.
  wrongCommandLength[12] += 1;
  const std::uint32_t crc = bitwiseCrc({wrongCommandLength.begin(), wrongCommandLength.end() - 4});
  for (int i = 0; i < 4; ++i)
    wrongCommandLength[wrongCommandLength.size() - 4 + i] =
        static_cast<std::uint8_t>(crc >> (24 - 8 * i));

  struct Row {
    const char* name;
    std::string text;
    ReadError error;
  };
  const Row rows[] = {
      {"bad CRC", hex(badCrc), ReadError::badCrc},
      {"wrong table id", hex(wrongTable), ReadError::wrongTableId},
      {"truncated", hex(truncated), ReadError::truncated},
      {"command length", hex(wrongCommandLength), ReadError::badLength},
      {"not a message", "hello, world!", ReadError::notHexOrBase64},
      {"empty", "", ReadError::notHexOrBase64},
      {"odd hex", "0xFC3", ReadError::notHexOrBase64},
  };
  for (const Row& row : rows) {
    const ReadResult read = scte35::read(row.text);
    ASSERT_FALSE(read) << row.name;
    EXPECT_EQ(read.error(), row.error) << row.name << ": " << read.detail();
    EXPECT_FALSE(read.detail().empty()) << row.name;
  }
}

}  // namespace
}  // namespace telvora::scte35
