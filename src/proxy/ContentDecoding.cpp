/*
 * Maps HTTP content-coding names to ContentCoding values, decides whether a client's
 * Accept-Encoding takes a coding, and decodes gzip, deflate and, where built, brotli bodies.
 * decode() routes each piece by coding to inflateSome() or brotliSome(), which count produced_
 * against the limit and set finished_ at the stream's end. A failure sets failed_ and is never
 * cleared. decodeContent() runs one decoder over a whole body and adds the partial and limit
 * rules.
 */
#include "proxy/ContentDecoding.hpp"

#include "base/Caseless.hpp"
#include "base/Trim.hpp"

#include <zlib.h>

#ifdef TELVORA_HAVE_BROTLI
#include <brotli/decode.h>
#endif

#include <array>
#include <cstdint>
#include <cstdlib>

namespace telvora {
namespace {

// A chunk is appended before the limit is checked, so a decode that fails for size can leave up to
// one chunk more than the limit in out.
constexpr std::size_t kChunk = 16 << 10;

}  // namespace

std::string_view acceptedCodings() {
#ifdef TELVORA_HAVE_BROTLI
  return "gzip, deflate, br";
#else
  return "gzip, deflate";
#endif
}

ContentCoding contentCoding(std::optional<std::string_view> contentEncoding) {
  if (!contentEncoding) return ContentCoding::identity;
  const std::string_view coding = trimSpace(*contentEncoding);
  // The whole trimmed value is compared, so a list such as "gzip, br" matches nothing here and
  // ends as other.
  if (coding.empty() || equalsIgnoringCase(coding, "identity")) return ContentCoding::identity;
  if (equalsIgnoringCase(coding, "gzip") || equalsIgnoringCase(coding, "x-gzip"))
    return ContentCoding::gzip;
  if (equalsIgnoringCase(coding, "deflate")) return ContentCoding::deflate;
#ifdef TELVORA_HAVE_BROTLI
  if (equalsIgnoringCase(coding, "br")) return ContentCoding::brotli;
#endif
  return ContentCoding::other;
}

// Keeps the verdict of the last entry naming the coding and of the last "*" entry; a named entry
// beats "*", and with neither the answer is false. Example: "gzip;q=0, *" for gzip gives false
// despite the wildcard.
bool accepts(std::optional<std::string_view> acceptEncoding, std::string_view coding) {
  coding = trimSpace(coding);
  if (coding.empty() || equalsIgnoringCase(coding, "identity")) return true;
  if (!acceptEncoding) return false;
  std::optional<bool> named;
  std::optional<bool> any;
  std::string_view list = *acceptEncoding;
  while (!list.empty()) {
    const std::size_t comma = list.find(',');
    const std::string_view item = list.substr(0, comma);
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    const std::size_t semicolon = item.find(';');
    const std::string_view name = trimSpace(item.substr(0, semicolon));
    bool wanted = true;
    if (semicolon != std::string_view::npos) {
      std::string_view parameter = trimSpace(item.substr(semicolon + 1));
      // Only a parameter right after the first semicolon is read; an unparsable q reads as 0,
      // which means refused.
      if (parameter.starts_with("q=") || parameter.starts_with("Q=")) {
        parameter.remove_prefix(2);
        wanted = std::strtod(std::string(parameter).c_str(), nullptr) > 0;
      }
    }
    const bool sameAsGzip =
        equalsIgnoringCase(coding, "x-gzip") && equalsIgnoringCase(name, "gzip");
    if (equalsIgnoringCase(name, coding) || sameAsGzip) named = wanted;
    if (name == "*") any = wanted;
  }
  return named.value_or(any.value_or(false));
}

struct ContentDecoder::Zlib {
  z_stream stream{};
  bool ready = false;
  ~Zlib() {
    if (ready) inflateEnd(&stream);
  }
  // An earlier stream is ended first, so restarting raw reuses the z_stream cleanly; a failed init
  // leaves ready false, and the destructor then skips inflateEnd.
  bool start(int windowBits) {
    if (ready) inflateEnd(&stream);
    stream = z_stream{};
    ready = inflateInit2(&stream, windowBits) == Z_OK;
    return ready;
  }
};

#ifdef TELVORA_HAVE_BROTLI
struct ContentDecoder::Brotli {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  ~Brotli() {
    if (state) BrotliDecoderDestroyInstance(state);
  }
};
#else
struct ContentDecoder::Brotli {};
#endif

ContentDecoder::ContentDecoder(ContentCoding coding, std::size_t limit)
    : coding_(coding), limit_(limit) {
  switch (coding_) {
    case ContentCoding::gzip:
    case ContentCoding::deflate:
      // 15 + 32: a zlib or a gzip stream, told by its header.
      zlib_ = std::make_unique<Zlib>();
      failed_ = !zlib_->start(15 + 32);
      break;
    case ContentCoding::brotli:
      brotli_ = std::make_unique<Brotli>();
#ifdef TELVORA_HAVE_BROTLI
      failed_ = !brotli_->state;
#else
      failed_ = true;
#endif
      break;
    case ContentCoding::identity:
      break;
    case ContentCoding::other:
      failed_ = true;
      break;
  }
}

ContentDecoder::~ContentDecoder() = default;

bool ContentDecoder::decode(std::string_view in, std::string& out) {
  if (failed_) return false;
  if (in.empty()) return true;
  if (finished_) {
    failed_ = true;  // bytes after the body's end
    return false;
  }
  switch (coding_) {
    case ContentCoding::identity:
      produced_ += in.size();
      out.append(in);
      failed_ = produced_ > limit_;
      break;
    case ContentCoding::gzip:
    case ContentCoding::deflate:
      failed_ = !inflateSome(in, out);
      break;
    case ContentCoding::brotli:
      failed_ = !brotliSome(in, out);
      break;
    case ContentCoding::other:
      failed_ = true;
      break;
  }
  return !failed_;
}

bool ContentDecoder::inflateSome(std::string_view in, std::string& out) {
  // "deflate" should be a zlib stream, but some servers send raw deflate:
  // until the first bytes decode, the input is kept to start again raw.
  const bool undecided = coding_ == ContentCoding::deflate && !triedRaw_ && produced_ == 0;
  if (undecided) seen_.append(in);
  z_stream& stream = zlib_->stream;
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  stream.avail_in = static_cast<uInt>(in.size());
  std::array<char, kChunk> chunk{};
  // With input used up it keeps calling inflate until no output comes, so a full chunk never
  // leaves decoded bytes waiting inside zlib.
  while (stream.avail_in > 0 || !finished_) {
    stream.next_out = reinterpret_cast<Bytef*>(chunk.data());
    stream.avail_out = static_cast<uInt>(chunk.size());
    const int result = inflate(&stream, Z_NO_FLUSH);
    const std::size_t made = chunk.size() - stream.avail_out;
    produced_ += made;
    out.append(chunk.data(), made);
    if (produced_ > limit_) return false;
    if (result == Z_STREAM_END) {
      finished_ = true;
      seen_.clear();
      // Leftover input after a gzip member starts the next member after a reset; leftover bytes
      // after a deflate stream fail.
      if (stream.avail_in == 0) return true;
      // Another gzip member follows.
      if (coding_ != ContentCoding::gzip || inflateReset(&stream) != Z_OK) return false;
      finished_ = false;
      continue;
    }
    if (result == Z_DATA_ERROR && undecided) {
      triedRaw_ = true;
      std::string again = std::move(seen_);
      seen_.clear();
      // triedRaw_ is set first, so the recursive call is not undecided and cannot fall back again;
      // it re-feeds all input seen, this piece included.
      return zlib_->start(-15) && inflateSome(again, out);
    }
    if (result == Z_BUF_ERROR || (result == Z_OK && stream.avail_in == 0 && made == 0))
      return true;  // wants more input
    if (result != Z_OK) return false;
  }
  return true;
}

bool ContentDecoder::brotliSome([[maybe_unused]] std::string_view in,
                                [[maybe_unused]] std::string& out) {
#ifdef TELVORA_HAVE_BROTLI
  const auto* next = reinterpret_cast<const std::uint8_t*>(in.data());
  std::size_t available = in.size();
  std::array<std::uint8_t, kChunk> chunk{};
  for (;;) {
    std::uint8_t* into = chunk.data();
    std::size_t room = chunk.size();
    const BrotliDecoderResult result =
        BrotliDecoderDecompressStream(brotli_->state, &available, &next, &room, &into, nullptr);
    const std::size_t made = chunk.size() - room;
    produced_ += made;
    out.append(reinterpret_cast<const char*>(chunk.data()), made);
    if (produced_ > limit_) return false;
    switch (result) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        finished_ = true;
        return available == 0;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
        return true;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        continue;
      case BROTLI_DECODER_RESULT_ERROR:
        return false;
    }
  }
#else
  return false;
#endif
}

// Example with partial and limit 65536: a body decoding to 100000 bytes fails for size and is cut
// to its first 65536 bytes; without partial it is nullopt.
std::optional<std::string> decodeContent(ContentCoding coding, std::string_view body,
                                         std::size_t limit, bool partial) {
  ContentDecoder decoder(coding, limit);
  std::string out;
  if (!decoder.decode(body, out)) {
    if (!partial || !decoder.overLimit()) return std::nullopt;
    out.resize(limit);
    return out;
  }
  // A coded body whose stream never reached its end counts as cut short; identity has no end
  // marker, so it passes.
  if (!partial && coding != ContentCoding::identity && !decoder.finished()) return std::nullopt;
  return out;
}

}  // namespace telvora
