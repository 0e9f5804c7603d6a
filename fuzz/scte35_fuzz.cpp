// Arbitrary input through the SCTE-35 reader three ways: as text (hex or
// base64), as the bytes of a section, and as a section sealed with a valid
// table id, length and CRC-32, so mutations reach the commands and
// descriptors instead of stopping at the CRC check. Whatever is read must
// hold times and durations a schedule can use.
#include "playlist/SpliceInfo.hpp"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace {

using namespace telvora::scte35;

void check(const ReadResult& result) {
  if (!result) {
    if (result.detail().empty()) std::abort();
    return;
  }
  const SpliceInfo& info = result.value();
  auto usable = [](std::optional<double> seconds) {
    if (seconds && (!std::isfinite(*seconds) || *seconds < 0)) std::abort();
  };
  usable(info.signalTime);
  if (info.insert) {
    usable(info.insert->spliceTime);
    usable(info.insert->breakDuration);
  }
  for (const SegmentationDescriptor& descriptor : info.segmentation)
    usable(descriptor.duration);
  const BreakSignal signal = breakSignal(info);
  usable(signal.duration);
  if (signal.kind == BreakSignal::Kind::none && signal.duration) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  check(read(std::string_view(reinterpret_cast<const char*>(data), size)));
  check(parse({data, size}));
  if (size >= 7 && size <= 4096) {
    std::vector<std::uint8_t> sealed(data, data + size);
    sealed[0] = 0xFC;
    sealed[1] = static_cast<std::uint8_t>((sealed[1] & 0xF0) | ((size - 3) >> 8));
    sealed[2] = static_cast<std::uint8_t>(size - 3);
    const std::uint32_t crc = crc32({sealed.data(), size - 4});
    for (int i = 0; i < 4; ++i)
      sealed[size - 4 + i] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
    if (crc32(sealed) != 0) std::abort();  // a sealed section checks out
    check(parse(sealed));
  }
  return 0;
}
