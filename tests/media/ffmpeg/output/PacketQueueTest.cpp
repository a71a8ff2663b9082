/*
 * Fills a packet queue faster than it is emptied and checks what it gives up: whole groups, a
 * keyframe with the pictures that depend on it, oldest first, so that what is left can be decoded.
 * TStream makes numbered packets without media data, PushAll hands them over, and Pop(0ms) takes
 * back what was kept without waiting. A TStream goes on counting from call to call, so a later
 * push can continue the same group. After a close the queued packets still come out, but nothing
 * more goes in.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "media/ffmpeg/output/PacketQueue.h"

namespace {

using namespace std::chrono_literals;

// A stream of 30 pictures a second with a keyframe every `gop` pictures, and
// (when asked) an audio packet after each picture.
struct TStream {
    int gop = 30;
    bool audio = false;
    // Number of the next picture. It outlives a call of Seconds, so keyframes stay at multiples of
    // `gop` across several pushes.
    int next = 0;

    std::vector<TQueuedPacket> Seconds(double seconds)
    {
        std::vector<TQueuedPacket> out;
        // Adding 0.5 rounds to the nearest picture, since a product such as 1.9 * 30 may fall just
        // short of 57 and would be cut to 56.
        for (int n = static_cast<int>(seconds * 30 + 0.5); n > 0; --n, ++next) {
            out.push_back(Make(true, next % gop == 0, next));
            if (audio)
                out.push_back(Make(false, true, next));
        }
        return out;
    }

    static TQueuedPacket Make(bool video, bool key, int index)
    {
        TQueuedPacket item;
        item.packet = MakeAvPacket();
        // The time is the index in units of 1/30 s, the same moment that `seconds` gives: picture
        // 150 lies at 5 s.
        item.packet->dts = item.packet->pts = index;
        item.packet->flags = key ? AV_PKT_FLAG_KEY : 0;
        item.video = video;
        item.stream = video ? 0 : 1;
        item.timeBase = AVRational{1, 30};
        item.seconds = index / 30.0;
        return item;
    }
};

// Takes the packets by value and moves each one into the queue, which owns them from then on.
void PushAll(TPacketQueue& queue, std::vector<TQueuedPacket> packets)
{
    for (auto& p : packets)
        queue.Push(std::move(p));
}

TEST(PacketQueueTest, KeepsItsBoundByDroppingWholeGroupsFromTheOldest)
{
    // The bound is the time between the oldest and newest packet. 61 pictures span 60/30 = 2.0 s
    // and stay; 62 span more, so the oldest 30 go and 32 are left. In the last case picture 62 of
    // a single group breaks the bound and all 62 go; the 28 that follow need the lost keyframe and
    // are dropped on arrival, 90 in one group.
    struct Case {
        const char* name;
        int gop;
        bool audio;
        double seconds;        // pushed with nobody popping
        int64_t groupsDropped;
        int64_t picturesDropped;
        size_t picturesLeft;
        bool startsWithKeyframe;  // when pictures are left
    } cases[] = {
        {"within the bound nothing goes", 30, false, 1.9, 0, 0, 57, true},
        {"exactly the bound stays", 30, false, 2.0 + 1 / 30.0, 0, 0, 61, true},
        {"one picture over drops the oldest group", 30, false, 2.0 + 2 / 30.0, 1, 30, 32, true},
        {"a long stall keeps about the bound", 30, false, 10.0, 8, 240, 60, true},
        {"audio goes with its pictures", 30, true, 10.0, 8, 240, 60, true},
        {"a group longer than the bound goes whole, and the rest of it", 150, false, 3.0, 1, 90, 0, false},
    };
    for (const auto& c : cases) {
        // Declared before the queue that holds its address, so it is destroyed after it.
        std::atomic<int64_t> dropped{0};
        TPacketQueue queue(2000ms, &dropped);
        TStream stream{c.gop, c.audio};
        PushAll(queue, stream.Seconds(c.seconds));
        EXPECT_EQ(queue.Drops().groups, c.groupsDropped) << c.name;
        EXPECT_EQ(queue.Drops().pictures, c.picturesDropped) << c.name;
        EXPECT_EQ(dropped.load(), c.picturesDropped) << c.name << ": the writer's count follows";
        size_t pictures = 0;
        bool first = true, startsWithKey = false;
        // An item without a packet counts as false and ends the loop once the queue is empty.
        while (TQueuedPacket item = queue.Pop(0ms)) {
            if (first)
                startsWithKey = item.Keyframe();
            first = false;
            pictures += item.video;
        }
        EXPECT_EQ(pictures, c.picturesLeft) << c.name;
        if (c.picturesLeft) {
            EXPECT_EQ(startsWithKey, c.startsWithKeyframe) << c.name;
        }
    }
}

TEST(PacketQueueTest, AfterLosingTheOnlyGroupWaitsForTheNextKeyframe)
{
    TPacketQueue queue(2000ms);
    TStream stream{150, false};
    PushAll(queue, stream.Seconds(2.1));  // 63 pictures of one group: too long, all go
    EXPECT_EQ(queue.Size(), 0u);
    PushAll(queue, stream.Seconds(1.0));  // still the same group: cannot be decoded
    EXPECT_EQ(queue.Size(), 0u);
    // 63 + 30 pictures have gone by, so this push brings 93 to 182. Those before 150 are still
    // refused, and the queue begins with the keyframe at 150.
    PushAll(queue, stream.Seconds(3.0));  // picture 150 starts the next group
    TQueuedPacket first = queue.Pop(0ms);
    ASSERT_TRUE(first.packet);
    EXPECT_TRUE(first.Keyframe());
    EXPECT_EQ(first.packet->pts, 150);
}

TEST(PacketQueueTest, ClosedQueueEndsTheSenderAndTakesNothingMore)
{
    TPacketQueue queue(2000ms);
    TStream stream;
    // A tenth of a second is 3 pictures; the 3 pushed after the close are refused, so the size
    // stays 3.
    PushAll(queue, stream.Seconds(0.1));
    queue.Close();
    EXPECT_FALSE(queue.Drained()) << "what was queued before the close is still sent";
    PushAll(queue, stream.Seconds(0.1));
    EXPECT_EQ(queue.Size(), 3u);
    while (queue.Pop(0ms).packet) {
    }
    EXPECT_TRUE(queue.Drained());
    const auto start = std::chrono::steady_clock::now();
    // The long wait is there to be cut short: returning well before 10 s shows that the closed
    // queue did not sit it out.
    EXPECT_FALSE(queue.Pop(10s).packet);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s) << "a closed, empty queue does not wait";
}

} // namespace
