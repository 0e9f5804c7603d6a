#pragma once

#include <telvora/platform/StreamProxy.hpp>

#include "proxy/ContentDecoding.hpp"
#include "proxy/ProxyLimits.hpp"
#include "proxy/Request.hpp"

#include <curl/curl.h>
#include <microhttpd.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace telvora {

class EventLoop;
class UpstreamTransfers;

// One request of the player on the proxy's loop thread: the upstream
// transfer made for it and the answer it gets. The upstream's header is
// read, then its first bytes (decoded, when the origin coded them) tell
// whether the body is a playlist: a playlist is collected whole, decoded,
// rewritten and handed to the session before it is answered; any other body
// streams to the player as it arrives, as the origin coded it,
// through a buffer of ProxyLimits::streamBuffer bytes that pauses the
// upstream read while full.
//
// The HTTP connection is suspended while there is nothing to send and
// resumed when there is. Destroying an exchange ends its upstream transfer.
// Everything, libcurl's and MHD's callbacks included, runs on the loop's
// thread (checked at each entry).
class Exchange {
 public:
  // What the exchanges of one proxy share, owned by the proxy's loop.
  struct Context {
    EventLoop& loop;
    UpstreamTransfers& transfers;
    const ProxyLimits& limits;
    // The session's body callback; empty once the proxy stops.
    StreamProxy::PlaylistHandler handOver;
    // A connection was resumed since MHD last ran.
    bool resumed = false;
  };

  Exchange(Context& context, MHD_Connection* connection, Request request);
  ~Exchange();
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;

  // Starts the upstream transfer; false when it cannot start.
  bool start(const HttpRequest& upstream);

  // From the access handler: queues the answer once it is known, or
  // suspends the connection until it is.
  MHD_Result serve();

  // Ends the upstream transfer at once (the proxy stops, or the upstream
  // overran its time); the player gets 500 if it has no answer yet, a cut
  // body if it has.
  void abandon();
  // Whether the upstream has overrun its time at `now`: to answer, to
  // deliver a playlist whole, or between two parts of a streamed body.
  bool overdue(std::chrono::steady_clock::time_point now) const;
  // The connection is suspended and waits for this exchange.
  bool suspended() const { return suspended_; }

 private:
  enum class Stage {
    fetching,    // waiting for the upstream's header and first bytes
    collecting,  // a playlist, read whole before it is answered
    streaming,   // answered (or about to be) as the body arrives
    whole,       // a collected body, ready to answer
    failed,      // 500
  };

  static std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* self);
  static std::size_t onBody(char* data, std::size_t size, std::size_t count, void* self);
  static ssize_t read(void* self, std::uint64_t position, char* out, std::size_t max);
  std::size_t receive(const char* data, std::size_t size);
  void finished(CURLcode result);
  void decide(bool whole);
  void finishCollecting();
  void fail();
  void wake();
  MHD_Result queue(unsigned status, MHD_Response* response);
  MHD_Response* wholeResponse(const std::string& body);
  std::optional<std::string_view> upstreamHeader(std::string_view name) const;
  std::size_t buffered() const { return buffer_.size() - readAt_; }

  Context& context_;
  MHD_Connection* connection_;
  Request request_;
  CURL* easy_ = nullptr;
  curl_slist* requestHeaders_ = nullptr;
  std::chrono::steady_clock::time_point startedAt_ = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point lastReceived_ = startedAt_;

  Stage stage_ = Stage::fetching;
  bool running_ = false;    // the upstream transfer is under way
  bool succeeded_ = false;  // the upstream body arrived whole
  bool paused_ = false;     // the upstream read waits for room in the buffer
  bool suspended_ = false;
  bool queued_ = false;

  // The upstream's answer fields, as received (reset on each status line, so
  // an interim answer leaves none behind), and the coding of its body.
  std::vector<std::pair<std::string, std::string>> upstreamHeaders_;
  ContentCoding coding_ = ContentCoding::identity;
  // Decodes a streamed body the player did not ask to get coded.
  std::unique_ptr<ContentDecoder> decoder_;
  std::optional<ServerResponse> collected_;
  std::string buffer_;  // body bytes not yet sent, from readAt_
  std::size_t readAt_ = 0;
};

}  // namespace telvora
