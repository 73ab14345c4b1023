// Work on a stream of items in worker threads, with the results handed on in
// the order the items came in, so that a run with many threads prints what a
// one-thread run prints. At most a window of items is in flight: the
// producer waits while the oldest unfinished item holds the rest back, which
// bounds both the memory and the reordering.
//
// The producer queues each item as it comes, so that none waits for others,
// and wakes a waiting worker only when no worker is busy or the queue grows
// beyond what the busy ones take; a worker thread is started only when
// there is none to wake, so a run over a few files starts a few threads,
// not one for each of the machine's cores. Workers take their items
// themselves, several at a time while the queue is long, one lock for many.
// Finished results wait in a ring of the window's size, in their order.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

template <typename In, typename Out>
class OrderedPipeline {
 public:
  using Work = std::function<Out(int worker, In& item)>;
  using Emit = std::function<void(Out& result)>;

  // With one job everything runs on the caller's thread.
  OrderedPipeline(int jobs, Work work, Emit emit)
      : jobs_(jobs < 1 ? 1 : jobs), window_(kWindowPerJob * size_t(jobs_)), work_(std::move(work)),
        emit_(std::move(emit)) {
    if (jobs_ > 1) finished_.resize(window_);
  }
  ~OrderedPipeline() { Finish(); }
  OrderedPipeline(const OrderedPipeline&) = delete;
  OrderedPipeline& operator=(const OrderedPipeline&) = delete;

  void Submit(In item) {
    if (jobs_ == 1) {
      Out result = work_(0, item);
      emit_(result);
      return;
    }
    bool wake, start;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      if (submitted_ - emitted_ >= window_) {
        // Once the window is full the producer waits until a quarter of it
        // is free again, not for every line: one wake per line kept it and
        // the emitting worker trading places.
        producerWaits_ = true;
        room_.wait(lock, [&] { return RoomForProducer(); });
        producerWaits_ = false;
      }
      queue_.emplace_back(submitted_++, std::move(item));
      // A busy worker takes the item when it is done with its own; another
      // is woken only when none is busy or the queue outgrows the busy ones,
      // since a wake for every item costs more than a quick item's scan.
      // A started worker that has not yet taken its first item counts as
      // busy. Only the producer starts threads, so threads_ is read here
      // without a lock of its own.
      const size_t started = threads_.size();
      const size_t busy = started - size_t(idle_);
      const bool wanted = busy == 0 || queue_.size() > 2 * busy;
      wake = wanted && idle_ > 0;
      start = wanted && idle_ == 0 && started < size_t(jobs_);
    }
    if (wake) queued_.notify_one();
    // Only the producer starts and joins threads, so threads_ needs no lock.
    if (start) threads_.emplace_back([this, w = int(threads_.size())] { Loop(w); });
  }

  // Waits until every submitted item was emitted.
  void Finish() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      closing_ = true;
    }
    queued_.notify_all();
    for (std::thread& thread : threads_) thread.join();
    threads_.clear();
  }

 private:
  // The most items a worker takes at once: its share of the queue, up to this.
  static constexpr size_t kTakeMost = 8;
  // Items in flight per worker. One slow item (a large file, pages not in
  // memory) holds back the output of all that follow it: the window must
  // let the other workers go on meanwhile, for a few hundred files' time.
  static constexpr size_t kWindowPerJob = 128;

  void Loop(int worker) {
    std::vector<std::pair<uint64_t, In>> taken;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      if (queue_.empty() && !closing_) {
        ++idle_;
        queued_.wait(lock, [&] { return closing_ || !queue_.empty(); });
        --idle_;
      }
      if (queue_.empty()) return;
      const size_t share = std::min(kTakeMost, std::max<size_t>(1, queue_.size() / size_t(jobs_)));
      for (size_t i = 0; i < share; ++i) {
        taken.push_back(std::move(queue_.front()));
        queue_.pop_front();
      }
      for (auto& [sequence, item] : taken) {
        lock.unlock();
        Out result = work_(worker, item);
        lock.lock();
        finished_[sequence % window_].emplace(std::move(result));
        EmitReady(lock);
      }
      taken.clear();
    }
  }

  bool RoomForProducer() const { return submitted_ - emitted_ <= window_ - window_ / 4; }

  // One thread at a time emits the run of finished items from the oldest
  // outstanding one on, which keeps the order; it emits with the lock
  // released, so that the other workers take and finish items while a line
  // is written. An item finished meanwhile is found by the emitter when it
  // looks again.
  void EmitReady(std::unique_lock<std::mutex>& lock) {
    if (emitting_) return;
    emitting_ = true;
    for (std::optional<Out>* next; (next = &finished_[emitted_ % window_])->has_value();) {
      Out out = std::move(**next);
      next->reset();
      lock.unlock();
      emit_(out);
      lock.lock();
      ++emitted_;
      if (producerWaits_ && RoomForProducer()) room_.notify_one();
    }
    emitting_ = false;
  }

  const int jobs_;
  const size_t window_;  // items in flight at most; sequence numbers map onto the ring modulo it
  Work work_;
  Emit emit_;
  std::mutex mutex_;
  std::condition_variable queued_;  // an item to take, or closing
  std::condition_variable room_;    // the window has room for the producer
  std::deque<std::pair<uint64_t, In>> queue_;
  std::vector<std::optional<Out>> finished_;  // by sequence modulo the window
  uint64_t submitted_ = 0;
  uint64_t emitted_ = 0;
  bool closing_ = false;
  bool emitting_ = false;       // a worker is emitting; the others leave it to it
  bool producerWaits_ = false;  // the producer waits for room
  int idle_ = 0;                // workers waiting for an item
  std::vector<std::thread> threads_;
};
