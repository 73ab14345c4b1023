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
    changed_.wait(lock, [&] { return submitted_ - emitted_ < window_; });
    queue_.emplace_back(submitted_++, std::move(item));
    changed_.notify_all();
  }

  // Waits until every submitted item was emitted.
  void Finish() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      closing_ = true;
    }
    changed_.notify_all();
    for (std::thread& thread : threads_) thread.join();
    threads_.clear();
  }

 private:
  void Loop(int worker) {
    for (;;) {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [&] { return closing_ || !queue_.empty(); });
      if (queue_.empty()) return;
      auto [sequence, item] = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      Out result = work_(worker, item);
      lock.lock();
      done_.emplace(sequence, std::move(result));
      // Whoever completes the oldest outstanding item emits the run of
      // finished items behind it; emitting under the lock keeps the order.
      while (!done_.empty() && done_.begin()->first == emitted_) {
        emit_(done_.begin()->second);
        done_.erase(done_.begin());
        ++emitted_;
      }
      changed_.notify_all();
    }
  }

  const int jobs_;
  const size_t window_;
  Work work_;
  Emit emit_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::pair<uint64_t, In>> queue_;
  std::map<uint64_t, Out> done_;
  uint64_t submitted_ = 0;
  uint64_t emitted_ = 0;
  bool closing_ = false;
  std::vector<std::thread> threads_;
};
