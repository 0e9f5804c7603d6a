/*
 * Serves interface files by name, either from a folder on disk through the file manager or from an
 * in-memory map of names to contents. The library-wide bundle is a replaceable pointer behind a
 * mutex; when none is set, library() falls back to the compiled-in set, which is built once from
 * the embedded file table. contents() refuses anything but a bare file name before looking
 * anywhere, so a name cannot reach outside the folder.
 */
#include <telvora/platform/Bundle.hpp>

#include <telvora/platform/FileManager.hpp>
#include <telvora/platform/ThreadAnnotations.hpp>
#include "ui/EmbeddedFiles.hpp"

namespace telvora {
namespace {

// Rejects empty, "." and "..", and any name holding a slash, backslash or NUL; the search set is
// built with length 3 so that the NUL is one of the characters searched for.
bool isPlainFileName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

struct LibraryBundle {
  Mutex mutex;
  std::shared_ptr<const Bundle> bundle TELVORA_GUARDED_BY(mutex);  // null: compiledIn()
};

LibraryBundle& libraryBundle() {
  static LibraryBundle instance;
  return instance;
}

}  // namespace

std::shared_ptr<const Bundle> Bundle::atPath(std::string folder) {
  return std::make_shared<const Bundle>(Token{}, std::move(folder), Files{});
}

std::shared_ptr<const Bundle> Bundle::withFiles(Files files) {
  return std::make_shared<const Bundle>(Token{}, std::nullopt, std::move(files));
}

std::shared_ptr<const Bundle> Bundle::compiledIn() {
  // Built on the first call only, as a function-local static, copying each embedded name and text
  // into the map; later calls share this same bundle.
  static const std::shared_ptr<const Bundle> bundle = [] {
    Files files;
    for (const detail::EmbeddedFile& f : detail::embeddedInterfaceFiles()) {
      files.emplace(std::string(f.name), std::string(f.contents));
    }
    return withFiles(std::move(files));
  }();
  return bundle;
}

std::shared_ptr<const Bundle> Bundle::library() {
  LibraryBundle& library = libraryBundle();
  {
    MutexLock lock(library.mutex);
    // The lock is released before falling back, and setLibrary(nullptr) brings the compiled-in set
    // back.
    if (library.bundle) return library.bundle;
  }
  return compiledIn();
}

void Bundle::setLibrary(std::shared_ptr<const Bundle> bundle) {
  LibraryBundle& library = libraryBundle();
  MutexLock lock(library.mutex);
  library.bundle = std::move(bundle);
}

Result<std::string, Bundle::Error> Bundle::contents(std::string_view fileName,
                                                    std::size_t maxSize) const {
  using R = Result<std::string, Error>;
  if (!isPlainFileName(fileName)) {
    return R::failure(Error::notFound, "not a plain file name: " + std::string(fileName));
  }
  if (folder_) {
    auto read =
        FileManager::defaultManager()->contents(*folder_ + "/" + std::string(fileName), maxSize);
    if (read.ok()) return R::success(std::move(read).value());
    // Any read failure other than tooLarge is reported as notFound, keeping the file manager's
    // detail text.
    return R::failure(
        read.error() == FileManager::Error::tooLarge ? Error::tooLarge : Error::notFound,
        read.detail());
  }
  const auto found = files_.find(fileName);
  if (found == files_.end()) {
    return R::failure(Error::notFound, "no file " + std::string(fileName) + " in the bundle");
  }
  if (found->second.size() > maxSize) {
    return R::failure(Error::tooLarge, std::string(fileName) + " is larger than " +
                                           std::to_string(maxSize) + " bytes");
  }
  return R::success(found->second);
}

}  // namespace telvora
