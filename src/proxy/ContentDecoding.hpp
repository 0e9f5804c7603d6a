#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace telvora {

// The content codings the proxy decodes: the playlists it reads, and any
// body coded in a way the player did not ask for. Everything else passes
// through coded, as it came.
enum class ContentCoding { identity, gzip, deflate, brotli, other };

// The Accept-Encoding the proxy sends upstream: the codings it can decode.
std::string_view acceptedCodings();

// The coding of a Content-Encoding value: none or "identity" is identity,
// "gzip"/"x-gzip", "deflate" and "br" (where built) their own; anything
// else, a list of codings included, is `other`.
ContentCoding contentCoding(std::optional<std::string_view> contentEncoding);

// Whether a client that sent `acceptEncoding` takes a body coded `coding`.
// A client that sent none is taken to want the body as it is: players
// rarely decode what they did not ask for.
bool accepts(std::optional<std::string_view> acceptEncoding, std::string_view coding);

// Decodes one body piece by piece.
class ContentDecoder {
 public:
  // `limit`: the most bytes the whole body may decode to.
  ContentDecoder(ContentCoding coding, std::size_t limit);
  ~ContentDecoder();
  ContentDecoder(const ContentDecoder&) = delete;
  ContentDecoder& operator=(const ContentDecoder&) = delete;

  // Appends what `in` decodes to to `out`; false once the body is not of
  // its coding, decodes past the limit, or goes on after its end.
  bool decode(std::string_view in, std::string& out);
  // The body's end has been decoded.
  bool finished() const { return finished_; }
  // The body decodes to more than the limit.
  bool overLimit() const { return produced_ > limit_; }

 private:
  struct Zlib;
  struct Brotli;
  bool inflateSome(std::string_view in, std::string& out);
  bool brotliSome(std::string_view in, std::string& out);

  ContentCoding coding_;
  std::size_t limit_;
  std::size_t produced_ = 0;
  bool finished_ = false;
  bool failed_ = false;
  bool triedRaw_ = false;  // deflate: fell back from a zlib stream to raw
  std::string seen_;       // deflate: the input so far, until it is known which
  std::unique_ptr<Zlib> zlib_;
  std::unique_ptr<Brotli> brotli_;
};

// `body` decoded whole; nullopt when it is not a valid body of that coding,
// or decodes to more than `limit` bytes. With `partial`, a body cut short
// gives what its bytes decode to so far, and one that decodes further the
// first `limit` bytes.
std::optional<std::string> decodeContent(ContentCoding coding, std::string_view body,
                                         std::size_t limit, bool partial = false);

}  // namespace telvora
