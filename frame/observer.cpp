#include "frame/observer.h"

#include <atomic>

namespace {

// How many threads have an observer. The scans of every other thread read
// this one word and go on: the thread's own slot is looked up only while
// some thread observes.
std::atomic<uint32_t> g_observing{0};
thread_local const VerdictObserver* t_observer = nullptr;

}  // namespace

const VerdictObserver* CurrentObserver() {
  if (g_observing.load(std::memory_order_relaxed) == 0) return nullptr;
  return t_observer;
}

void SetCurrentObserver(const VerdictObserver* observer) {
  if (observer && !t_observer) g_observing.fetch_add(1, std::memory_order_relaxed);
  if (!observer && t_observer) g_observing.fetch_sub(1, std::memory_order_relaxed);
  t_observer = observer;
}

namespace observe {

void Tell(const VerdictObserver* observer, const char* rule, const char* stage,
          const char* reading, bool held, const ObservedValue* values, uint32_t count) {
  if (!observer || !observer->step) return;
  const ObservedStep step{rule, stage, reading, held ? 1u : 0u, count, values};
  observer->step(observer->context, &step);
}

}  // namespace observe
