/*
 * Reads a whole regular file into a string of at most maxSize bytes. It fails with unreadable or
 * tooLarge and a message holding the path and the errno text. defaultManager returns one shared
 * instance created on first use.
 */
#include <telvora/platform/FileManager.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

namespace telvora {

std::shared_ptr<FileManager> FileManager::defaultManager() {
  static const auto manager = std::make_shared<FileManager>();
  return manager;
}

Result<std::string, FileManager::Error> FileManager::contents(const std::string& path,
                                                              std::size_t maxSize) const {
  using R = Result<std::string, Error>;
  // O_CLOEXEC keeps the descriptor out of any child process exec'd while the file is open.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return R::failure(Error::unreadable, path + ": " + std::strerror(errno));

  // Closer closes the descriptor on every return path below, including the early failures.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};

  struct stat info {};
  if (::fstat(fd, &info) != 0)
    return R::failure(Error::unreadable, path + ": " + std::strerror(errno));
  // Directories, FIFOs and devices are refused, since their st_size says nothing about how much a
  // read returns.
  if (!S_ISREG(info.st_mode)) return R::failure(Error::unreadable, path + ": not a regular file");
  // The reported size is checked first, so a file already known to be too large is never read at
  // all.
  if (static_cast<std::size_t>(info.st_size) > maxSize) {
    return R::failure(Error::tooLarge,
                      path + ": larger than " + std::to_string(maxSize) + " bytes");
  }

  std::string content;
  // Reserving by the stat size avoids regrowth in the common case where the file does not change.
  content.reserve(static_cast<std::size_t>(info.st_size));
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      // A read interrupted by a signal is retried rather than reported.
      if (errno == EINTR) continue;
      return R::failure(Error::unreadable, path + ": " + std::strerror(errno));
    }
    // The file may grow while it is read.
    if (content.size() + static_cast<std::size_t>(n) > maxSize) {
      return R::failure(Error::tooLarge,
                        path + ": larger than " + std::to_string(maxSize) + " bytes");
    }
    content.append(buffer, static_cast<std::size_t>(n));
  }
  return R::success(std::move(content));
}

}  // namespace telvora
