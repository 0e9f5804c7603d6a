// The local stream proxy on its own, for an outside load tool (bench/proxy.sh):
// serves ORIGIN on 127.0.0.1:PORT until SIGINT or SIGTERM. Every body goes
// the way a session takes it: classified on the proxy's event-loop thread, then posted
// to the main queue, which this program runs.

#include <telvora/platform/RunLoop.hpp>

#include "playlist/ManifestParser.hpp"
#include "proxy/PlayerProxyServer.hpp"

#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: proxy_serve ORIGIN PORT\n";
    return 2;
  }
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // every thread made from here on too

  telvora::RunLoop& main = telvora::RunLoop::main();
  telvora::PlayerProxyServer proxy(
      [&main](const std::string&, const telvora::Bytes& body) {
        const auto type = telvora::ManifestParser::checkVideoType(*body);
        main.async([body, type] { (void)body, (void)type; });
      },
      std::atoi(argv[2]));
  const auto port = proxy.start(argv[1]);
  if (!port) {
    std::cerr << "proxy_serve: cannot listen on port " << argv[2] << "\n";
    return 1;
  }
  std::cout << "proxy_serve: " << argv[1] << " on port " << *port << std::endl;
  std::thread waiter([&main, &signals] {
    int signal = 0;
    sigwait(&signals, &signal);
    main.async([&main] { main.stop(); });
  });
  main.run();
  waiter.join();
  proxy.stop();
  return 0;
}
