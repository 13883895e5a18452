/*
 * Work runs on a detached thread, and the shared pointer keeps Done alive for whichever side
 * finishes last. The caller rechecks done, giveUp and the deadline at least every 10 ms.
 */
#include "call_within.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace platform {

bool callWithin(std::function<void()> work, double seconds, bool (*giveUp)()) {
  struct Done {
    std::mutex lock;
    std::condition_variable finished;
    bool done = false;
  };
  auto state = std::make_shared<Done>();
  std::thread([state, work = std::move(work)] {
    work();
    std::lock_guard<std::mutex> guard(state->lock);
    state->done = true;
    state->finished.notify_all();
  }).detach();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  std::unique_lock<std::mutex> guard(state->lock);
  while (!state->done && !(giveUp && giveUp()) && std::chrono::steady_clock::now() < deadline)
    state->finished.wait_for(guard, std::chrono::milliseconds(10));
  // This is read under the lock, so a finish that lands before this read counts, even past the
  // deadline.
  return state->done;
}

}  // namespace platform
