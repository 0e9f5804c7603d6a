#pragma once

#include <telvora/platform/Bytes.hpp>
#include "proxy/WebResponseConvertible.hpp"

#include <string>
#include <utility>

namespace telvora {

// The answer the proxy gives the player: the upstream's status, body and
// content type. The body is shared with whoever else reads it.
class ServerResponse final : public WebResponseConvertible {
 public:
  ServerResponse(Bytes data, std::string contentType, int status = 200)
      : data_(std::move(data)), contentType_(std::move(contentType)), status_(status) {}

  const Bytes& data() const { return data_; }
  const std::string& contentType() const { return contentType_; }
  int status() const { return status_; }

  HttpServerAnswer asWebResponse() const override { return {status_, contentType_, data_}; }

 private:
  Bytes data_;
  std::string contentType_;
  int status_;
};

}  // namespace telvora
