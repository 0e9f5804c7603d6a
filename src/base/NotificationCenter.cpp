/*
 * Keeps a registry of observers keyed by name. addObserver stores a shared ObserverEntry under its
 * name and returns an Observation, which removes the entry on remove, on reassignment or on
 * destruction. post copies the matching entries under the mutex, then calls their blocks outside
 * it, checking each entry's active flag just before the call. This lets blocks add or remove
 * observers while a post runs. Observations hold the state weakly, so one that outlives its center
 * only clears its flag.
 */
#include <telvora/platform/NotificationCenter.hpp>
#include <telvora/platform/ThreadAnnotations.hpp>

#include <algorithm>
#include <atomic>
#include <utility>
#include <vector>

namespace telvora {

namespace detail {

struct ObserverEntry {
  ObserverEntry(std::string n, const void* s, NotificationCenter::Block b)
      : name(std::move(n)), sender(s), block(std::move(b)) {}

  // These fields are const, so post can read them without the lock.
  const std::string name;
  const void* const sender;
  const NotificationCenter::Block block;
  // Checked just before each call, so a removal made during a post holds.
  std::atomic<bool> active{true};
};

using ObserverMap = std::map<std::string, std::vector<std::shared_ptr<ObserverEntry>>, std::less<>>;

struct NotificationCenterState {
  void remove(const std::shared_ptr<ObserverEntry>& entry) {
    MutexLock lock(mutex);
    auto it = observers.find(entry->name);
    if (it == observers.end()) return;
    auto& list = it->second;
    list.erase(std::remove(list.begin(), list.end(), entry), list.end());
    // An emptied list is erased, so names with no observers leave nothing behind in the map.
    if (list.empty()) observers.erase(it);
  }

  Mutex mutex;
  ObserverMap observers TELVORA_GUARDED_BY(mutex);  // by name, each list in the order added
};

}  // namespace detail

NotificationCenter::Observation::Observation(std::weak_ptr<detail::NotificationCenterState> center,
                                             std::shared_ptr<detail::ObserverEntry> entry)
    : center_(std::move(center)), entry_(std::move(entry)) {}

NotificationCenter::Observation& NotificationCenter::Observation::operator=(
    Observation&& other) noexcept {
  // Guards against self-move, which would otherwise remove the registration being kept.
  if (this != &other) {
    // The current registration is removed before the other one is taken over.
    remove();
    center_ = std::move(other.center_);
    entry_ = std::move(other.entry_);
  }
  return *this;
}

NotificationCenter::Observation::~Observation() {
  remove();
}

void NotificationCenter::Observation::remove() {
  if (!entry_) return;
  // The flag is cleared before the removal that takes the lock, so a post already holding a copy
  // of the entry skips this block.
  entry_->active = false;
  if (auto center = center_.lock()) center->remove(entry_);
  center_.reset();
  entry_.reset();  // the block goes once no post under way holds it
}

bool NotificationCenter::Observation::isActive() const {
  return entry_ && entry_->active;
}

NotificationCenter::NotificationCenter()
    : state_(std::make_shared<detail::NotificationCenterState>()) {}

NotificationCenter::~NotificationCenter() {
  // The map is swapped out under the lock and destroyed after it is released, so no block's
  // destructor runs while the mutex is held.
  detail::ObserverMap dropped;
  {
    MutexLock lock(state_->mutex);
    dropped.swap(state_->observers);
  }
  for (auto& [name, list] : dropped) {
    for (auto& entry : list)
      entry->active = false;
  }
}

NotificationCenter& NotificationCenter::defaultCenter() {
  // Never destroyed: observations held by other statics may outlive it.
  static NotificationCenter* const center = new NotificationCenter();
  return *center;
}

NotificationCenter::Observation NotificationCenter::addObserver(std::string name,
                                                                const void* sender, Block block) {
  // An empty block gives an empty Observation, whose isActive is false.
  if (!block) return Observation();
  // The name is copied into the entry before being moved into the map key.
  auto entry = std::make_shared<detail::ObserverEntry>(name, sender, std::move(block));
  {
    MutexLock lock(state_->mutex);
    state_->observers[std::move(name)].push_back(entry);
  }
  return Observation(state_, std::move(entry));
}

void NotificationCenter::post(std::string_view name, const void* object, UserInfo userInfo) {
  std::vector<std::shared_ptr<detail::ObserverEntry>> matching;
  {
    MutexLock lock(state_->mutex);
    auto it = state_->observers.find(name);
    if (it == state_->observers.end()) return;
    for (const auto& entry : it->second) {
      // A null sender matches every object. Otherwise the match is by pointer identity with the
      // posted object.
      if (entry->sender == nullptr || entry->sender == object) matching.push_back(entry);
    }
  }
  // The notification is built once, after the lock is released, and is shared by every matching
  // block.
  const Notification notification{std::string(name), object, std::move(userInfo)};
  for (const auto& entry : matching) {
    if (entry->active) entry->block(notification);
  }
}

}  // namespace telvora
