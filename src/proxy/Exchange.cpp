/*
 * Carries one player request from a libmicrohttpd connection to an upstream curl transfer and
 * back. Body bytes reach receive() through curl's write callback; while fetching, decide() sniffs
 * them, decoded when coded, and chooses either collecting the whole body, which finishCollecting()
 * turns into an answer through Request::collected, or streaming it through buffer_ to the player
 * via read(). serve() queues an answer or suspends the connection, and wake() resumes it when
 * data, an end or a failure arrives.
 */
#include "proxy/Exchange.hpp"

#include "base/Caseless.hpp"
#include "base/Trim.hpp"
#include "proxy/ContentDecoding.hpp"
#include "proxy/EventLoop.hpp"
#include "proxy/UpstreamTransfers.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

namespace telvora {
namespace {

constexpr std::size_t kUpstreamReadSize = 64 << 10;
// What a coded body's first bytes are decoded to, at most, to tell a
// playlist.
constexpr std::size_t kSniffedBytes = 64 << 10;

}  // namespace

Exchange::Exchange(Context& context, MHD_Connection* connection, Request request)
    : context_(context), connection_(connection), request_(std::move(request)) {
  TELVORA_DCHECK_IN_LOOP_THREAD(context_.loop);
}

Exchange::~Exchange() {
  TELVORA_DCHECK_IN_LOOP_THREAD(context_.loop);
  if (running_) context_.transfers.remove(easy_);
  context_.transfers.recycle(easy_);
  curl_slist_free_all(requestHeaders_);
}

bool Exchange::start(const HttpRequest& upstream) {
  TELVORA_DCHECK_IN_LOOP_THREAD(context_.loop);
  easy_ = context_.transfers.acquire();
  if (!easy_) return false;
  // The player's fields as they are; curl adds none of its own but Host
  // (an Accept the player did not send is taken out).
  bool accept = false;
  for (const auto& [name, value] : upstream.headers) {
    accept |= equalsIgnoringCase(name, "Accept");
    // "Name;" sends a field with an empty value; "Name:" would remove it.
    const std::string line = value.empty() ? name + ";" : name + ": " + value;
    requestHeaders_ = curl_slist_append(requestHeaders_, line.c_str());
  }
  if (!accept) requestHeaders_ = curl_slist_append(requestHeaders_, "Accept:");
  // curl gets a time-out for the connect phase only; overdue() measures the transfer as a whole.
  const long timeout = static_cast<long>(context_.limits.upstreamTimeout.count());
  curl_easy_setopt(easy_, CURLOPT_URL, upstream.url.c_str());
  curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "http,https");
  // A redirect goes to the player, which must resolve what follows against
  // the new URL; bodies come as the origin coded them.
  curl_easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, 0L);
  // Undecoded bytes let decide() sniff the body and let a player that accepts the coding receive
  // it coded.
  curl_easy_setopt(easy_, CURLOPT_HTTP_CONTENT_DECODING, 0L);
  curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy_, CURLOPT_CONNECTTIMEOUT_MS, timeout);
  curl_easy_setopt(easy_, CURLOPT_BUFFERSIZE, static_cast<long>(kUpstreamReadSize));
  if (upstream.method == HttpMethod::HEAD) curl_easy_setopt(easy_, CURLOPT_NOBODY, 1L);
  if (requestHeaders_) curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, requestHeaders_);
  curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &Exchange::onHeader);
  curl_easy_setopt(easy_, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &Exchange::onBody);
  curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this);
  // Running before add(): the transfer may be over before it returns.
  running_ = true;
  if (!context_.transfers.add(easy_, [this](CURLcode result) {
        running_ = false;
        finished(result);
      })) {
    running_ = false;
    return false;
  }
  return true;
}

std::size_t Exchange::onHeader(char* data, std::size_t size, std::size_t count, void* self) {
  auto* exchange = static_cast<Exchange*>(self);
  TELVORA_DCHECK_IN_LOOP_THREAD(exchange->context_.loop);
  const std::string_view line(data, size * count);
  // A new status line, such as the final one after an interim 1xx, drops the fields gathered so
  // far; lines without a colon, the blank end line included, are skipped.
  if (line.starts_with("HTTP/")) {
    exchange->upstreamHeaders_.clear();
  } else if (const std::size_t colon = line.find(':'); colon != std::string_view::npos) {
    exchange->upstreamHeaders_.emplace_back(std::string(trimSpace(line.substr(0, colon))),
                                            std::string(trimSpace(line.substr(colon + 1))));
  }
  // Returning the full size tells curl every byte was taken; any other count aborts the transfer.
  return size * count;
}

std::size_t Exchange::onBody(char* data, std::size_t size, std::size_t count, void* self) {
  return static_cast<Exchange*>(self)->receive(data, size * count);
}

std::size_t Exchange::receive(const char* data, std::size_t size) {
  TELVORA_DCHECK_IN_LOOP_THREAD(context_.loop);
  lastReceived_ = std::chrono::steady_clock::now();
  switch (stage_) {
    case Stage::fetching:
      // The first body piece comes after all header fields, so Content-Encoding is final here.
      if (buffer_.empty()) coding_ = contentCoding(upstreamHeader("Content-Encoding"));
      buffer_.append(data, size);
      // decide() may move stage_ to collecting or streaming, and later pieces then take those
      // branches.
      decide(false);
      return size;
    case Stage::collecting:
      // The cap is on coded bytes; returning a count other than size makes curl end the transfer
      // with a write error.
      if (buffer_.size() + size > Request::kMaxPlaylistBytes) {
        fail();
        return 0;  // ends the transfer
      }
      buffer_.append(data, size);
      return size;
    case Stage::streaming:
      // curl keeps a paused piece and delivers it again after CURLPAUSE_CONT in read(), so no
      // bytes are lost.
      if (buffered() >= context_.limits.streamBuffer) {
        paused_ = true;
        return CURL_WRITEFUNC_PAUSE;
      }
      // Read bytes are dropped when all are read or when they are at least half the buffer.
      // Example: 1000 bytes with readAt_ 600 keeps the last 400 at offset 0.
      if (readAt_ == buffer_.size()) {
        buffer_.clear();
        readAt_ = 0;
      } else if (readAt_ >= buffer_.size() / 2) {
        buffer_.erase(0, readAt_);
        readAt_ = 0;
      }
      if (decoder_) {
        if (!decoder_->decode(std::string_view(data, size), buffer_)) {
          fail();
          return 0;  // ends the transfer
        }
      } else {
        buffer_.append(data, size);
      }
      // Resumes the player's connection if read() suspended it for lack of data.
      wake();
      return size;
    case Stage::whole:
    case Stage::failed:
      break;
  }
  return 0;
}

void Exchange::decide(bool whole) {
  TELVORA_DCHECK_IN_LOOP_THREAD(context_.loop);
  long status = 0;
  curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status);
  const char* type = nullptr;
  curl_easy_getinfo(easy_, CURLINFO_CONTENT_TYPE, &type);
  Request::BodyRoad road = Request::BodyRoad::stream;
  // HEAD answers and unknown codings are not sniffed and stream as they are.
  if (request_.request().method != "HEAD" && coding_ != ContentCoding::other) {
    // A coded body is read by what it decodes to.
    std::optional<std::string> decoded;
    if (coding_ != ContentCoding::identity)
      decoded = decodeContent(coding_, buffer_, kSniffedBytes, true);
    if (coding_ == ContentCoding::identity || decoded)
      road = Request::bodyRoad(static_cast<int>(status), type ? type : "",
                               upstreamHeader("Content-Range"),
                               coding_ == ContentCoding::identity ? buffer_ : *decoded, whole);
  }
  switch (road) {
    case Request::BodyRoad::collect:
      stage_ = Stage::collecting;
      if (whole) finishCollecting();
      break;
    case Request::BodyRoad::stream:
      stage_ = Stage::streaming;
      // The proxy asked for the coding; a player that did not gets the body
      // decoded.
      if (coding_ != ContentCoding::identity && coding_ != ContentCoding::other &&
          request_.request().method != "HEAD" &&
          !accepts(request_.request().header("Accept-Encoding"),
                   upstreamHeader("Content-Encoding").value_or(""))) {
        // No limit: the player gets the whole decoded body; the coded bytes so far are moved out
        // and decoded into the emptied buffer_.
        decoder_ =
            std::make_unique<ContentDecoder>(coding_, std::numeric_limits<std::size_t>::max());
        std::string coded = std::move(buffer_);
        buffer_.clear();
        if (!decoder_->decode(coded, buffer_)) {
          fail();
          return;
        }
      }
      wake();
      break;
    case Request::BodyRoad::undecided:
      // Stays fetching; the next piece or the transfer's end calls decide() again.
      break;
  }
}

void Exchange::finished(CURLcode result) {
  TELVORA_DCHECK_IN_LOOP_THREAD(context_.loop);
  // A decoded body must have come to its end.
  succeeded_ = result == CURLE_OK && (!decoder_ || decoder_->finished());
  switch (stage_) {
    case Stage::fetching:
      if (!succeeded_) {
        fail();
      } else {
        decide(true);
      }
      break;
    case Stage::collecting:
      if (succeeded_) {
        finishCollecting();
      } else {
        fail();
      }
      break;
    case Stage::streaming:
      wake();
      break;
    case Stage::whole:
    case Stage::failed:
      break;
  }
}

void Exchange::finishCollecting() {
  TELVORA_DCHECK_IN_LOOP_THREAD(context_.loop);
  long status = 0;
  curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status);
  const char* type = nullptr;
  curl_easy_getinfo(easy_, CURLINFO_CONTENT_TYPE, &type);
  const bool coded = coding_ != ContentCoding::identity;
  // A collected body is decoded whole, not partial, and refused past kMaxPlaylistBytes; an
  // identity body is moved rather than decoded.
  std::optional<std::string> decoded =
      coded ? decodeContent(coding_, buffer_, Request::kMaxPlaylistBytes)
            : std::optional<std::string>(std::move(buffer_));
  buffer_.clear();
  if (!decoded) {
    fail();  // a playlist that does not decode
    return;
  }
  auto body = std::make_shared<const std::string>(std::move(*decoded));
  collected_ = request_.collected(static_cast<int>(status),
                                  type ? std::optional<std::string>(type) : std::nullopt, body,
                                  upstreamHeaders_, coded);
  stage_ = Stage::whole;
  // Handed to the session before the player has its answer.
  if (Request::handsOver(collected_->status()) && context_.handOver)
    context_.handOver(request_.request().target, collected_->data());
  wake();
}

void Exchange::fail() {
  TELVORA_DCHECK_IN_LOOP_THREAD(context_.loop);
  if (stage_ == Stage::streaming && queued_) {
    // Answered already: the body is cut, and the connection closed.
    succeeded_ = false;
  } else {
    stage_ = Stage::failed;
  }
  wake();
}

void Exchange::abandon() {
  TELVORA_DCHECK_IN_LOOP_THREAD(context_.loop);
  // Only a running transfer is torn down; an answer already whole stays servable.
  if (running_) {
    context_.transfers.remove(easy_);
    running_ = false;
    succeeded_ = false;
    if (stage_ != Stage::whole) fail();
  }
}

bool Exchange::overdue(std::chrono::steady_clock::time_point now) const {
  TELVORA_DCHECK_IN_LOOP_THREAD(context_.loop);
  if (!running_) return false;
  if (stage_ == Stage::fetching || stage_ == Stage::collecting)
    return now - startedAt_ > context_.limits.upstreamTimeout;
  // A stream stalls when nothing came for that long while the player was
  // ready for more; a full buffer waits for the player (its own time-out).
  return !paused_ && now - lastReceived_ > context_.limits.upstreamTimeout;
}

void Exchange::wake() {
  TELVORA_DCHECK_IN_LOOP_THREAD(context_.loop);
  // Only a connection this exchange suspended is resumed, so repeated wakes resume it once.
  if (!suspended_) return;
  suspended_ = false;
  MHD_resume_connection(connection_);
  context_.resumed = true;  // MHD takes it up on its next run, in this turn
  // The loop's next wait ends at once, so MHD runs again and takes up the resumed connection.
  context_.loop.wakeBy(std::chrono::steady_clock::now());
}

MHD_Result Exchange::queue(unsigned status, MHD_Response* response) {
  TELVORA_DCHECK_IN_LOOP_THREAD(context_.loop);
  if (!response) return MHD_NO;
  queued_ = true;
  // The response is destroyed right after queueing; MHD keeps its own reference to a queued
  // response.
  const MHD_Result queued = MHD_queue_response(connection_, status, response);
  MHD_destroy_response(response);
  return queued;
}

std::optional<std::string_view> Exchange::upstreamHeader(std::string_view name) const {
  for (const auto& [field, value] : upstreamHeaders_)
    if (equalsIgnoringCase(field, name)) return value;
  return std::nullopt;
}

MHD_Response* Exchange::wholeResponse(const std::string& body) {
  return MHD_create_response_from_buffer(body.size(), const_cast<char*>(body.data()),
                                         MHD_RESPMEM_MUST_COPY);
}

MHD_Result Exchange::serve() {
  TELVORA_DCHECK_IN_LOOP_THREAD(context_.loop);
  if (queued_) return MHD_YES;
  if (stage_ == Stage::fetching || stage_ == Stage::collecting) {
    suspended_ = true;
    MHD_suspend_connection(connection_);
    return MHD_YES;
  }
  // A transfer that ended without success before any answer was queued gets a 500 with an empty
  // body.
  if (stage_ == Stage::failed || (!running_ && !succeeded_)) {
    return queue(MHD_HTTP_INTERNAL_SERVER_ERROR, wholeResponse(""));
  }
  if (stage_ == Stage::whole) {
    MHD_Response* response = wholeResponse(*collected_->data());
    if (response) {
      if (!collected_->contentType().empty())
        MHD_add_response_header(response, "Content-Type", collected_->contentType().c_str());
      for (const auto& [name, value] : collected_->headers())
        MHD_add_response_header(response, name.c_str(), value.c_str());
    }
    return queue(static_cast<unsigned>(collected_->status()), response);
  }

  // Streaming: the header is known, the body follows as it comes.
  long status = 0;
  const char* type = nullptr;
  MHD_Response* response = nullptr;
  curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_getinfo(easy_, CURLINFO_CONTENT_TYPE, &type);
  curl_off_t length = -1;
  // A decoded body's size differs from the coded Content-Length, so a decoding stream goes out
  // with unknown length.
  if (!decoder_) curl_easy_getinfo(easy_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  const bool head = request_.request().method == "HEAD";
  if (status == 204 || status == 304) {
    // No body, and no length of one: of unknown size, MHD writes none.
    response = MHD_create_response_from_callback(
        MHD_SIZE_UNKNOWN, 1,
        [](void*, std::uint64_t, char*, std::size_t) -> ssize_t {
          return MHD_CONTENT_READER_END_OF_STREAM;
        },
        nullptr, nullptr);
  } else if (!running_ && !head) {
    // Whole already: sent with its length.
    response = wholeResponse(buffer_.substr(readAt_));
    buffer_.clear();
    readAt_ = 0;
  } else {
    // For HEAD, MHD sends the length and never reads the body.
    response = MHD_create_response_from_callback(
        length >= 0 ? static_cast<std::uint64_t>(length) : MHD_SIZE_UNKNOWN, kUpstreamReadSize,
        &Exchange::read, this, nullptr);
  }
  if (response) {
    if (type) MHD_add_response_header(response, "Content-Type", type);
    for (const auto& [name, value] : request_.passedBack(upstreamHeaders_, decoder_ != nullptr))
      MHD_add_response_header(response, name.c_str(), value.c_str());
  }
  return queue(static_cast<unsigned>(status), response);
}

ssize_t Exchange::read(void* self, std::uint64_t, char* out, std::size_t max) {
  auto* exchange = static_cast<Exchange*>(self);
  TELVORA_DCHECK_IN_LOOP_THREAD(exchange->context_.loop);
  const std::size_t available = exchange->buffered();
  if (available > 0) {
    const std::size_t count = std::min(available, max);
    std::memcpy(out, exchange->buffer_.data() + exchange->readAt_, count);
    exchange->readAt_ += count;
    // curl resumes only once the player drained the buffer to half the limit. Example: with
    // streamBuffer 1 MiB, receive() pauses at 1 MiB and this resumes at 512 KiB, so pause and
    // resume do not alternate on each read.
    if (exchange->paused_ && exchange->buffered() <= exchange->context_.limits.streamBuffer / 2) {
      // May hand over the held bytes at once, through receive().
      exchange->paused_ = false;
      curl_easy_pause(exchange->easy_, CURLPAUSE_CONT);
    }
    return static_cast<ssize_t>(count);
  }
  // With nothing buffered and the transfer over, the stream ends cleanly only if succeeded_ is
  // still set.
  if (!exchange->running_) {
    return exchange->succeeded_ ? MHD_CONTENT_READER_END_OF_STREAM
                                : MHD_CONTENT_READER_END_WITH_ERROR;
  }
  // Nothing to give yet: the connection is suspended and nothing is written; wake() from receive()
  // or finished() resumes it.
  exchange->suspended_ = true;
  MHD_suspend_connection(exchange->connection_);
  return 0;
}

}  // namespace telvora
