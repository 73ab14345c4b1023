/*
 * Keeps each thread's observer beside a shared count of observing threads, and passes decisions to
 * the observer's callback.
 */
#include "frame/observer.h"

namespace observe {

std::atomic<uint32_t> g_observing{0};

namespace {
thread_local const VerdictObserver* t_observer = nullptr;
}  // namespace

const VerdictObserver* ThreadObserver() { return t_observer; }

void Tell(const VerdictObserver* observer, const char* rule, const char* stage,
          const char* reading, bool held, const ObservedValue* values, uint32_t count) {
  if (!observer || !observer->step) return;
  // The step lives on this stack frame, so the callback must not keep its address.
  const ObservedStep step{rule, stage, reading, held ? 1u : 0u, count, values};
  observer->step(observer->context, &step);
}

}  // namespace observe

void SetCurrentObserver(const VerdictObserver* observer) {
  using observe::g_observing;
  using observe::t_observer;
  // Only crossing between null and non-null moves the count: setting A, B, then null adds 1, 0,
  // -1.
  if (observer && !t_observer) g_observing.fetch_add(1, std::memory_order_relaxed);
  if (!observer && t_observer) g_observing.fetch_sub(1, std::memory_order_relaxed);
  t_observer = observer;
}
