/*
 * Loads one configuration document for a URL and hands a completion either the decoded Config or
 * an Error with a detail text. A "file" URL is read from disk on the utility work queue. Any other
 * text goes to the HTTP fetcher, except text that does not parse as a URL, which fails on the
 * utility queue rather than inside load. Both paths cap the document at kMaxDocumentSize and share
 * one decode step.
 */
#include <telvora/ConfigCoding.hpp>
#include <telvora/ConfigProvider.hpp>
#include <telvora/platform/PlatformServices.hpp>

#include "base/Url.hpp"
#include "base/WorkQueue.hpp"

#include <utility>

namespace telvora {
namespace {

using LoadResult = ConfigProvider::LoadResult;
using Error = ConfigProvider::Error;

// Decode failures keep the detail text from ConfigCoding, which names the failing key path.
LoadResult decodeDocument(std::string_view bytes) {
  auto decoded = decodeConfigData(bytes);
  if (!decoded) return LoadResult::failure(Error::decodeFailed, decoded.detail());
  return LoadResult::success(std::move(decoded).value().data);
}

std::string tooLargeDetail() {
  return "document larger than " + std::to_string(ConfigProvider::kMaxDocumentSize) + " bytes";
}

}  // namespace

// A null fetcher or file manager is replaced by the platform's standard one, so the members are
// never null for later loads.
ConfigProvider::ConfigProvider(std::string configURL, std::shared_ptr<HttpFetcher> session,
                               std::shared_ptr<FileManager> fileManager)
    : configURL(std::move(configURL)),
      session(session ? std::move(session) : PlatformServices::standard().http),
      fileManager(fileManager ? std::move(fileManager) : PlatformServices::standard().files) {}

void ConfigProvider::load(Completion completion) const {
  // Only a URL that parses with scheme "file" goes to disk. An unparsable text takes the remote
  // path, which reports it.
  const std::optional<Url> url = Url::parse(configURL);
  if (url && url->scheme == "file") {
    loadFromLocal(std::move(completion));
  } else {
    loadFromRemote(std::move(completion));
  }
}

void ConfigProvider::loadFromLocal(Completion completion) const {
  // Captures copies, not the provider, so the load finishes on its own.
  WorkQueue::utility().async(
      [url = configURL, files = fileManager, completion = std::move(completion)] {
        const std::optional<Url> parsed = Url::parse(url);
        if (!parsed) {
          completion(LoadResult::failure(Error::urlNotFound, "not a URL: " + url));
          return;
        }
        // The path is percent-decoded, so "%20" in the URL becomes a space in the file name.
        auto bytes = files->contents(percentDecode(parsed->path), kMaxDocumentSize);
        if (!bytes) {
          // A file over the size cap is reported as decodeFailed and not as fileNotFound, matching
          // the HTTP case for an oversized body.
          if (bytes.error() == FileManager::Error::tooLarge) {
            completion(LoadResult::failure(Error::decodeFailed, tooLargeDetail()));
          } else {
            completion(LoadResult::failure(Error::fileNotFound, bytes.detail()));
          }
          return;
        }
        completion(decodeDocument(bytes.value()));
      });
}

void ConfigProvider::loadFromRemote(Completion completion) const {
  if (!Url::parse(configURL)) {
    // Reported through the queue so the completion is not called from inside load.
    WorkQueue::utility().async([url = configURL, completion = std::move(completion)] {
      completion(LoadResult::failure(Error::urlNotFound, "not a URL: " + url));
    });
    return;
  }
  HttpRequest request;
  request.url = configURL;
  request.maxBodySize = kMaxDocumentSize;
  session->dataTask(std::move(request), [completion = std::move(completion)](
                                            Bytes body, std::optional<HttpResponse> response,
                                            std::optional<HttpError> error) {
    // With no response at all, the detail is the transport error's code and message, or "no HTTP
    // response" if the fetcher gave neither.
    if (!response) {
      completion(LoadResult::failure(
          Error::unknownError, error ? std::string(toString(error->code)) + ": " + error->message
                                     : std::string("no HTTP response")));
      return;
    }
    // Any status outside 200 to 299, such as 304 or 404, is an httpError, even when a body came
    // with it.
    if (response->statusCode < 200 || response->statusCode > 299) {
      completion(LoadResult::failure(Error::httpError,
                                     "HTTP status " + std::to_string(response->statusCode)));
      return;
    }
    // A missing body with the bodyTooLarge code gets the same size message as the file path, and
    // any other missing body reads "no body".
    if (!body) {
      completion(LoadResult::failure(Error::decodeFailed,
                                     error && error->code == HttpErrorCode::bodyTooLarge
                                         ? tooLargeDetail()
                                         : std::string("no body")));
      return;
    }
    completion(decodeDocument(*body));
  });
}

std::string_view toString(ConfigProvider::Error error) {
  switch (error) {
    case Error::fileNotFound:
      return "fileNotFound";
    case Error::decodeFailed:
      return "decodeFailed";
    case Error::unknownError:
      return "unknownError";
    case Error::httpError:
      return "httpError";
    case Error::urlNotFound:
      return "urlNotFound";
  }
  // Reached only for a value outside the listed cases.
  return "unknownError";
}

}  // namespace telvora
