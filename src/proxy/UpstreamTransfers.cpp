/*
 * Runs libcurl multi transfers on the EventLoop's thread through curl's socket interface.
 * onSocket() turns curl's socket interest into loop watches, and onTimer() records curl's
 * deadline, which the turn hook fires. act() advances curl, and finishDone() hands each finished
 * transfer to the Done it was added with. Easy handles are kept for reuse, up to 32 spares.
 */
#include "proxy/UpstreamTransfers.hpp"

#include "proxy/EventLoop.hpp"

#include <sys/epoll.h>

#include <utility>
#include <vector>

namespace telvora {

UpstreamTransfers::UpstreamTransfers(EventLoop& loop) : loop_(loop), multi_(curl_multi_init()) {
  // The callbacks are set before any handle is added, since curl calls them as soon as a transfer
  // starts.
  curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, &UpstreamTransfers::onSocket);
  curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
  curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, &UpstreamTransfers::onTimer);
  curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
  TELVORA_DCHECK_IN_LOOP_THREAD(loop_);
  // turn() runs on every loop turn and returns how many milliseconds the loop may sleep for curl's
  // sake, -1 for no limit.
  loop_.addTurnHook([this] { return turn(); });
}

UpstreamTransfers::~UpstreamTransfers() {
  TELVORA_DCHECK_IN_LOOP_THREAD(loop_);
  // Transfers still running are detached and their Done callbacks are dropped without being
  // called.
  for (auto& [easy, done] : running_)
    curl_multi_remove_handle(multi_, easy);
  running_.clear();
  for (CURL* easy : spare_)
    curl_easy_cleanup(easy);
  curl_multi_cleanup(multi_);
}

bool UpstreamTransfers::add(CURL* easy, Done done) {
  TELVORA_DCHECK_IN_LOOP_THREAD(loop_);
  // When the multi handle rejects the easy handle, `done` is not kept and will not be called.
  if (curl_multi_add_handle(multi_, easy) != CURLM_OK) return false;
  running_.emplace(easy, std::move(done));
  // Sent now rather than on the loop's next turn: the request goes out
  // while the player's request is still being read.
  act(CURL_SOCKET_TIMEOUT, 0);
  return true;
}

void UpstreamTransfers::remove(CURL* easy) {
  TELVORA_DCHECK_IN_LOOP_THREAD(loop_);
  // Only a tracked handle is detached, and its Done is never called, so removing twice or after
  // completion does nothing.
  if (running_.erase(easy) > 0) curl_multi_remove_handle(multi_, easy);
}

CURL* UpstreamTransfers::acquire() {
  TELVORA_DCHECK_IN_LOOP_THREAD(loop_);
  if (spare_.empty()) return curl_easy_init();
  CURL* easy = spare_.back();
  spare_.pop_back();
  // The reset clears the options set by the handle's previous transfer before it is reused.
  curl_easy_reset(easy);
  return easy;
}

void UpstreamTransfers::recycle(CURL* easy) {
  TELVORA_DCHECK_IN_LOOP_THREAD(loop_);
  constexpr std::size_t kSpareHandles = 32;
  // A null handle is ignored; past 32 spares, the handle is freed instead of kept.
  if (!easy) return;
  if (spare_.size() < kSpareHandles) {
    spare_.push_back(easy);
  } else {
    curl_easy_cleanup(easy);
  }
}

int UpstreamTransfers::onSocket(CURL*, curl_socket_t socket, int what, void* self, void*) {
  auto* transfers = static_cast<UpstreamTransfers*>(self);
  TELVORA_DCHECK_IN_LOOP_THREAD(transfers->loop_);
  // Curl no longer needs this socket: its watch is dropped.
  if (what == CURL_POLL_REMOVE) {
    transfers->loop_.unwatch(socket);
    return 0;
  }
  std::uint32_t events = 0;
  if (what & CURL_POLL_IN) events |= EPOLLIN;
  if (what & CURL_POLL_OUT) events |= EPOLLOUT;
  transfers->loop_.watch(socket, events, [transfers, socket](std::uint32_t ready) {
    int flags = 0;
    // A hang-up is reported as readable, so curl reads the socket and sees the connection end.
    if (ready & (EPOLLIN | EPOLLHUP)) flags |= CURL_CSELECT_IN;
    if (ready & EPOLLOUT) flags |= CURL_CSELECT_OUT;
    if (ready & EPOLLERR) flags |= CURL_CSELECT_ERR;
    transfers->act(socket, flags);
  });
  return 0;
}

int UpstreamTransfers::onTimer(CURLM*, long milliseconds, void* self) {
  auto* transfers = static_cast<UpstreamTransfers*>(self);
  TELVORA_DCHECK_IN_LOOP_THREAD(transfers->loop_);
  // A negative time means curl has no timer; zero means it wants to run now, on the loop's next
  // turn.
  if (milliseconds < 0) {
    transfers->timerDue_.reset();
  } else {
    transfers->timerDue_ =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    transfers->loop_.wakeBy(*transfers->timerDue_);
  }
  return 0;
}

void UpstreamTransfers::act(curl_socket_t socket, int events) {
  TELVORA_DCHECK_IN_LOOP_THREAD(loop_);
  int running = 0;
  curl_multi_socket_action(multi_, socket, events, &running);
  finishDone();
}

void UpstreamTransfers::finishDone() {
  TELVORA_DCHECK_IN_LOOP_THREAD(loop_);
  // Collected first: a Done may add or remove transfers.
  std::vector<std::pair<CURL*, CURLcode>> finished;
  int left = 0;
  while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
    if (message->msg == CURLMSG_DONE)
      finished.emplace_back(message->easy_handle, message->data.result);
  }
  for (auto [easy, result] : finished) {
    const auto it = running_.find(easy);
    // A handle removed with remove() after curl finished it has no Done left and is skipped.
    if (it == running_.end()) continue;
    Done done = std::move(it->second);
    running_.erase(it);
    // The handle is detached before `done` runs, so the callback may recycle it or add it again.
    curl_multi_remove_handle(multi_, easy);
    done(result);
  }
}

long UpstreamTransfers::turn() {
  TELVORA_DCHECK_IN_LOOP_THREAD(loop_);
  if (!timerDue_) return -1;
  const auto now = std::chrono::steady_clock::now();
  if (now >= *timerDue_) {
    timerDue_.reset();
    // Firing the timeout can make curl set a new timer through onTimer(), which is read below.
    act(CURL_SOCKET_TIMEOUT, 0);
    if (!timerDue_) return -1;
  }
  // Rounded up, so the loop does not wake before the deadline: 2.3 ms left gives 3; a deadline
  // already past gives 0.
  const auto wait =
      std::chrono::ceil<std::chrono::milliseconds>(*timerDue_ - std::chrono::steady_clock::now());
  return std::max<long>(0, static_cast<long>(wait.count()));
}

}  // namespace telvora
