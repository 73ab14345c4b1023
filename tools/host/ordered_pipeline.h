// Work on a stream of items in worker threads, with the results handed on in
// the order the items came in, so that a run with many threads prints what a
// one-thread run prints. At most a window of items is in flight: the
// producer waits while the oldest unfinished item holds the rest back, which
// bounds both the memory and the reordering.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

template <typename In, typename Out>
class OrderedPipeline {
 public:
  using Work = std::function<Out(int worker, In& item)>;
  using Emit = std::function<void(Out& result)>;

  // With one job everything runs on the caller's thread.
  OrderedPipeline(int jobs, Work work, Emit emit)
      : jobs_(jobs < 1 ? 1 : jobs), window_(8 * size_t(jobs_)), work_(std::move(work)),
        emit_(std::move(emit)) {
    if (jobs_ > 1)
      for (int w = 0; w < jobs_; ++w) threads_.emplace_back([this, w] { Loop(w); });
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
    std::unique_lock<std::mutex> lock(mutex_);
    room_.wait(lock, [&] { return submitted_ - emitted_ < window_; });
    queue_.emplace_back(submitted_++, std::move(item));
    lock.unlock();
    queued_.notify_one();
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
  void Loop(int worker) {
    for (;;) {
      std::unique_lock<std::mutex> lock(mutex_);
      queued_.wait(lock, [&] { return closing_ || !queue_.empty(); });
      if (queue_.empty()) return;
      auto [sequence, item] = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      Out result = work_(worker, item);
      lock.lock();
      done_.emplace(sequence, std::move(result));
      // One thread at a time emits the run of finished items from the
      // oldest outstanding one on, which keeps the order; it emits with the
      // lock released, so that the other workers take and finish items
      // while a line is written. An item finished meanwhile is found by the
      // emitter when it looks again.
      if (emitting_) continue;
      emitting_ = true;
      while (!done_.empty() && done_.begin()->first == emitted_) {
        Out next = std::move(done_.begin()->second);
        done_.erase(done_.begin());
        lock.unlock();
        emit_(next);
        lock.lock();
        ++emitted_;
        room_.notify_one();
      }
      emitting_ = false;
    }
  }

  const int jobs_;
  const size_t window_;
  Work work_;
  Emit emit_;
  std::mutex mutex_;
  std::condition_variable queued_;  // an item to take, or closing
  std::condition_variable room_;    // the window has room for the producer
  std::deque<std::pair<uint64_t, In>> queue_;
  std::map<uint64_t, Out> done_;
  uint64_t submitted_ = 0;
  uint64_t emitted_ = 0;
  bool closing_ = false;
  bool emitting_ = false;  // a worker is emitting; the others leave it to it
  std::vector<std::thread> threads_;
};
