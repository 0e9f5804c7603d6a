/*
 * Gives each TempDir a fresh directory under the system temp path, writes files into it and
 * removes the whole tree on destruction. fileURLPath turns a filesystem path into a URL path by
 * percent-encoding each segment while keeping the slashes.
 */
#include "support/TempDir.hpp"

#include "base/Url.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <vector>

namespace telvora::test {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "telvora-test-XXXXXX").string();
  // mkdtemp overwrites the XXXXXX in place, so it needs a writable, null-terminated copy of the
  // pattern.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (::mkdtemp(buffer.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = buffer.data();
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The error_code overload keeps the destructor from throwing when removal fails.
  std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::write(const std::string& name, std::string_view content) const {
  const std::string file = path_ + "/" + name;
  std::ofstream out(file, std::ios::binary);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  // The stream's state catches a failure to open the file as well as a failure to write it.
  if (!out) throw std::runtime_error("cannot write " + file);
  return file;
}

std::string TempDir::fileURLPath(const std::string& path) {
  std::string out;
  std::size_t begin = 0;
  for (;;) {
    const std::size_t slash = path.find('/', begin);
    // On the last segment `slash` is npos, so the length is huge and substr runs to the end; a
    // leading slash gives an empty first segment.
    out += percentEncode(std::string_view(path).substr(begin, slash - begin));
    if (slash == std::string::npos) return out;
    out += '/';
    begin = slash + 1;
  }
}

}  // namespace telvora::test
