#pragma once

#include "platform/http/HttpServer.hpp"

namespace telvora {

// Something the local HTTP server can send as an answer.
class WebResponseConvertible {
 public:
  virtual ~WebResponseConvertible() = default;
  virtual HttpServerAnswer asWebResponse() const = 0;
};

}  // namespace telvora
