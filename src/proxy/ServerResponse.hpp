#pragma once

#include <telvora/platform/Bytes.hpp>

#include <string>
#include <utility>
#include <vector>

namespace telvora {

// An answer the proxy sends whole: status, content type, the upstream's
// header fields it passes on, and the body, sent as it is without a copy.
struct HttpServerAnswer {
  int status = 200;
  std::string contentType;
  Bytes body;  // null: no body
  std::vector<std::pair<std::string, std::string>> headers;
};

// The answer the proxy gives the player for a body it collected whole (a
// playlist, or any body in the in-memory proxy of the tests): the upstream's
// status, the body after any master-playlist rewrite, its content type and
// the upstream header fields passed on. The body is shared with whoever else
// reads it.
class ServerResponse final {
 public:
  using Headers = std::vector<std::pair<std::string, std::string>>;

  ServerResponse(Bytes data, std::string contentType, int status = 200, Headers headers = {})
      : data_(std::move(data)),
        contentType_(std::move(contentType)),
        status_(status),
        headers_(std::move(headers)) {}

  const Bytes& data() const { return data_; }
  const std::string& contentType() const { return contentType_; }
  int status() const { return status_; }
  const Headers& headers() const { return headers_; }

  HttpServerAnswer asWebResponse() const { return {status_, contentType_, data_, headers_}; }

 private:
  Bytes data_;
  std::string contentType_;
  int status_;
  Headers headers_;
};

}  // namespace telvora
