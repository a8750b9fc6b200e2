#include <gtest/gtest.h>

#include "AllocationCounter.h"
#include "TemporaryHome.h"
#include "Brimvale.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

using AudioDev::Noise::RandomGenerator;
using Room = Brimvale::Reverb;

namespace
{
using namespace std::chrono_literals;

// Waits (up to 20 s) until the worker has run its first pass and built the response from every setting stored
// so far. (A notification that arrived during the last pass may still start one more pass with the same settings.)
void waitUntilUpToDate(Room& room)
{
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (room.getPassCount() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(room.waitUntilIdle(20000) && room.getPassCount() > 0) << "the worker did not finish its pass";
}

struct Response
{
    std::vector<double> left, right;
};

Response copyResponse(const Room& room)
{
    Response r;
    room.copyImpulseResponse(r.left, r.right);
    return r;
}

struct WhiteCase
{
    int curve;
    bool flip, split;
    const char* name;
};

// The white-noise response written out independently: successive generator pairs (u1, u2) scaled by the white
// gain and by the envelope expressed in decibels.
Response referenceWhiteResponse(const WhiteCase& c, int seed, int tailSamples, int length)
{
    Response r{std::vector<double>((size_t)length, 0.0), std::vector<double>((size_t)length, 0.0)};
    RandomGenerator random((uint32_t)seed);
    const double whiteGain = std::pow(10.0, -6.0 / 20.0);
    for (int i = 0; i < tailSamples; ++i)
    {
        const double u1 = 2.0 * random.next() / 2147483647.0 - 1.0;
        const double u2 = 2.0 * random.next() / 2147483647.0 - 1.0;
        const double position = c.flip ? (double)(tailSamples - i) / tailSamples : (double)i / tailSamples;
        double envelope = 0.0;
        if (c.curve == 0)
            envelope = std::pow(10.0, (-26.0 - 96.0 * position) / 20.0);
        else if (c.curve == 1)
            envelope = 0.01 * (1.0 - position);
        else if (c.curve == 2)
            envelope = std::pow(10.0, -46.0 / 20.0);
        r.left[(size_t)i] = whiteGain * u1 * envelope;
        r.right[(size_t)i] = whiteGain * (c.split ? u2 : u1) * envelope;
    }
    return r;
}

double zeroCrossingRate(const std::vector<double>& x, size_t count)
{
    int crossings = 0;
    for (size_t i = 1; i < count; ++i)
        crossings += (x[i - 1] < 0.0) != (x[i] < 0.0);
    return (double)crossings / (double)count;
}

// Holds the room's response lock on a thread of its own, as the worker does during a pass, from construction
// until release(): an offline block's access, which waits for the lock and keeps it while it lives. onAcquired
// runs on that thread right after the lock is taken.
class LockHolder
{
public:
    explicit LockHolder(Room& room, std::function<void()> onAcquired = {})
        : thread(
              [this, &room, onAcquired]
              {
                  const Room::BlockAccess block(room, true);
                  if (onAcquired)
                      onAcquired();
                  held = true;
                  // Give up after a while, so that a test that wrongly waits for the lock fails instead of hanging.
                  const auto deadline = std::chrono::steady_clock::now() + 10s;
                  while (!releaseRequested && std::chrono::steady_clock::now() < deadline)
                      std::this_thread::sleep_for(1ms);
                  released = true;
              })
    {
        while (!held)
            std::this_thread::sleep_for(1ms);
    }

    ~LockHolder() { release(); }

    void release()
    {
        releaseRequested = true;
        if (thread.joinable())
            thread.join();
    }

    bool hasReleased() const { return released; }

private:
    std::atomic<bool> held{false}, releaseRequested{false}, released{false};
    std::thread thread;
};

// Each test has a fresh HOME of its own, which must stay empty.
class ReverbRoomTest : public ::testing::Test
{
protected:
    TemporaryHome home;
};
} // namespace

TEST_F(ReverbRoomTest, ResponseLengthIsTheLongestTailInWholePartitions)
{
    struct
    {
        double rate;
        int length;
    } cases[] = {{44100, 221184},  {48000, 241664}, {22050, 110592}, {96000, 481280},
                 {192000, 960512}, {0, 0},          {-48000, 0},     {std::nan(""), 0}};
    for (const auto& c : cases)
        EXPECT_EQ(Room::irLengthFor(c.rate), c.length) << c.rate;

    Room room;
    room.init(48000);
    waitUntilUpToDate(room);
    EXPECT_EQ(room.getIrLength(), 241664);
    EXPECT_EQ(room.getNumPartitions(0), 241664 / 2048);
    EXPECT_EQ(room.getNumPartitions(1), 241664 / 2048);
}

// Tail length, curves, flip and split against the white-noise response written out by hand; a tail of 1000 ms
// at 48 kHz fills exactly 48000 samples.
TEST_F(ReverbRoomTest, WhiteResponseFollowsTailCurveFlipAndSplit)
{
    const WhiteCase cases[] = {{0, false, true, "natural"},
                               {0, true, false, "natural flipped"},
                               {1, false, false, "triangle"},
                               {1, true, true, "triangle flipped"},
                               {2, false, true, "square"},
                               {2, true, false, "square flipped"},
                               {7, false, false, "unknown curve is silent"}};
    Room room;
    room.setType(2); // "FLAT"
    room.setTail(1000.0);
    room.setSeed(17);
    room.init(48000);

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        room.setCurve(c.curve);
        room.setFlip(c.flip);
        room.setSplit(c.split);
        waitUntilUpToDate(room);

        const auto actual = copyResponse(room);
        const auto expected = referenceWhiteResponse(c, 17, 48000, room.getIrLength());
        ASSERT_EQ(actual.left.size(), expected.left.size());
        for (size_t i = 0; i < expected.left.size(); ++i)
        {
            ASSERT_NEAR(actual.left[i], expected.left[i], 1e-12 * std::abs(expected.left[i])) << i;
            ASSERT_NEAR(actual.right[i], expected.right[i], 1e-12 * std::abs(expected.right[i])) << i;
        }
        if (c.curve != 7)
        {
            EXPECT_NE(actual.left[47999], 0.0);
        }
        EXPECT_EQ(actual.left[48000], 0.0);
    }
}

// The flipped natural curve rises from -122 dB to -26 dB; a square curve is the same flipped or not.
TEST_F(ReverbRoomTest, FlipReversesTheNaturalEnvelopeAndLeavesTheSquareAlone)
{
    Room room;
    room.setTail(1000.0);
    room.setSeed(3);
    room.init(48000);

    room.setCurve(2);
    waitUntilUpToDate(room);
    const auto square = copyResponse(room);
    room.setFlip(true);
    waitUntilUpToDate(room);
    EXPECT_EQ(copyResponse(room).left, square.left);

    room.setCurve(0);
    waitUntilUpToDate(room);
    const auto flipped = copyResponse(room);
    // Envelope = response / square response x square level (-46 dB), from the same noise values.
    const auto envelopeDb = [&](size_t i) { return 20.0 * std::log10(flipped.left[i] / square.left[i]) - 46.0; };
    EXPECT_NEAR(envelopeDb(0), -122.0, 1e-9);
    EXPECT_NEAR(envelopeDb(47999), -26.0 - 96.0 / 48000.0, 1e-9);
    EXPECT_NEAR(envelopeDb(24000), -74.0, 1e-9);
}

// Same settings and seed give the same white response bit for bit: pass after pass, in a second instance, and
// whatever the C library's shared generator is doing meanwhile.
TEST_F(ReverbRoomTest, SameSeedGivesABitIdenticalWhiteResponse)
{
    const auto build = [](int seed)
    {
        auto room = std::make_unique<Room>();
        room->setTail(2500.0);
        room->setSeed(seed);
        room->setSplit(true);
        room->init(44100);
        waitUntilUpToDate(*room);
        return room;
    };

    auto first = build(42);
    const auto reference = copyResponse(*first);

    std::srand(1);
    for (int i = 0; i < 1000; ++i)
        (void)std::rand();
    first->setTail(2500.0); // same settings again: a new pass
    waitUntilUpToDate(*first);
    EXPECT_EQ(copyResponse(*first).left, reference.left);
    EXPECT_EQ(copyResponse(*first).right, reference.right);

    auto second = build(42);
    EXPECT_EQ(copyResponse(*second).left, reference.left);
    EXPECT_EQ(copyResponse(*second).right, reference.right);

    auto other = build(43);
    EXPECT_NE(copyResponse(*other).left, reference.left);
}

// Brightest to darkest choice selects violet, blue, white, pink and brown noise: the zero-crossing rate falls in
// that order. Every colour stays finite and bounded, also where 20 kHz is above Nyquist.
TEST_F(ReverbRoomTest, TypeChoicesRunFromBrightestToDarkest)
{
    for (double rate : {22050.0, 32000.0, 48000.0, 192000.0})
    {
        SCOPED_TRACE(rate);
        Room room;
        room.setCurve(2);
        room.setTail(500.0);
        room.init(rate);

        double previousRate = 1.0;
        for (int choice = 0; choice < 5; ++choice)
        {
            room.setType(choice);
            waitUntilUpToDate(room);
            const auto response = copyResponse(room);
            const auto tail = (size_t)(0.5 * rate);
            double peak = 0.0;
            for (double v : response.left)
            {
                ASSERT_TRUE(std::isfinite(v));
                peak = std::max(peak, std::abs(v));
            }
            EXPECT_GT(peak, 0.0) << choice;
            EXPECT_LT(peak, 1.0) << choice;

            const double crossings = zeroCrossingRate(response.left, tail);
            if (rate == 48000.0)
            {
                EXPECT_LT(crossings, previousRate) << "choice " << choice;
            }
            previousRate = crossings;
        }
    }
}

TEST_F(ReverbRoomTest, TypeChoiceOutsideTheListChangesNothingAndWakesNobody)
{
    Room room;
    room.setType(3); // pink
    waitUntilUpToDate(room);
    std::this_thread::sleep_for(100ms); // let a possible repeat of that pass finish too
    const int passes = room.getPassCount();

    for (int choice : {-1, 5, 100})
        room.setType(choice);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(room.getNoiseType(), Room::pink);
    EXPECT_EQ(room.getPassCount(), passes);
    EXPECT_FALSE(room.isRegenerating());
}

// A type change must not wait for irLock (which a pass holds throughout): it returns while another thread holds
// the lock, and the next pass uses the new type.
TEST_F(ReverbRoomTest, TypeChangeNeverWaitsForTheResponseLock)
{
    Room room;
    room.setTail(300.0);
    room.init(48000);
    waitUntilUpToDate(room);

    LockHolder holder(room);
    room.setType(0); // violet
    EXPECT_FALSE(holder.hasReleased()) << "setType waited for irLock";
    holder.release();

    waitUntilUpToDate(room);
    EXPECT_EQ(room.getNoiseType(), Room::violet);

    // Same settings, violet from the start. The filter's memory carries over between passes, so only its first
    // samples may differ (the transient decays by 0.58 a sample at 48 kHz).
    Room fresh;
    fresh.setType(0);
    fresh.setTail(300.0);
    fresh.init(48000);
    waitUntilUpToDate(fresh);
    const auto actual = copyResponse(room), expected = copyResponse(fresh);
    for (size_t i = 200; i < actual.left.size(); ++i)
        ASSERT_NEAR(actual.left[i], expected.left[i], 1e-12) << i;
}

// Changes arriving during a pass coalesce into one more pass, built from the latest settings.
TEST_F(ReverbRoomTest, UnderAStreamOfChangesTheNewestSettingsWin)
{
    Room room;
    room.setTail(200.0);
    room.init(48000);
    waitUntilUpToDate(room);

    // Passes run while the changes keep coming; however many there are, the last one is of the last settings.
    for (int seed = 1; seed <= 20; ++seed)
    {
        room.setSeed(seed);
        room.setSplit(seed % 2 == 0);
        std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
    room.setTail(1000.0);
    waitUntilUpToDate(room);
    EXPECT_EQ(room.getFailedPassCount(), 0);

    const auto expected = referenceWhiteResponse({0, false, true, "latest"}, 20, 48000, room.getIrLength());
    const auto actual = copyResponse(room);
    for (size_t i = 0; i < actual.left.size(); i += 101)
        ASSERT_NEAR(actual.right[i], expected.right[i], 1e-12 * std::abs(expected.right[i])) << i;
}

// A block that finds irLock held by another thread has a silent reverb and leaves the convolvers where they
// are, from its first sample to its last, even if the lock comes free during the block: input offered then is
// dropped, and an earlier impulse comes out late by exactly the samples skipped.
TEST_F(ReverbRoomTest, BusyResponseLockSilencesAndPausesTheConvolversForTheWholeBlock)
{
    Room room; // not prepared: the convolvers carry their unit impulse
    waitUntilUpToDate(room);

    // The audio thread's blocks, lock free or busy, allocate nothing.
    std::vector<double> outLeft, outRight;
    outLeft.reserve(5000);
    outRight.reserve(5000);
    long allocations = 0;
    // Runs `samples` samples through one block's access: the first sample is (first, -first / 2), the others
    // (rest, rest). afterLock runs once the block has tried the lock. Returns whether the block had the reverb.
    const auto playBlock = [&](int samples, double first, double rest, const std::function<void()>& afterLock = {})
    {
        const AllocationCounter::ScopedAllocationCounter counter;
        Room::BlockAccess block(room, false);
        if (afterLock)
            afterLock();
        for (int t = 0; t < samples; ++t)
        {
            double left = t == 0 ? first : rest;
            double right = t == 0 ? -0.5 * first : rest;
            block.process(left, right);
            outLeft.push_back(left);
            outRight.push_back(right);
        }
        allocations += counter.count();
        return block.hasResponse();
    };

    EXPECT_TRUE(playBlock(1000, 1.0, 0.0));
    {
        LockHolder holder(room);
        EXPECT_FALSE(playBlock(64, 5.0, 5.0));
        EXPECT_FALSE(playBlock(36, 5.0, 5.0));
        // The worker's pass ends just after this block began.
        EXPECT_FALSE(playBlock(50, 5.0, 5.0, [&] { holder.release(); }));
    }
    EXPECT_TRUE(playBlock(3000, 0.0, 0.0));

    for (size_t t = 0; t < outLeft.size(); ++t)
    {
        const bool impulse = t == 2048 + 150;
        ASSERT_NEAR(outLeft[t], impulse ? 1.0 : 0.0, 1e-15) << t;
        ASSERT_NEAR(outRight[t], impulse ? -0.5 : 0.0, 1e-15) << t;
    }
    EXPECT_EQ(allocations, 0);
}

// The convolvers play exactly the response the room reports, also once the noise filters carry state over from
// an earlier pass, and reading the response back leaves the passes after it as they would have been; also at a
// rate the response is converted to.
TEST_F(ReverbRoomTest, ConvolversPlayTheReportedResponseAcrossPasses)
{
    for (auto [rate, split] : {std::pair{48000.0, true}, {44100.0, true}, {96000.0, false}, {48000.0, false}})
    {
        SCOPED_TRACE(testing::Message() << rate << (split ? " split" : ""));
        const auto build = [rate = rate, split = split](bool copyBetweenPasses)
        {
            auto room = std::make_unique<Room>();
            room->setType(4); // brown: its low-pass keeps state from one pass to the next
            room->setSplit(split);
            room->setTail(300.0);
            room->setSeed(5);
            room->init(rate);
            waitUntilUpToDate(*room);
            if (copyBetweenPasses)
                (void)copyResponse(*room);
            room->setSeed(6);
            waitUntilUpToDate(*room);
            return room;
        };

        auto room = build(true);
        const auto response = copyResponse(*room);
        const auto undisturbed = copyResponse(*build(false));
        EXPECT_EQ(response.left, undisturbed.left);
        EXPECT_EQ(response.right, undisturbed.right);
        EXPECT_EQ(response.left != response.right, split);

        // An impulse on both channels brings the response back, 2048 samples late (the transforms' rounding only).
        const int tail = (int)(0.3 * rate);
        Room::BlockAccess block(*room, true);
        for (int t = 0; t < 2048 + tail + 100; ++t)
        {
            double left = t == 0 ? 1.0 : 0.0;
            double right = left;
            block.process(left, right);
            const int i = t - 2048;
            const double expectedLeft = i >= 0 ? response.left[(size_t)i] : 0.0;
            const double expectedRight = i >= 0 ? response.right[(size_t)i] : 0.0;
            ASSERT_NEAR(left, expectedLeft, 1e-12) << t;
            ASSERT_NEAR(right, expectedRight, 1e-12) << t;
        }
    }
}

// A pass runs side by side on the pool's threads, on this thread and one of the pool's, or on this thread alone,
// as the pool has threads idle; the convolvers get the same response every way, bit for bit, and so do the passes
// after it (each goes on from the noise state the last one left). Pools of five, one and no threads, at the
// synthesis rate and at rates converted from it, with split on and off.
TEST_F(ReverbRoomTest, EveryWayOfSharingThePassLoadsTheSameResponse)
{
    for (auto [rate, split] : {std::pair{48000.0, true}, {48000.0, false}, {44100.0, true}, {96000.0, false}})
    {
        SCOPED_TRACE(testing::Message() << rate << (split ? " split" : ""));
        const auto impulseResponse = [rate = rate, split = split](int poolThreads)
        {
            AudioDev::HelperPool pool(poolThreads);
            auto room = std::make_unique<Room>(pool);
            room->setType(4); // brown: its low-pass keeps state from one pass to the next
            room->setSplit(split);
            room->setTail(200.0);
            room->init(rate);
            waitUntilUpToDate(*room);
            // Two passes into the spare sets, each taken up (the convolvers have had no input) before the next.
            for (int seed : {5, 6})
            {
                room->setSeed(seed);
                waitUntilUpToDate(*room);
                const Room::BlockAccess takeUp(*room, true);
            }
            std::vector<double> output;
            Room::BlockAccess block(*room, true);
            for (int t = 0; t < 2048 + (int)(0.2 * rate) + 100; ++t)
            {
                double left = t == 0 ? 1.0 : 0.0, right = t == 0 ? -0.5 : 0.0;
                block.process(left, right);
                output.push_back(left);
                output.push_back(right);
            }
            return output;
        };
        const auto sideBySide = impulseResponse(5);
        EXPECT_EQ(impulseResponse(1), sideBySide) << "as a pair";
        EXPECT_EQ(impulseResponse(0), sideBySide) << "alone";
        EXPECT_TRUE(std::any_of(sideBySide.begin(), sideBySide.end(), [](double x) { return x != 0.0; }));
    }
}

// A pass draws both channels' noise whether the channels play it or not, so the passes after it are the same
// with split on or off: a split response after an unsplit pass is the one after a split pass, right channel
// included (its filter went on although nothing played it). At the synthesis rate and at one converted from it.
TEST_F(ReverbRoomTest, ThePassesAfterAnUnsplitOneGoOnFromTheSameNoise)
{
    for (double rate : {48000.0, 96000.0})
    {
        SCOPED_TRACE(rate);
        const auto secondPass = [rate](bool splitFirst)
        {
            auto room = std::make_unique<Room>();
            room->setType(4); // brown: its low-pass keeps state from one pass to the next
            room->setTail(300.0);
            room->setSplit(splitFirst);
            room->setSeed(5);
            room->init(rate);
            waitUntilUpToDate(*room);
            {
                // Both changes in one pass.
                const Room::SettingsBatch batch(*room);
                room->setSplit(true);
                room->setSeed(6);
            }
            waitUntilUpToDate(*room);
            return copyResponse(*room);
        };
        const auto afterUnsplit = secondPass(false), afterSplit = secondPass(true);
        EXPECT_EQ(afterUnsplit.left, afterSplit.left);
        EXPECT_EQ(afterUnsplit.right, afterSplit.right);
        EXPECT_NE(afterSplit.left, afterSplit.right);
    }
}

// A pass that fails (here every larger allocation fails while the worker converts the new response to the
// host's rate) leaves the response playing as it was and is counted; the next pass works again.
TEST_F(ReverbRoomTest, AFailedPassKeepsTheResponseThatPlays)
{
    Room room;
    room.setTail(300.0);
    room.setSeed(5);
    room.init(96000);
    waitUntilUpToDate(room);
    const auto before = copyResponse(room);
    const int passes = room.getPassCount();

    AllocationCounter::failFromBytes = 4096;
    room.setSeed(6);
    const bool finished = room.waitUntilIdle(20000);
    AllocationCounter::failFromBytes = 0;
    ASSERT_TRUE(finished);
    EXPECT_EQ(room.getFailedPassCount(), 1);
    EXPECT_GT(room.getPassCount(), passes);
    EXPECT_FALSE(room.isCrossing()) << "nothing was published";

    const auto after = copyResponse(room);
    EXPECT_EQ(after.left, before.left);
    {
        Room::BlockAccess block(room, false);
        for (int t = 0; t < 2048 + 30000; ++t)
        {
            double left = t == 0 ? 1.0 : 0.0, right = left;
            block.process(left, right);
            const int i = t - 2048;
            ASSERT_NEAR(left, i >= 0 ? before.left[(size_t)i] : 0.0, 1e-12) << t;
        }
    }

    room.setSeed(7);
    waitUntilUpToDate(room);
    EXPECT_EQ(room.getFailedPassCount(), 1);
    EXPECT_NE(copyResponse(room).left, before.left);
}

// Instances write nothing into the user's folders (the fixture's HOME is a fresh folder of its own).
TEST_F(ReverbRoomTest, InstancesWriteNothingUnderHome)
{
    {
        Room first, second;
        first.init(48000.0);
        second.init(44100.0);
    }
    EXPECT_EQ(home.getFolder().getNumberOfChildFiles(juce::File::findFilesAndDirectories), 0);
}
