#include "proxy/Exchange.hpp"

#include "base/Caseless.hpp"
#include "base/Trim.hpp"
#include "proxy/EventLoop.hpp"
#include "proxy/UpstreamTransfers.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

namespace telvora {
namespace {

constexpr long kMaxRedirects = 10;
constexpr std::size_t kUpstreamReadSize = 64 << 10;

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
  for (const auto& [name, value] : upstream.headers)
    requestHeaders_ = curl_slist_append(requestHeaders_, (name + ": " + value).c_str());
  const long timeout = static_cast<long>(context_.limits.upstreamTimeout.count());
  curl_easy_setopt(easy_, CURLOPT_URL, upstream.url.c_str());
  curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy_, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(easy_, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy_, CURLOPT_USERAGENT, "Telvora");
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
  if (line.starts_with("HTTP/")) {
    exchange->passedBack_.clear();
  } else if (const std::size_t colon = line.find(':'); colon != std::string_view::npos) {
    const std::string_view name = trimSpace(line.substr(0, colon));
    for (std::string_view kept : Request::kPassedBack) {
      if (equalsIgnoringCase(name, kept)) {
        exchange->passedBack_.emplace_back(std::string(name),
                                           std::string(trimSpace(line.substr(colon + 1))));
        break;
      }
    }
  }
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
      buffer_.append(data, size);
      decide(false);
      return size;
    case Stage::collecting:
      if (buffer_.size() + size > Request::kMaxPlaylistBytes) {
        fail();
        return 0;  // ends the transfer
      }
      buffer_.append(data, size);
      return size;
    case Stage::streaming:
      if (buffered() >= context_.limits.streamBuffer) {
        paused_ = true;
        return CURL_WRITEFUNC_PAUSE;
      }
      if (readAt_ == buffer_.size()) {
        buffer_.clear();
        readAt_ = 0;
      } else if (readAt_ >= buffer_.size() / 2) {
        buffer_.erase(0, readAt_);
        readAt_ = 0;
      }
      buffer_.append(data, size);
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
  const Request::BodyRoad road =
      request_.request().method == "HEAD"
          ? Request::BodyRoad::stream
          : Request::bodyRoad(static_cast<int>(status), type ? type : "", buffer_, whole);
  switch (road) {
    case Request::BodyRoad::collect:
      stage_ = Stage::collecting;
      if (whole) finishCollecting();
      break;
    case Request::BodyRoad::stream:
      stage_ = Stage::streaming;
      wake();
      break;
    case Request::BodyRoad::undecided:
      break;
  }
}

void Exchange::finished(CURLcode result) {
  TELVORA_DCHECK_IN_LOOP_THREAD(context_.loop);
  succeeded_ = result == CURLE_OK;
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
  auto body = std::make_shared<const std::string>(std::move(buffer_));
  buffer_.clear();
  collected_ = request_.collected(static_cast<int>(status),
                                  type ? std::optional<std::string>(type) : std::nullopt, body,
                                  std::move(passedBack_));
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
  if (!suspended_) return;
  suspended_ = false;
  MHD_resume_connection(connection_);
  context_.resumed = true;  // MHD takes it up on its next run, in this turn
  context_.loop.wakeBy(std::chrono::steady_clock::now());
}

MHD_Result Exchange::queue(unsigned status, MHD_Response* response) {
  TELVORA_DCHECK_IN_LOOP_THREAD(context_.loop);
  if (!response) return MHD_NO;
  queued_ = true;
  const MHD_Result queued = MHD_queue_response(connection_, status, response);
  MHD_destroy_response(response);
  return queued;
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
  if (stage_ == Stage::failed || (!running_ && !succeeded_)) {
    return queue(MHD_HTTP_INTERNAL_SERVER_ERROR, wholeResponse(""));
  }
  if (stage_ == Stage::whole) {
    MHD_Response* response = wholeResponse(*collected_->data());
    if (response) {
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
  curl_easy_getinfo(easy_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  const bool head = request_.request().method == "HEAD";
  if (status == 204 || status == 304) {
    response = wholeResponse("");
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
    MHD_add_response_header(response, "Content-Type",
                            type ? type : std::string(Request::kDefaultContentType).c_str());
    for (const auto& [name, value] : passedBack_)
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
    if (exchange->paused_ && exchange->buffered() <= exchange->context_.limits.streamBuffer / 2) {
      // May hand over the held bytes at once, through receive().
      exchange->paused_ = false;
      curl_easy_pause(exchange->easy_, CURLPAUSE_CONT);
    }
    return static_cast<ssize_t>(count);
  }
  if (!exchange->running_) {
    return exchange->succeeded_ ? MHD_CONTENT_READER_END_OF_STREAM
                                : MHD_CONTENT_READER_END_WITH_ERROR;
  }
  exchange->suspended_ = true;
  MHD_suspend_connection(exchange->connection_);
  return 0;
}

}  // namespace telvora
