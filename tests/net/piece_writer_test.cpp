/*
 * Drives a consumer callback through push() and finish(), both inline and on a thread of the
 * writer's own. The cases check that the pieces arrive whole and in order, that the consumer's
 * first error comes back to the pushing side, and that a slow consumer limits how far the receiver
 * runs ahead. finish() comes after the last push, and what the consumer wrote is compared only
 * once it has returned.
 */
#include "net/piece_writer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

namespace {

using common::Result;

TEST(PieceWriter, PiecesAreConsumedInOrderOnEitherThread) {
    for (const bool threaded : {true, false}) {
        SCOPED_TRACE(threaded);
        std::string seen;
        net::PieceWriter writer(
            [&](std::string_view piece) -> Result<void> {
                seen += piece;
                return {};
            },
            threaded);
        std::string expected;
        std::string piece;
        for (int i = 0; i < 1000; ++i) {
            piece.assign(std::to_string(i) + ",");
            expected += piece;
            ASSERT_TRUE(writer.push(piece).ok());
            // A successful push leaves the caller's string empty in both modes, so the loop has to
            // refill it each round.
            EXPECT_TRUE(piece.empty());
        }
        // The threaded consumer may still be appending to `seen`, a plain string with no lock,
        // until finish() returns.
        ASSERT_TRUE(writer.finish().ok());
        EXPECT_EQ(seen, expected);
    }
    net::PieceWriter inline_writer(
        [](std::string_view) -> Result<void> { return common::fail("writing x: EIO"); }, false);
    std::string piece = "x";
    // Inline, the consumer runs inside push(), so the very call that hands over the piece returns
    // its error; finish() then repeats it.
    EXPECT_EQ(inline_writer.push(piece).error(), "writing x: EIO");
    EXPECT_EQ(inline_writer.finish().error(), "writing x: EIO");
}

TEST(PieceWriter, TheFirstFailureStopsConsumingAndReachesTheReceiver) {
    std::atomic<int> consumed{0};
    net::PieceWriter writer(
        [&](std::string_view piece) -> Result<void> {
            ++consumed;
            if (piece == "bad") return common::fail("writing x: No space left on device");
            return {};
        },
        true);
    std::string piece = "good";
    ASSERT_TRUE(writer.push(piece).ok());
    piece = "bad";
    ASSERT_TRUE(writer.push(piece).ok());  // handed over before it fails
    Result<void> pushed;
    // The error appears on some later push, once the other thread has met it; 200 tries a
    // millisecond apart leave it time.
    for (int i = 0; i < 200 && pushed.ok(); ++i) {
        piece = "after";
        pushed = writer.push(piece);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_FALSE(pushed.ok());
    EXPECT_EQ(pushed.error(), "writing x: No space left on device");
    EXPECT_EQ(writer.finish().error(), "writing x: No space left on device");
    // Only "good" and "bad" count: any "after" accepted before the failure was known is dropped
    // unconsumed.
    EXPECT_EQ(consumed.load(), 2);
}

TEST(PieceWriter, ASlowConsumerHoldsTheReceiverBack) {
    std::atomic<bool> release{false};
    std::atomic<int> pushed{0};
    net::PieceWriter writer(
        [&](std::string_view) -> Result<void> {
            while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return {};
        },
        true);
    std::thread receiver([&] {
        std::string piece;
        for (int i = 0; i < 20; ++i) {
            piece = "x";
            if (!writer.push(piece).ok()) return;
            ++pushed;
        }
    });
    // Time for the receiver to fill the queue. A slow machine only lowers the count, so the upper
    // bound cannot fail through timing.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // One piece in the consumer's hands and the waiting ones: never the whole body.
    EXPECT_LE(pushed.load(), static_cast<int>(net::PieceWriter::max_waiting) + 1);
    // Must precede the join: the receiver is blocked in push() until the consumer lets go.
    release = true;
    receiver.join();
    EXPECT_EQ(pushed.load(), 20);
    EXPECT_TRUE(writer.finish().ok());
}

}  // namespace
