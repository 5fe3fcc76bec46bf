#include "capture/frame_batch_queue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

// A delivering side that waits for a batch does the other work offered
// meanwhile, for as long as there is some, and then sleeps until the batch
// comes; with a batch ready it does none. Once no batch follows, Pop says so.
TEST(FrameBatchQueue, WaitingForABatchDoesTheOtherWorkFirst) {
  TFrameBatchQueue queue(2);
  int calls = 0;
  int work = 3; // pieces of other work to be had
  const std::function<bool()> whileWaiting = [&] {
    ++calls;
    if (work == 0)
      return false;
    --work;
    return true;
  };
  std::thread decoder([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    TFrameBatch batch = queue.TakeEmpty();
    batch.Offset = 7;
    EXPECT_TRUE(queue.Push(std::move(batch)));
  });
  TFrameBatch got;
  EXPECT_TRUE(queue.Pop(got, whileWaiting));
  decoder.join();
  EXPECT_EQ(got.Offset, 7);
  EXPECT_EQ(work, 0);
  // Three pieces of work and at least one call that found none.
  EXPECT_GE(calls, 4);

  TFrameBatch ready;
  ready.Offset = 8;
  ASSERT_TRUE(queue.Push(std::move(ready)));
  work = 1;
  calls = 0;
  EXPECT_TRUE(queue.Pop(got, whileWaiting));
  EXPECT_EQ(got.Offset, 8);
  EXPECT_EQ(calls, 0);

  queue.Finish();
  EXPECT_FALSE(queue.Pop(got, whileWaiting));
}
