/*
 * Resolves a VAST response to one inline ad by walking its wrapper chain. resolve stores the
 * completion and passes the read document to accept. An inline ad finishes at once. A wrapper adds
 * its tracking to wrappers_, is checked against loops and the redirect limit, has its ad tag URI
 * recorded in followed_, and is fetched by follow. The fetch callback turns the body into a
 * Fetched on the HTTP client's thread and posts it to the main run loop, where received feeds it
 * back into accept. Every path ends in finish, either directly or through fail, which first fires
 * the error URLs gathered so far.
 */
#include "adsdk/VastResolver.hpp"

#include <telvora/platform/RunLoop.hpp>

#include <telvora/platform/HttpFetcher.hpp>
#include "adsdk/VastMacros.hpp"
#include "base/Url.hpp"

#include <algorithm>
#include <optional>

namespace telvora {

// What a wrapper fetch gave, read on the HTTP client's thread: either the
// document reader's answer, or why there was no document to read.
struct VastResolver::Fetched {
  std::string url;
  std::optional<Result<VastDocument, VastDocumentError>> read;
  AdErrorCode failure = AdErrorCode::wrapperLoadFailed;
  std::string failureDetail;
};

namespace {

VastResolver::Fetched readFetched(std::string url, const Bytes& body,
                                  const std::optional<HttpResponse>& response,
                                  const std::optional<HttpError>& error) {
  // The failure starts as wrapperLoadFailed, and only an oversized body turns it into
  // documentMalformed. read is set only when a 2xx response came with a body.
  VastResolver::Fetched fetched{std::move(url), std::nullopt, AdErrorCode::wrapperLoadFailed, {}};
  const std::string from = " from " + fetched.url;
  // This is checked before the response, so an oversized body counts as a malformed document even
  // when a response did arrive.
  if (error && error->code == HttpErrorCode::bodyTooLarge) {
    fetched.failure = AdErrorCode::documentMalformed;
    fetched.failureDetail =
        "a document of more than " + std::to_string(kMaxVastDocumentSize) + " bytes" + from;
  } else if (!response) {
    fetched.failureDetail = (error ? error->message : std::string("no response")) + from;
  } else if (response->statusCode < 200 || response->statusCode >= 300) {
    fetched.failureDetail = "HTTP status " + std::to_string(response->statusCode) + from;
  } else if (!body) {
    fetched.failureDetail = (error ? error->message : std::string("no body")) + from;
  } else {
    fetched.read.emplace(readVastDocument(*body));
  }
  return fetched;
}

bool isHttpUrl(const std::string& text) {
  const std::optional<Url> url = Url::parse(text);
  return url && (url->scheme == "http" || url->scheme == "https") && !url->host.empty();
}

}  // namespace

// Both wrapperLimitReached and wrapperLoop report 302. invalidRequest, and any value outside the
// listed cases, falls through to 900.
int vastErrorCode(AdErrorCode code) {
  switch (code) {
    case AdErrorCode::documentMalformed:
      return 100;
    case AdErrorCode::adMalformed:
      return 101;
    case AdErrorCode::noPlayableAd:
      return 303;
    case AdErrorCode::wrapperLoadFailed:
      return 301;
    case AdErrorCode::wrapperLimitReached:
    case AdErrorCode::wrapperLoop:
      return 302;
    case AdErrorCode::playbackFailed:
      return 400;
    case AdErrorCode::invalidRequest:
      break;
  }
  return 900;
}

// Every listed reader error maps to a case. The return after the switch covers values outside the
// enumerators.
AdErrorCode adErrorCode(VastDocumentError error) {
  switch (error) {
    case VastDocumentError::tooLarge:
    case VastDocumentError::notXml:
    case VastDocumentError::notVast:
      return AdErrorCode::documentMalformed;
    case VastDocumentError::noAd:
    case VastDocumentError::noLinearCreative:
      return AdErrorCode::noPlayableAd;
    case VastDocumentError::invalidDuration:
    case VastDocumentError::noAdTagUri:
      return AdErrorCode::adMalformed;
  }
  return AdErrorCode::documentMalformed;
}

VastResolver::VastResolver(AdsSettings settings, std::shared_ptr<HttpFetcher> http, Tracker tracker)
    : settings_(settings), http_(std::move(http)), tracker_(std::move(tracker)) {}

// If the fetch has already answered, the posted main-queue task finds the weak pointer expired and
// drops the answer.
VastResolver::~VastResolver() {
  if (task_) task_->cancel();
}

void VastResolver::resolve(std::string_view document, Completion completion) {
  completion_ = std::move(completion);
  accept(readVastDocument(document));
}

void VastResolver::accept(Result<VastDocument, VastDocumentError> read) {
  if (!read.ok()) {
    // Naming the last followed URI points a failure in a fetched document at the URL it came from.
    // For the document passed to resolve, followed_ is empty and nothing is added.
    const std::string where = followed_.empty() ? "" : " (from " + followed_.back() + ")";
    fail(adErrorCode(read.error()), read.detail() + where);
    return;
  }
  VastDocument ad = std::move(read).value();
  if (ad.kind == VastDocument::Kind::inLine) {
    // The argument order is the reverse of the wrapper branch below. Here the chain's accumulated
    // tracking and the inline ad meet, and the ad is what the completion receives.
    addWrapperTracking(ad, wrappers_);
    finish(Outcome::success(std::move(ad)));
    return;
  }
  // The merge happens before the loop and limit checks, so a failure below also fires this
  // wrapper's error URLs.
  addWrapperTracking(wrappers_, ad);
  // URIs are compared as written, so A pointing to B pointing back to A fails on the second A. Two
  // spellings of the same URL are not caught.
  if (std::find(followed_.begin(), followed_.end(), ad.adTagUri) != followed_.end()) {
    fail(AdErrorCode::wrapperLoop, "the wrapper chain comes back to " + ad.adTagUri);
    return;
  }
  // A negative maxRedirects counts as 0, which makes the very first wrapper fail. With 2, the
  // third wrapper in a row fails, because followed_ already holds two URIs.
  const int limit = std::max(settings_.maxRedirects, 0);
  if (static_cast<int>(followed_.size()) >= limit) {
    fail(AdErrorCode::wrapperLimitReached, "more than " + std::to_string(limit) +
                                               " wrappers in a row, the last pointing to " +
                                               ad.adTagUri);
    return;
  }
  followed_.push_back(ad.adTagUri);
  follow(ad.adTagUri);
}

void VastResolver::follow(const std::string& adTagUri) {
  // The validity check applies to the URL the tracker produced, while the error message quotes the
  // raw ad tag URI.
  const std::string url = tracker_.adRequestURL(adTagUri);
  if (!isHttpUrl(url) || !http_) {
    fail(AdErrorCode::wrapperLoadFailed, "the ad tag URI is no http(s) URL: " + adTagUri);
    return;
  }
  HttpRequest request;
  request.url = url;
  request.timeoutInterval = settings_.vastLoadTimeout;
  request.maxBodySize = kMaxVastDocumentSize;
  // The callback holds only a weak reference, so an in-flight fetch never keeps the resolver
  // alive.
  std::weak_ptr<VastResolver> weak = weak_from_this();
  task_ = http_->dataTask(std::move(request),
                          [weak, url](Bytes body, std::optional<HttpResponse> response,
                                      std::optional<HttpError> error) {
                            // On the HTTP client's thread: only reading here, the resolver is
                            // touched on the main queue.
                            Fetched fetched = readFetched(url, body, response, error);
                            RunLoop::main().async([weak, fetched = std::move(fetched)] {
                              if (const std::shared_ptr<VastResolver> self = weak.lock())
                                self->received(fetched);
                            });
                          });
}

void VastResolver::received(const Fetched& fetched) {
  // The finished task is dropped so the destructor does not cancel it.
  task_.reset();
  if (!fetched.read) {
    fail(fetched.failure, fetched.failureDetail);
    return;
  }
  accept(*fetched.read);
}

void VastResolver::fail(AdErrorCode code, std::string detail) {
  // The accumulated wrapper error URLs are fired with the VAST number of the failure, before the
  // completion can drop this resolver.
  tracker_.fire("error", wrappers_.errors, std::nullopt, vastErrorCode(code));
  finish(Outcome::failure(code, std::move(detail)));
}

void VastResolver::finish(Outcome outcome) {
  // An empty completion means the chain has already finished, which keeps the completion to
  // exactly one call.
  if (!completion_) return;
  // The completion may drop the owner's reference to this resolver.
  const std::shared_ptr<VastResolver> keepAlive = shared_from_this();
  // The completion is moved out and explicitly cleared before the call, so any re-entrant finish
  // from inside it returns early.
  Completion completion = std::move(completion_);
  completion_ = nullptr;
  completion(std::move(outcome));
}

}  // namespace telvora
