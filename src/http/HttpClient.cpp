/*
 * Runs HTTP and HTTPS requests on one libcurl multi handle that a dedicated thread drives, and
 * hands each result to a single callback queue. dataTask checks the request and builds a Transfer
 * on the calling thread through prepare. start then queues it under the state's mutex and wakes
 * the multi thread, which adds it to curl, feeds its header and body callbacks, and turns the
 * finished transfer into an HttpOutcome through outcomeOf. A cancellation travels the same way, as
 * an id in a second queue. stop must run before the state is destroyed: it drops completions not
 * yet run, ends the thread and releases the callback queue.
 */
#include "http/HttpClient.hpp"

#include <telvora/platform/ThreadAnnotations.hpp>

#include "base/Caseless.hpp"
#include "base/Trim.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <thread>
#include <unordered_map>

#include "base/WorkQueue.hpp"

namespace telvora {

namespace {

// Upper clamp for request.maxRedirects in prepare.
constexpr int kMostRedirects = 50;
// Upper bound of what Content-Length may make us reserve before data arrives.
constexpr std::size_t kMaxReserve = 16 * 1024 * 1024;
// The poll wakes for new work through curl_multi_wakeup; this only bounds it.
constexpr int kIdlePollMs = 1000;

// RFC 9110 token characters, the only ones a field name may hold.
bool isToken(std::string_view name) {
  static constexpr std::string_view kSymbols = "!#$%&'*+-.^_`|~";
  // Example: "Content-Type" passes, "X Header" fails on its space, and an empty name fails
  // outright.
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           kSymbols.find(c) != std::string_view::npos;
  });
}

bool isFieldValue(std::string_view value) {
  // The explicit length of 3 keeps the NUL in the set, where a plain literal would end before it.
  // Rejecting CR and LF keeps a value from starting a header line of its own.
  return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

// Why `url` cannot be requested, or an empty string when it can.
std::string urlProblem(const std::string& url) {
  // Checked first because c_str() below would quietly cut the URL at the NUL.
  if (url.find('\0') != std::string::npos) return "the URL contains a NUL byte";
  CURLU* parsed = curl_url();
  if (!parsed) return "out of memory";
  std::string problem;
  CURLUcode rc = curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0);
  if (rc != CURLUE_OK) {
    problem = curl_url_strerror(rc);
  } else {
    char* scheme = nullptr;
    char* host = nullptr;
    curl_url_get(parsed, CURLUPART_SCHEME, &scheme, 0);
    // A missing scheme fails the same way as an unsupported one.
    if (!scheme || (std::string_view(scheme) != "http" && std::string_view(scheme) != "https")) {
      problem = "only http and https URLs are supported";
    } else if (curl_url_get(parsed, CURLUPART_HOST, &host, 0) != CURLUE_OK || !host || !*host) {
      problem = "the URL has no host";
    }
    curl_free(scheme);
    curl_free(host);
  }
  // Every path after curl_url succeeds reaches this cleanup, which is why problem is set rather
  // than returned early.
  curl_url_cleanup(parsed);
  return problem;
}

long timeoutMilliseconds(double seconds) {
  // Zero, negative and NaN all become the shortest timeout, 1 ms, never 0, which would mean no
  // timeout at all.
  if (!(seconds > 0)) return 1;  // also NaN
  // Rounds up so a short timeout never becomes zero: 0.0004 s gives 1 ms and 1.5 s gives 1500 ms.
  double ms = std::ceil(seconds * 1000.0);
  if (ms >= static_cast<double>(std::numeric_limits<long>::max())) return 0;  // no limit
  return static_cast<long>(ms);
}

HttpErrorCode errorCodeFor(CURLcode result) {
  switch (result) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return HttpErrorCode::cannotFindHost;
    case CURLE_COULDNT_CONNECT:
      return HttpErrorCode::cannotConnect;
    case CURLE_OPERATION_TIMEDOUT:
      return HttpErrorCode::timedOut;
    case CURLE_TOO_MANY_REDIRECTS:
      return HttpErrorCode::tooManyRedirects;
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
      return HttpErrorCode::badURL;
    // Every other curl failure lands here, including the write errors the callbacks cause on
    // purpose; outcomeOf checks the Transfer's flags before falling back to this.
    default:
      return HttpErrorCode::transportFailure;
  }
}

void initCurlOnce() {
  static std::once_flag once;
  // curl_global_init must come before any other curl use, and call_once makes it run once across
  // all clients and threads.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// One request from start to finish. Built on the calling thread, then owned
// by the multi thread, which alone runs its curl callbacks.
struct Transfer {
  // Unique per client through nextId; the multi thread keys its running map and its cancellations
  // by it.
  std::uint64_t id = 0;
  std::optional<std::size_t> maxBodySize;
  DataTaskCompletion completion;
  // Freed by the destructor; the multi thread removes it from the multi handle before the Transfer
  // is destroyed.
  CURL* easy = nullptr;
  curl_slist* requestHeaders = nullptr;
  // curl writes its detailed message here through CURLOPT_ERRORBUFFER; outcomeOf prefers it to the
  // generic text when it is non-empty.
  char errorText[CURL_ERROR_SIZE] = {};

  // The response being received; a new status line (redirect, 1xx) resets it.
  HttpResponse response;
  std::string body;
  bool headersComplete = false;
  bool bodyStarted = false;
  // Set by the callbacks when they abort the transfer, so outcomeOf can tell a deliberate stop
  // from a network error.
  bool bodyTooLarge = false;
  bool outOfMemory = false;

  Transfer() = default;
  // curl holds this object's address as callback data and as CURLOPT_PRIVATE, so it must never be
  // copied or moved; it lives behind a unique_ptr.
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;
  ~Transfer() {
    if (easy) curl_easy_cleanup(easy);
    curl_slist_free_all(requestHeaders);
  }

  void onHeaderLine(std::string_view line) {
    // curl passes the header lines of every response, including each redirect and 1xx, so a status
    // line starts over with empty headers and body.
    if (line.rfind("HTTP/", 0) == 0) {
      response = HttpResponse{};
      body.clear();
      headersComplete = bodyStarted = false;
      return;
    }
    // Lines after the blank line are trailers and are dropped.
    if (headersComplete) return;  // trailers
    // The blank line that ends the headers. Testing it first also means line.front() below never
    // sees an empty line.
    if (trimSpace(line).empty()) {
      headersComplete = true;
      long status = 0;
      char* url = nullptr;
      curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
      curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &url);
      response.statusCode = static_cast<int>(status);
      response.url = url ? url : "";
      return;
    }
    // A leading space or tab continues the previous field. With no previous field, the line falls
    // through to the colon parse.
    if ((line.front() == ' ' || line.front() == '\t') && !response.headers.empty()) {
      auto& value = response.headers.back().second;  // obsolete line folding
      value += ' ';
      value += trimSpace(line);
      return;
    }
    auto colon = line.find(':');
    // Lines without a colon are ignored.
    if (colon == std::string_view::npos) return;
    response.headers.emplace_back(std::string(trimSpace(line.substr(0, colon))),
                                  std::string(trimSpace(line.substr(colon + 1))));
  }

  // False to stop the transfer.
  bool onBodyData(std::string_view data) {
    // Decided once per response, on its first chunk, when curl already knows Content-Length.
    if (!bodyStarted) {
      bodyStarted = true;
      curl_off_t length = -1;
      curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
      if (length >= 0) {
        auto expected = static_cast<std::size_t>(length);
        bool encoded = response.header("Content-Encoding").has_value();
        // With Content-Encoding set, Content-Length counts encoded bytes while body receives
        // decoded ones, so only the per-chunk check below can judge the size.
        if (maxBodySize && expected > *maxBodySize && !encoded) {
          bodyTooLarge = true;
          return false;
        }
        // Example: a Content-Length of 100 MB with no limit reserves only 16 MiB; the string grows
        // past that as data arrives.
        if (!maxBodySize || expected <= *maxBodySize) body.reserve(std::min(expected, kMaxReserve));
      }
    }
    // Written as a subtraction so it cannot overflow; body.size() never exceeds the limit because
    // only chunks that fit are appended. With a limit of 10, 8 bytes held and a 3-byte chunk, 3 >
    // 2 stops the transfer.
    if (maxBodySize && data.size() > *maxBodySize - body.size()) {
      bodyTooLarge = true;
      return false;
    }
    body.append(data);
    return true;
  }

  static size_t headerCallback(char* data, size_t size, size_t count, void* user) {
    auto* self = static_cast<Transfer*>(user);
    try {
      self->onHeaderLine(std::string_view(data, size * count));
      // Returning any count other than size * count makes curl abort the transfer with a write
      // error.
      return size * count;
    } catch (...) {  // nothing may unwind through curl
      // Every exception is recorded as outOfMemory, which outcomeOf reports as a transportFailure.
      self->outOfMemory = true;
      return 0;
    }
  }

  static size_t writeCallback(char* data, size_t size, size_t count, void* user) {
    auto* self = static_cast<Transfer*>(user);
    try {
      // Zero makes curl abort; the reason is already kept in bodyTooLarge.
      return self->onBodyData(std::string_view(data, size * count)) ? size * count : 0;
    } catch (...) {
      self->outOfMemory = true;
      return 0;
    }
  }
};

HttpOutcome failure(HttpErrorCode code, std::string message,
                    std::optional<HttpResponse> response = std::nullopt) {
  // A failure has no body; a response goes with it only where the caller passes one.
  return {nullptr, std::move(response), HttpError{code, std::move(message)}};
}

HttpOutcome outcomeOf(Transfer& transfer, CURLcode result) {
  if (result == CURLE_OK) {
    long status = 0;
    char* url = nullptr;
    // Read again once the transfer is done, from the last response curl handled.
    curl_easy_getinfo(transfer.easy, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_getinfo(transfer.easy, CURLINFO_EFFECTIVE_URL, &url);
    transfer.response.statusCode = static_cast<int>(status);
    transfer.response.url = url ? url : "";
    // The body moves into shared, immutable storage, because the Transfer is destroyed right after
    // delivery.
    return {std::make_shared<const std::string>(std::move(transfer.body)),
            std::move(transfer.response), std::nullopt};
  }
  // Checked before the generic error, since this abort shows up from curl as a write error.
  if (transfer.bodyTooLarge) {
    return failure(HttpErrorCode::bodyTooLarge,
                   "the body is larger than " + std::to_string(*transfer.maxBodySize) + " bytes",
                   std::move(transfer.response));
  }
  if (transfer.outOfMemory) return failure(HttpErrorCode::transportFailure, "out of memory");
  // Only a 3xx whose headers were fully received counts, because a later status line clears
  // headersComplete.
  bool redirected = transfer.headersComplete && transfer.response.statusCode >= 300 &&
                    transfer.response.statusCode < 400;
  // curl gave up on following a redirect elsewhere (file:, a broken Location):
  // the redirect is the answer. curl has not kept its body.
  if (redirected && (result == CURLE_UNSUPPORTED_PROTOCOL || result == CURLE_URL_MALFORMAT)) {
    return {std::make_shared<const std::string>(), std::move(transfer.response), std::nullopt};
  }
  // errorText holds curl's specific message when set; otherwise the generic text for the code is
  // used.
  std::string message = transfer.errorText[0] ? transfer.errorText : curl_easy_strerror(result);
  if (result == CURLE_TOO_MANY_REDIRECTS && redirected) {
    return failure(HttpErrorCode::tooManyRedirects, std::move(message),
                   std::move(transfer.response));
  }
  // Other failures carry no response.
  return failure(errorCodeFor(result), std::move(message));
}

}  // namespace

namespace detail {

// Everything the client shares with its two threads: the multi thread, which
// alone touches the multi handle and the running transfers, and the callback
// queue, which runs completions.
struct HttpClientState : std::enable_shared_from_this<HttpClientState> {
  HttpClientState() {
    initCurlOnce();
    // If this fails, no thread starts: start then fails each request at once and cancel does
    // nothing.
    multi = curl_multi_init();
    // Started in the constructor body, after every member is built, because run reads them at
    // once.
    if (multi) thread = std::thread([this] { run(); });
  }

  ~HttpClientState() {
    // Harmless after HttpClient's destructor has already called it. It must end the thread before
    // curl_multi_cleanup, since the thread still uses the handle.
    stop();
    if (multi) curl_multi_cleanup(multi);
  }

  // Ends the multi thread (dropping its transfers) and the callback queue.
  // Idempotent; must not run on the callback thread.
  void stop() {
    assert(!(callbacks && callbacks->isCurrent()) &&
           "an HttpClient must not be destroyed inside its own completion");
    // Set before the thread stops, so completions already queued see it and return without
    // running.
    closing = true;
    {
      MutexLock lock(mutex);
      stopping = true;
    }
    // Wakes a thread blocked in curl_multi_poll so it sees stopping without waiting out
    // kIdlePollMs.
    if (multi) curl_multi_wakeup(multi);
    if (thread.joinable()) thread.join();
    // Released only after the multi thread, which calls deliver, has ended.
    callbacks.reset();
  }

  void start(std::unique_ptr<Transfer> transfer) {
    if (!multi) {
      deliver(std::move(transfer->completion),
              failure(HttpErrorCode::transportFailure, "libcurl could not start"));
      return;
    }
    {
      MutexLock lock(mutex);
      // The transfer is destroyed here and its completion never runs.
      if (stopping) return;  // the client is going away: nothing will run
      starting.push_back(std::move(transfer));
    }
    // Outside the lock; the wakeup makes the multi thread take the transfer without waiting for
    // the poll timeout.
    curl_multi_wakeup(multi);
  }

  void cancel(std::uint64_t id) {
    if (!multi) return;
    {
      MutexLock lock(mutex);
      if (stopping) return;
      cancelling.push_back(id);
    }
    curl_multi_wakeup(multi);
  }

  void deliver(DataTaskCompletion completion, HttpOutcome outcome) {
    if (!completion) return;
    // Holds only a weak reference, so a queued completion does not keep the state alive and does
    // not run once it is gone.
    callbacks->async([weak = weak_from_this(), completion = std::move(completion),
                      outcome = std::move(outcome)]() mutable {
      auto self = weak.lock();
      if (!self || self->closing) return;
      completion(std::move(outcome.body), std::move(outcome.response), std::move(outcome.error));
    });
  }

  // Atomic pre-increment, so ids start at 1 and stay distinct across calling threads.
  std::uint64_t nextId() { return ++lastId; }

 private:
  // The multi thread: adds new transfers, removes cancelled ones, drives curl
  // and hands finished transfers to the callback queue.
  void run() {
    // Owns every transfer curl is running; only this thread touches it.
    std::unordered_map<std::uint64_t, std::unique_ptr<Transfer>> running;
    for (;;) {
      std::vector<std::unique_ptr<Transfer>> added;
      std::vector<std::uint64_t> cancelled;
      {
        MutexLock lock(mutex);
        if (stopping) break;
        // Swapping empties the shared lists while the lock is held only briefly.
        added.swap(starting);
        cancelled.swap(cancelling);
      }
      for (auto& transfer : added) {
        CURLMcode rc = curl_multi_add_handle(multi, transfer->easy);
        if (rc != CURLM_OK) {
          // A transfer curl refused is reported here, then destroyed along with added at the end
          // of the iteration.
          deliver(std::move(transfer->completion),
                  failure(HttpErrorCode::transportFailure, curl_multi_strerror(rc)));
          continue;
        }
        auto id = transfer->id;
        running.emplace(id, std::move(transfer));
      }
      for (auto id : cancelled) {
        auto found = running.find(id);
        if (found == running.end()) continue;  // already finished
        // Removed from the multi handle before erase destroys the Transfer and cleans up its easy
        // handle.
        curl_multi_remove_handle(multi, found->second->easy);
        deliver(std::move(found->second->completion),
                failure(HttpErrorCode::cancelled, "the request was cancelled"));
        running.erase(found);
      }

      int active = 0;
      // Moves every ready transfer forward; the header and body callbacks fire inside this call,
      // on this thread.
      curl_multi_perform(multi, &active);
      int queued = 0;
      while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
        if (message->msg != CURLMSG_DONE) continue;
        CURL* easy = message->easy_handle;
        CURLcode result = message->data.result;  // `message` dies with the removal below
        Transfer* done = nullptr;
        // prepare stored the Transfer's address here.
        curl_easy_getinfo(easy, CURLINFO_PRIVATE, &done);
        curl_multi_remove_handle(multi, easy);
        if (!done) continue;
        auto found = running.find(done->id);
        if (found == running.end()) continue;
        // outcomeOf moves the body and response out before erase destroys the Transfer.
        deliver(std::move(done->completion), outcomeOf(*done, result));
        running.erase(found);
      }
      // Sleeps until there is socket activity, a curl_multi_wakeup from start, cancel or stop, or
      // kIdlePollMs has passed.
      curl_multi_poll(multi, nullptr, 0, kIdlePollMs, nullptr);
    }
    // After stop, transfers still running are detached from the multi handle and destroyed with
    // running when run returns; their completions never run.
    for (auto& entry : running)
      curl_multi_remove_handle(multi, entry.second->easy);
  }

  CURLM* multi = nullptr;
  // Atomic because tasks on the callback thread read it while stop writes it.
  std::atomic<bool> closing = false;  // completions not yet run are dropped
  std::unique_ptr<WorkQueue> callbacks = std::make_unique<WorkQueue>("telvora.http");
  Mutex mutex;
  bool stopping TELVORA_GUARDED_BY(mutex) = false;
  std::vector<std::unique_ptr<Transfer>> starting TELVORA_GUARDED_BY(mutex);
  std::vector<std::uint64_t> cancelling TELVORA_GUARDED_BY(mutex);
  std::atomic<std::uint64_t> lastId = 0;
  std::thread thread;
};

}  // namespace detail

namespace {

class CurlDataTask final : public HttpDataTask {
 public:
  CurlDataTask(std::weak_ptr<detail::HttpClientState> state, std::uint64_t id)
      : state_(std::move(state)), id_(id) {}

  void cancel() override {
    // Once the client's state is gone, cancel does nothing.
    if (auto state = state_.lock()) state->cancel(id_);
  }

 private:
  std::weak_ptr<detail::HttpClientState> state_;
  std::uint64_t id_;
};

// Sets `transfer` up for `request`, or says why the request cannot be sent.
std::optional<HttpError> prepare(Transfer& transfer, const HttpRequest& request) {
  const HttpError outOfMemory{HttpErrorCode::transportFailure, "out of memory"};
  if (auto problem = urlProblem(request.url); !problem.empty()) {
    return HttpError{HttpErrorCode::badURL, problem + ": " + request.url};
  }
  bool hasCacheControl = false;
  // Keeps the old list when curl_slist_append fails, so the destructor still frees it.
  auto appendHeader = [&transfer](const std::string& line) {
    curl_slist* grown = curl_slist_append(transfer.requestHeaders, line.c_str());
    if (grown) transfer.requestHeaders = grown;
    return grown != nullptr;
  };
  for (const auto& [name, value] : request.headers) {
    if (!isToken(name) || !isFieldValue(value)) {
      // An invalid header field is reported under the badURL code.
      return HttpError{HttpErrorCode::badURL, "invalid header field \"" + name + "\""};
    }
    hasCacheControl = hasCacheControl || equalsIgnoringCase(name, "Cache-Control");
    // "Name;" is how curl sends a field with an empty value.
    if (!appendHeader(value.empty() ? name + ";" : name + ": " + value)) return outOfMemory;
  }
  // Adds no-cache only when the caller set no Cache-Control of its own.
  if (request.cachePolicy == CachePolicy::reloadIgnoringLocalCacheData && !hasCacheControl) {
    if (!appendHeader("Cache-Control: no-cache")) return outOfMemory;
  }

  // Stored in the Transfer at once, so its destructor frees it on any later failure.
  CURL* easy = transfer.easy = curl_easy_init();
  if (!easy) return outOfMemory;
  curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
  // Limiting both the first request and redirects to http and https makes curl refuse other
  // schemes in a Location, which outcomeOf then returns as the redirect response itself.
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS,
                   static_cast<long>(std::clamp(request.maxRedirects, 0, kMostRedirects)));
  // An empty string makes curl offer every encoding it supports and decode the body, so onBodyData
  // receives decoded data.
  curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
  // Keeps curl from using signals, which a multithreaded program needs.
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, timeoutMilliseconds(request.timeoutInterval));
  curl_easy_setopt(easy, CURLOPT_USERAGENT, "Telvora");
  if (request.method == HttpMethod::HEAD) curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
  if (transfer.requestHeaders) curl_easy_setopt(easy, CURLOPT_HTTPHEADER, transfer.requestHeaders);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Transfer::headerCallback);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Transfer::writeCallback);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, transfer.errorText);
  // run reads this back through CURLINFO_PRIVATE when the transfer is done.
  curl_easy_setopt(easy, CURLOPT_PRIVATE, &transfer);
  transfer.maxBodySize = request.maxBodySize;
  return std::nullopt;
}

}  // namespace

// Case-insensitive; when a field repeats, the first one wins.
std::optional<std::string> HttpResponse::header(std::string_view name) const {
  for (const auto& [field, value] : headers) {
    if (equalsIgnoringCase(field, name)) return value;
  }
  return std::nullopt;
}

std::string_view toString(HttpErrorCode code) {
  switch (code) {
    case HttpErrorCode::badURL:
      return "badURL";
    case HttpErrorCode::cannotFindHost:
      return "cannotFindHost";
    case HttpErrorCode::cannotConnect:
      return "cannotConnect";
    case HttpErrorCode::timedOut:
      return "timedOut";
    case HttpErrorCode::cancelled:
      return "cancelled";
    case HttpErrorCode::tooManyRedirects:
      return "tooManyRedirects";
    case HttpErrorCode::bodyTooLarge:
      return "bodyTooLarge";
    case HttpErrorCode::transportFailure:
      return "transportFailure";
  }
  // Reached only for values outside the listed enumerators.
  return "unknown";
}

HttpClient::HttpClient() : state_(std::make_shared<detail::HttpClientState>()) {}

HttpClient::~HttpClient() {
  // Stops here because the state can outlive the client for a moment through a locked weak
  // pointer, while the client's requests must end with it.
  state_->stop();
}

std::shared_ptr<HttpClient> HttpClient::shared() {
  // Function-local static, built on first use and kept until the program exits.
  static const std::shared_ptr<HttpClient> client = std::make_shared<HttpClient>();
  return client;
}

std::shared_ptr<HttpDataTask> HttpClient::dataTask(HttpRequest request,
                                                   DataTaskCompletion completion) {
  auto transfer = std::make_unique<Transfer>();
  transfer->id = state_->nextId();
  // The task is returned even when prepare fails; its cancel then finds no running transfer.
  auto task = std::make_shared<CurlDataTask>(state_, transfer->id);
  if (auto error = prepare(*transfer, request)) {
    // A rejected request still completes through the callback queue, never on the calling thread.
    state_->deliver(std::move(completion), HttpOutcome{nullptr, std::nullopt, std::move(error)});
    return task;
  }
  transfer->completion = std::move(completion);
  state_->start(std::move(transfer));
  return task;
}

}  // namespace telvora
