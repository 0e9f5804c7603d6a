#pragma once

#include "proxy/Exchange.hpp"
#include "proxy/ProxyLimits.hpp"
#include "proxy/ServedOrigins.hpp"

#include <microhttpd.h>

#include <chrono>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace telvora {

class EventLoop;

// The proxy's server side on libmicrohttpd: it listens on 127.0.0.1 and
// [::1] (the same port on both, so every address "localhost" resolves to
// reaches this proxy and no other program), parses requests within
// ProxyLimits, refuses what the player would never send, and gives each
// request it accepts an Exchange. It keeps every connection it holds under
// its header and idle times, and keeps room free for the player.
//
// Made, used and destroyed on the loop's thread (checked at each entry,
// MHD's callbacks included): listen() before the loop runs, close() after.
class ProxyListener {
 public:
  // `proxyHost`: the origin, "scheme://authority".
  ProxyListener(EventLoop& loop, Exchange::Context& context, std::string proxyHost);
  ~ProxyListener();  // close()
  ProxyListener(const ProxyListener&) = delete;
  ProxyListener& operator=(const ProxyListener&) = delete;

  // Binds both addresses on `port` (0: a free port); the port, or nullopt.
  std::optional<int> listen(int port);
  // Ends every exchange and connection and frees the port.
  void close();

  // "localhost:PORT".
  const std::string& authority() const { return authority_; }

 private:
  struct Slot;
  struct Client;

  static void* onRequestLine(void* self, const char* uri, MHD_Connection* connection);
  static MHD_Result onRequest(void* self, MHD_Connection* connection, const char* url,
                              const char* method, const char* version, const char* upload,
                              std::size_t* uploadSize, void** slot);
  static void onCompleted(void* self, MHD_Connection* connection, void** slot,
                          MHD_RequestTerminationCode why);
  static void onConnection(void* self, MHD_Connection* connection, void** client,
                           MHD_ConnectionNotificationCode what);
  MHD_Result begin(Client& client, Slot& slot, const char* method);
  MHD_Result exchange(MHD_Connection* connection, Slot& slot);
  MHD_Result refuse(MHD_Connection* connection, unsigned status, const char* text);
  bool hostIsThisProxy(const char* host) const;
  void keepRoom();
  void shut(Client& client);
  long turn();

  EventLoop& loop_;
  Exchange::Context& context_;
  std::string proxyHost_;
  std::string authority_;
  std::vector<std::string> ownHosts_;     // the Host values naming this proxy
  std::optional<ServedOrigins> origins_;  // once listening
  // One per listening address.
  struct Daemon {
    MHD_Daemon* mhd;
    int epollFd;
    bool ready = true;                            // its descriptors have something for it
    std::chrono::steady_clock::time_point due{};  // it asked to run by then
  };
  std::vector<Daemon> daemons_;
  std::list<Client> clients_;  // oldest first
  std::chrono::steady_clock::time_point nextSweep_{};
};

}  // namespace telvora
