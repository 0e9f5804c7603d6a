#include "testkit/AdServer.hpp"

#include "testkit/VastDocuments.hpp"

#include <sstream>

namespace telvora::testkit {
namespace {

constexpr const char* kXml = "application/xml";

std::string list(const std::vector<std::int64_t>& durations) {
  std::string text;
  for (std::int64_t seconds : durations)
    text += (text.empty() ? "" : ",") + std::to_string(seconds);
  return text;
}

// The durations of "15,10"; what does not read as a number is left out.
std::vector<std::int64_t> durationsOf(const std::string& text) {
  std::vector<std::int64_t> durations;
  std::stringstream in(text);
  for (std::string item; std::getline(in, item, ',');) {
    try {
      durations.push_back(std::stoll(item));
    } catch (const std::exception&) {
    }
  }
  return durations;
}

}  // namespace

AdServer::AdServer() : server_(1) {
  httplib::Server& server = server_.server();
  // The handlers ask for the tracking URL as they answer: asking here would
  // start serving before the routes are in place.
  server.Get("/vast", [this](const httplib::Request& req, httplib::Response& res) {
    res.set_content(vastResponse(durationsOf(req.get_param_value("ads")), server_.url("/track")),
                    kXml);
  });
  server.Get("/wrapper", [this](const httplib::Request& req, httplib::Response& res) {
    res.set_content(wrapperResponse(server_.url("/vast?ads=" + req.get_param_value("ads"))), kXml);
  });
  server.Get("/empty", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(vastResponse({}), kXml);
  });
  server.Get("/error", [](const httplib::Request&, httplib::Response& res) {
    res.status = 500;
    res.set_content("ad server error\n", "text/plain");
  });
  server.Get("/slow", [this](const httplib::Request& req, httplib::Response& res) {
    std::int64_t ms = 0;
    try {
      ms = std::stoll(req.get_param_value("ms"));
    } catch (const std::exception&) {
    }
    if (!server_.sleepFor(std::chrono::milliseconds(ms))) {
      res.status = 503;  // shutting down
      return;
    }
    res.set_content(vastResponse(durationsOf(req.get_param_value("ads")), server_.url("/track")),
                    kXml);
  });
  server.Get(R"(/track/\w+)",
             [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
}

void AdServer::start() {
  server_.start();
}

std::string AdServer::vastURL(const std::vector<std::int64_t>& durations) const {
  return server_.url("/vast?ads=" + list(durations));
}

std::string AdServer::wrapperURL(const std::vector<std::int64_t>& durations) const {
  return server_.url("/wrapper?ads=" + list(durations));
}

std::string AdServer::emptyURL() const {
  return server_.url("/empty");
}

std::string AdServer::errorURL() const {
  return server_.url("/error");
}

std::string AdServer::slowURL(std::chrono::milliseconds delay,
                              const std::vector<std::int64_t>& durations) const {
  return server_.url("/slow?ms=" + std::to_string(delay.count()) + "&ads=" + list(durations));
}

}  // namespace telvora::testkit
