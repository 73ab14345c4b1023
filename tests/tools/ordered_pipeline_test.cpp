// The ordered output of the host tool's scan: results come out in the order
// the items went in, one emit at a time, whatever the number of workers and
// however the work and the emits are delayed. Later items are made to finish
// first and some emits to take long, so that workers complete items while a
// line is being written, the case where an unordered or overlapping emit
// would show.
#include "tools/host/ordered_pipeline.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace {

struct Emitted {
  std::vector<uint32_t> emitted;
  int overlaps = 0;
};

Emitted Pipe(int jobs, uint32_t items, bool slowEmits) {
  Emitted run;
  std::atomic<int> inEmit{0};
  {
    OrderedPipeline<uint32_t, uint32_t> pipeline(
        jobs,
        [&](int, uint32_t& item) {
          // Early items of each group of 16 take longest, so they finish last.
          std::this_thread::sleep_for(std::chrono::microseconds((15 - item % 16) * 20));
          return item * 3u;
        },
        [&](uint32_t& result) {
          if (inEmit.fetch_add(1) != 0) ++run.overlaps;
          if (slowEmits && result % 7 == 0) std::this_thread::sleep_for(std::chrono::microseconds(300));
          run.emitted.push_back(result / 3u);
          inEmit.fetch_sub(1);
        });
    for (uint32_t i = 0; i < items; ++i) pipeline.Submit(i);
    pipeline.Finish();
  }
  return run;
}

TEST(OrderedPipeline, EmitsEveryItemOnceInOrderOneAtATime) {
  struct Case {
    int jobs;
    uint32_t items;
    bool slowEmits;
  };
  for (const Case& c : {Case{1, 200, true}, Case{2, 600, false}, Case{8, 600, true}, Case{15, 1000, true},
                        Case{15, 3, true}, Case{4, 0, false}}) {
    Emitted run = Pipe(c.jobs, c.items, c.slowEmits);
    SCOPED_TRACE(testing::Message() << c.jobs << " jobs, " << c.items << " items");
    ASSERT_EQ(run.emitted.size(), c.items);
    for (uint32_t i = 0; i < c.items; ++i) ASSERT_EQ(run.emitted[i], i) << "at " << i;
    EXPECT_EQ(run.overlaps, 0);
  }
}

// No item waits for others to come while the workers have nothing to do:
// with a producer that trickles items in (a path list read from a slow
// pipe), the first results come out long before the last item goes in.
TEST(OrderedPipeline, ItemsTrickledInAreWorkedOnAtOnce) {
  std::atomic<uint32_t> emitted{0};
  uint32_t emittedBeforeLast = 0;
  {
    OrderedPipeline<uint32_t, uint32_t> pipeline(
        8, [](int, uint32_t& item) { return item; }, [&](uint32_t&) { emitted.fetch_add(1); });
    for (uint32_t i = 0; i < 12; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      if (i == 11) emittedBeforeLast = emitted.load();
      pipeline.Submit(i);
    }
    pipeline.Finish();
  }
  EXPECT_EQ(emitted.load(), 12u);
  EXPECT_GE(emittedBeforeLast, 5u) << "items waited for a full batch";
}

// Worker threads start as the work needs them: items that each finish
// before the next comes are all worked on by the first worker, whatever the
// number of jobs, while a queue of slow items has every job at work.
TEST(OrderedPipeline, WorkersStartAsTheWorkNeedsThem) {
  struct Case {
    int jobs;
    uint32_t items;
    int gapMs;   // between two submits
    int workMs;  // an item's work
    size_t workers;
  };
  for (const Case& c : {Case{15, 1, 0, 0, 1}, Case{15, 10, 5, 0, 1}, Case{8, 64, 0, 2, 8}}) {
    std::mutex mutex;
    std::set<int> seen;
    uint32_t emitted = 0;
    {
      OrderedPipeline<uint32_t, uint32_t> pipeline(
          c.jobs,
          [&](int worker, uint32_t& item) {
            std::this_thread::sleep_for(std::chrono::milliseconds(c.workMs));
            std::lock_guard<std::mutex> lock(mutex);
            seen.insert(worker);
            return item;
          },
          [&](uint32_t&) { ++emitted; });
      for (uint32_t i = 0; i < c.items; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(c.gapMs));
        pipeline.Submit(i);
      }
      pipeline.Finish();
    }
    SCOPED_TRACE(testing::Message() << c.jobs << " jobs, " << c.items << " items");
    EXPECT_EQ(emitted, c.items);
    EXPECT_EQ(seen.size(), c.workers);
    EXPECT_LT(*seen.rbegin(), c.jobs);
  }
}

}  // namespace
