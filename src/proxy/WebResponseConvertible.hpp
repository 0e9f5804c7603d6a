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

// Something the proxy can send as a whole answer.
class WebResponseConvertible {
 public:
  virtual ~WebResponseConvertible() = default;
  virtual HttpServerAnswer asWebResponse() const = 0;
};

}  // namespace telvora
