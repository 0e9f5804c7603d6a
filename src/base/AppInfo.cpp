/*
 * Holds process-wide application identity: an optional package identifier and an optional name,
 * kept in one lazily created Info that is never freed and is guarded by its mutex. Getters return
 * copies taken under the lock, and setters replace the values. The name starts as the program's
 * short invocation name when the C library gives a non-empty one.
 */
#include <telvora/AppInfo.hpp>
#include <telvora/platform/ThreadAnnotations.hpp>

#include <cerrno>

namespace telvora {
namespace {

struct Info {
  Info() {
    // program_invocation_short_name is a GNU C library extension declared through <cerrno>.
    const char* program = program_invocation_short_name;
    if (program != nullptr && *program != '\0') name = program;
  }

  Mutex mutex;
  std::optional<std::string> packageIdentifier TELVORA_GUARDED_BY(mutex);
  std::optional<std::string> name TELVORA_GUARDED_BY(mutex);
};

Info& info() {
  static Info* const instance = new Info;  // never destroyed: readable during static destruction
  return *instance;
}

}  // namespace

std::optional<std::string> AppInfo::packageIdentifier() {
  Info& app = info();
  MutexLock lock(app.mutex);
  return app.packageIdentifier;
}

void AppInfo::setPackageIdentifier(std::optional<std::string> identifier) {
  Info& app = info();
  MutexLock lock(app.mutex);
  app.packageIdentifier = std::move(identifier);
}

std::optional<std::string> AppInfo::name() {
  Info& app = info();
  MutexLock lock(app.mutex);
  return app.name;
}

void AppInfo::setName(std::optional<std::string> name) {
  Info& app = info();
  MutexLock lock(app.mutex);
  app.name = std::move(name);
}

}  // namespace telvora
