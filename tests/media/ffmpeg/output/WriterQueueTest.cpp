/*
 * Checks the frame queue between the pushing thread and the one that pops: frames leave in the
 * order they came, and a push is taken, reported full or refused. The queue takes frames only
 * after Accept(true), and Accept(false) also frees a push that is waiting for room.
 */
#include <gtest/gtest.h>

#include <future>

#include "FrameMaker.h"
#include "media/ffmpeg/output/WriterQueue.h"

namespace {

TEST(WriterQueueTest, FullQueueWaitsAsAskedThenRefuses)
{
    TFrameMaker maker;
    auto frame = maker.Make(0);
    TWriterQueue queue;
    queue.SetCapacity(2);

    EXPECT_EQ(queue.Push(frame, 0), EPushResult::Refused) << "a queue that was never opened takes nothing";
    queue.Accept(true);
    EXPECT_EQ(queue.Push(frame, 0), EPushResult::Taken);
    EXPECT_EQ(queue.Push(frame, 0), EPushResult::Taken);
    EXPECT_EQ(queue.Push(frame, 0), EPushResult::Full);
    // Nothing pops meanwhile, so the push gives up after its 30 ms.
    EXPECT_EQ(queue.Push(frame, 30), EPushResult::Full);
    EXPECT_EQ(queue.Size(), 2u);

    ASSERT_NE(queue.Pop(std::chrono::milliseconds(0)), nullptr);
    EXPECT_EQ(queue.Push(frame, 0), EPushResult::Taken) << "a popped frame makes room";
    // One frame left by the pop and one pushed since.
    EXPECT_EQ(queue.Clear(), 2u);
    EXPECT_EQ(queue.Pop(std::chrono::milliseconds(0)), nullptr);
}

TEST(WriterQueueTest, RefusingReleasesAPushBlockedOnAFullQueue)
{
    TFrameMaker maker;
    auto frame = maker.Make(0);
    TWriterQueue queue;
    queue.SetCapacity(1);
    queue.Accept(true);
    ASSERT_EQ(queue.Push(frame, 0), EPushResult::Taken);

    // This push has no time limit, so only Accept(false) can end it. Should that call run before
    // the push has begun, the answer is still Refused.
    auto blocked = std::async(std::launch::async, [&] { return queue.Push(frame, -1); });
    queue.Accept(false);
    ASSERT_EQ(blocked.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(blocked.get(), EPushResult::Refused);
}

TEST(WriterQueueTest, PopHandsFramesOnInOrder)
{
    TFrameMaker maker;
    TWriterQueue queue;
    queue.Accept(true);
    auto first = maker.Make(0), second = maker.Make(1);
    queue.Push(first, 0);
    queue.Push(second, 0);
    EXPECT_EQ(queue.Pop(std::chrono::milliseconds(0)), first);
    EXPECT_EQ(queue.Pop(std::chrono::milliseconds(0)), second);
    // An empty queue gives null once the wait is over.
    EXPECT_EQ(queue.Pop(std::chrono::milliseconds(20)), nullptr);
}

} // namespace
