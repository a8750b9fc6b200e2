// What the audio thread may and may not do: it never allocates, never waits for a regeneration of the impulse
// response in real time, and in an offline render waits for it; and what a regeneration does to the sound while
// playing: the reverb crosses from the old response to the new without a dip, a rise or a click.
#include <JuceHeader.h>
#include <gtest/gtest.h>

#include "AllocationCounter.h"
#include "ProcessorSupport.h"
#include "RandomSignal.h"
#include "SoundMeasures.h"

#include <algorithm>
#include <chrono>
#include <future>
#include <thread>

using namespace ProcessorSupport;

namespace
{
constexpr double kRate = 22050.0;
constexpr int kLatency = Template01AudioProcessor::kLatencySamples;
using Room = Brimvale::Reverb;

// Every parameter the engine maps, with two values to alternate between; the first six shape the impulse
// response and wake the worker.
const std::pair<const char*, std::pair<float, float>> kChanges[] = {
    {"TAIL_ID", {800, 1500}},
    {"CURVE_ID", {1, 2}},
    {"TYPE_ID", {3, 0}},
    {"SPLIT_ID", {0, 1}},
    {"FLIP_ID", {1, 0}},
    {"RANDOM_ID", {5, 77}},
    {"MIX_ID", {30, 90}},
    {"PREDELAY_ID", {10, 300}},
    {"WIDTH_ID", {20, 80}},
    {"INPUT_ID", {-3, 2}},
    {"OUTPUT_ID", {1, -4}},
    {"HPF_ID", {200, 40}},
    {"LPF_ID", {3000, 12000}},
    {"SHIMMER_ID", {60, 20}},
    {"SHIMMER_LO_ID", {10, 90}},
    {"SHIMMER_HI_ID", {80, 30}},
    {"SHIMMER_POWER_ID", {1, 1}},
    {"SOURCE_ID", {50, 90}},
    {"DETUNE_ID", {70, 30}},
    {"DETUNE_WOW_ID", {20, 90}},
    {"DETUNE_SHAKE_ID", {80, 10}},
    {"DETUNE_SPEED_ID", {10, 95}},
    {"DETUNE_POWER_ID", {1, 1}},
    {"DUCKER_ID", {40, 100}},
    {"DUCKER_THRESHOLD_ID", {-30, -10}},
    {"DUCKER_RATIO_ID", {2, 8}},
    {"DUCKER_ATTACK_ID", {3, 0}},
    {"DUCKER_HOLD_ID", {5, 50}},
    {"DUCKER_RELEASE_ID", {300, 0}},
    {"DUCKER_POWER_ID", {1, 1}},
    {"LATENCY_ID", {1, 0}},
};

void applyChanges(Template01AudioProcessor& processor, int round)
{
    for (const auto& [id, values] : kChanges)
        set(processor, id, round % 2 == 0 ? values.first : values.second);
}

juce::AudioBuffer<float> noiseBlock(int numSamples, unsigned seed)
{
    juce::AudioBuffer<float> buffer(2, numSamples);
    const auto values = randomSignal(size_t(numSamples) * 2, seed);
    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < numSamples; ++i)
            buffer.setSample(channel, i, 0.3f * float(values[size_t(channel * numSamples + i)]));
    return buffer;
}

bool waitForWorker(Template01AudioProcessor& processor)
{
    return processor.waitForReverb(10000);
}

// Holds the impulse-response lock on its own thread, as preparing does while it loads the convolvers: an offline
// block's access to the reverb, which waits for the lock and keeps it while it lives.
class LockHolder
{
public:
    explicit LockHolder(Room& room)
        : thread(
              [this, &room]
              {
                  const Room::BlockAccess hold(room, true);
                  held.set_value();
                  release.get_future().wait();
              })
    {
        held.get_future().wait();
    }

    ~LockHolder()
    {
        release.set_value();
        thread.join();
    }

private:
    std::promise<void> held, release;
    std::thread thread;
};
} // namespace

TEST(EngineRealtime, ProcessBlockNeverAllocatesWhileParametersChangeAndTheWorkerRegenerates)
{
    auto processor = makeProcessor();
    applyChanges(*processor, 0);
    processor->prepareToPlay(kRate, 4096);
    ASSERT_TRUE(waitForWorker(*processor));

    juce::MidiBuffer midi;
    const int passesBefore = processor->getEngine().getReverbRoom().getPassCount();
    long allocations = 0;
    int round = 0;
    for (int blockSize : {1, 64, 512, 4096, 37, 2048})
    {
        for (int block = 0; block < 12; ++block, ++round)
        {
            // Changes come from the host's thread between blocks; the first block after them maps every value
            // and wakes the worker, which then regenerates while the following blocks run.
            if (block % 4 == 0)
                applyChanges(*processor, round / 4 + 1);
            auto buffer = noiseBlock(blockSize, unsigned(round));
            const AllocationCounter::ScopedAllocationCounter counter;
            processor->processBlock(buffer, midi);
            allocations += counter.count();
        }
    }

    {
        // A block that finds the response lock held.
        const LockHolder pass(processor->getReverbRoom());
        auto buffer = noiseBlock(512, 99);
        const AllocationCounter::ScopedAllocationCounter counter;
        processor->processBlock(buffer, midi);
        allocations += counter.count();
    }

    // Silence until the engine idles, and the noise that wakes it.
    int idleBlocks = 0;
    for (int block = 0; block < 1000 && idleBlocks < 8; ++block)
    {
        juce::AudioBuffer<float> buffer(2, 512);
        buffer.clear();
        const AllocationCounter::ScopedAllocationCounter counter;
        processor->processBlock(buffer, midi);
        allocations += counter.count();
        idleBlocks += processor->getEngine().isIdle() ? 1 : 0;
    }
    EXPECT_EQ(idleBlocks, 8);
    {
        auto buffer = noiseBlock(512, 98);
        const AllocationCounter::ScopedAllocationCounter counter;
        processor->processBlock(buffer, midi);
        allocations += counter.count();
        EXPECT_FALSE(processor->getEngine().isIdle());
    }

    EXPECT_EQ(allocations, 0);
    ASSERT_TRUE(waitForWorker(*processor));
    EXPECT_GT(processor->getEngine().getReverbRoom().getPassCount(), passesBefore)
        << "the worker ran during processing";
}

// In either latency mode (the last change switches it).
TEST(EngineRealtime, NoParameterChangeMakesARealtimeBlockWaitForARegeneration)
{
    for (const float latency : {0.0f, 1.0f})
    {
        SCOPED_TRACE(latency != 0.0f ? "ZERO" : "4096");
        auto processor = makeProcessor();
        set(*processor, "LATENCY_ID", latency);
        processor->prepareToPlay(kRate, 512);
        ASSERT_TRUE(waitForWorker(*processor));

        juce::MidiBuffer midi;
        int round = 1;
        for (const auto& [id, values] : kChanges)
        {
            SCOPED_TRACE(id);
            set(*processor, id, juce::String(id) == "LATENCY_ID" ? 1.0f - latency : values.second);
            auto buffer = noiseBlock(512, unsigned(round++));

            // The response lock is held for the whole block, and the worker runs the pass meanwhile.
            std::future<void> block;
            {
                const LockHolder pass(processor->getReverbRoom());
                block = std::async(std::launch::async, [&] { processor->processBlock(buffer, midi); });
                const bool finishedDuringThePass = block.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
                EXPECT_TRUE(finishedDuringThePass) << "the block waited for the worker";
            }
            block.wait();
        }
        EXPECT_TRUE(waitForWorker(*processor));
    }
}

TEST(EngineRealtime, ABusyResponseMutesTheReverbOnlyWhileItIsBusy)
{
    auto processor = makeProcessor();
    set(*processor, "MIX_ID", 100);
    processor->prepareToPlay(kRate, 512);
    ASSERT_TRUE(waitForWorker(*processor));

    juce::MidiBuffer midi;
    auto firstBlock = impulse(kLatency + 512, 0);
    processor->processBlock(firstBlock, midi);
    ASSERT_GT(firstBlock.getMagnitude(kLatency, 512), 0.0f);

    // While the response lock is held the convolvers output nothing; what still sounds is the ringing of the
    // filters after them, which dies away within the block.
    auto muted = impulse(512, 0);
    muted.clear();
    {
        const LockHolder pass(processor->getReverbRoom());
        processor->processBlock(muted, midi);
    }
    const auto level = [](const juce::AudioBuffer<float>& b, int start, int length)
    { return b.getRMSLevel(0, start, length); };
    EXPECT_LT(level(muted, 384, 128), 1e-3f * level(firstBlock, kLatency + 384, 128));

    // The convolvers paused rather than lost their state: the tail goes on where it stopped.
    auto resumed = impulse(512, 0);
    resumed.clear();
    processor->processBlock(resumed, midi);
    EXPECT_GT(resumed.getMagnitude(0, 512), 1e-3f);
}

TEST(EngineRealtime, OfflineBlocksWaitForTheNewResponseInsteadOfMuting)
{
    // A project with tail automation, rendered block by block. Offline the render must equal a real-time run
    // whose host gave the worker all the time it needed after every change.
    auto renderProject = [](bool offline)
    {
        auto processor = makeProcessor();
        set(*processor, "MIX_ID", 100);
        set(*processor, "TAIL_ID", 300);
        processor->setNonRealtime(offline);
        processor->prepareToPlay(kRate, 256);

        juce::AudioBuffer<float> output(2, 0);
        juce::MidiBuffer midi;
        const float tails[] = {300, 1000, 200, 600};
        for (int part = 0; part < 4; ++part)
        {
            if (part > 0)
                set(*processor, "TAIL_ID", tails[part]);
            auto buffer = impulse(kLatency + int(0.4 * kRate), 0);
            for (int start = 0; start < buffer.getNumSamples(); start += 256)
            {
                if (!offline && start == 0)
                {
                    // Deliver the change, then let the worker finish before the impulse arrives.
                    juce::AudioBuffer<float> empty(2, 0);
                    processor->processBlock(empty, midi);
                    EXPECT_TRUE(waitForWorker(*processor));
                }
                const int length = juce::jmin(256, buffer.getNumSamples() - start);
                juce::AudioBuffer<float> block(buffer.getArrayOfWritePointers(), 2, start, length);
                processor->processBlock(block, midi);
            }
            const int at = output.getNumSamples();
            output.setSize(2, at + buffer.getNumSamples(), true);
            for (int channel = 0; channel < 2; ++channel)
                output.copyFrom(channel, at, buffer, channel, 0, buffer.getNumSamples());
        }
        return output;
    };

    const auto offline = renderProject(true);
    const auto waitedFor = renderProject(false);
    const auto again = renderProject(true);

    const int partLength = kLatency + int(0.4 * kRate);
    for (int part = 0; part < 4; ++part)
        EXPECT_GT(offline.getMagnitude(0, part * partLength + kLatency, 256), 1e-3f)
            << "reverb right after the change in part " << part;

    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < offline.getNumSamples(); ++i)
        {
            ASSERT_EQ(offline.getSample(channel, i), waitedFor.getSample(channel, i)) << channel << ", " << i;
            ASSERT_EQ(offline.getSample(channel, i), again.getSample(channel, i)) << channel << ", " << i;
        }
}

TEST(EngineRealtime, TheChangesCoverEveryParameterThatReachesTheEngine)
{
    for (const auto& row : ParameterTable::all())
    {
        const bool listed = std::any_of(std::begin(kChanges), std::end(kChanges),
                                        [&row](const auto& change) { return juce::String(change.first) == row.id; });
        EXPECT_EQ(listed, row.apply != nullptr) << row.id;
    }
}

namespace
{
// Stereo noise through the processor in real-time blocks of 256 at 48 kHz, Mix 100 %, in the latency mode
// `latency` (0 4096, 1 ZERO): `before` from the start, and from `changeAt` on (rounded to the block) `after`, or,
// for a ramp, values from `before` to `after` block by block over `rampSamples`. Counts the allocations of every
// block.
juce::AudioBuffer<float> renderWithChange(float latency, const char* id, float before, float after, int changeAt,
                                          int rampSamples, int length, long& allocations)
{
    auto processor = makeProcessor();
    set(*processor, "MIX_ID", 100);
    set(*processor, "LATENCY_ID", latency);
    set(*processor, id, before);
    processor->prepareToPlay(48000.0, 256);
    juce::AudioBuffer<float> buffer(2, length);
    const auto noise = randomSignal(size_t(length) * 2, 4242);
    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < length; ++i)
            buffer.setSample(channel, i, 0.25f * float(noise[size_t(channel * length + i)]));
    juce::MidiBuffer midi;
    for (int start = 0; start < length; start += 256)
    {
        if (start >= changeAt)
        {
            const double progress = rampSamples > 0 ? std::min(1.0, double(start - changeAt) / rampSamples) : 1.0;
            const float value = before + float(progress) * (after - before);
            if (value != get(*processor, id))
                set(*processor, id, value);
        }
        juce::AudioBuffer<float> block(buffer.getArrayOfWritePointers(), 2, start, std::min(256, length - start));
        const AllocationCounter::ScopedAllocationCounter counter;
        processor->processBlock(block, midi);
        allocations += counter.count();
    }
    return buffer;
}

std::vector<const float*> channelsOf(const juce::AudioBuffer<float>& buffer)
{
    return {buffer.getReadPointer(0), buffer.getReadPointer(1)};
}
} // namespace

// Each setting that rebuilds the response, changed once while noise plays, and Tail and Timbre automated block by
// block, in both latency modes: however the passes fall between the blocks, no 50 ms stretch of the output is more
// than 1.5 dB below the quieter or above the louder of steady renders at the two settings, and across the crossings
// no step from one sample to the next is larger than the largest in those renders. The blocks allocate nothing,
// crossing or not.
TEST(EngineRealtime, AChangeCrossesToTheNewResponseWithoutADipOrAClick)
{
    struct Case
    {
        const char* id;
        float before, after;
        int rampSamples;
        // The settings a ramp passes through sound between the two at its ends (not so for the seeds in between).
        bool stepsBetween = true;
    };
    const Case cases[] = {{"TAIL_ID", 2000, 3000, 96000}, {"TAIL_ID", 2000, 1000, 0},
                          {"TYPE_ID", 2, 4, 0},           {"TYPE_ID", 0, 2, 0},
                          {"CURVE_ID", 0, 2, 0},          {"CURVE_ID", 1, 0, 0},
                          {"RANDOM_ID", 0, 60, 0},        {"RANDOM_ID", 0, 100, 96000, false},
                          {"SPLIT_ID", 1, 0, 0},          {"FLIP_ID", 0, 1, 0}};
    // The change comes once the reverb is steady (its tail at most 3 s), and the renders go on for half a second
    // after the ramp.
    constexpr int changeAt = 144000, length = changeAt + 96000 + 24000;
    for (const float latency : {0.0f, 1.0f})
        for (const auto& c : cases)
        {
            const char* mode = latency != 0.0f ? "ZERO" : "4096";
            SCOPED_TRACE(testing::Message() << mode << ": " << c.id << " " << c.before << " -> " << c.after);
            long allocations = 0;
            const auto changed =
                renderWithChange(latency, c.id, c.before, c.after, changeAt, c.rampSamples, length, allocations);
            const auto before = renderWithChange(latency, c.id, c.before, c.before, changeAt, 0, length, allocations);
            const auto after = renderWithChange(latency, c.id, c.after, c.after, changeAt, 0, length, allocations);
            EXPECT_EQ(allocations, 0);

            const auto deviation = SoundMeasures::levelDeviation(channelsOf(changed), channelsOf(before),
                                                                 channelsOf(after), changeAt, length, 2400, 480);
            EXPECT_LE(deviation.belowQuieter, 1.5);
            EXPECT_LE(deviation.aboveLouder, 1.5);
            // Across the crossings, against the steady renders once the reverb has built up.
            const int stretchEnd = changeAt + c.rampSamples + 24000;
            const double steps = std::max(SoundMeasures::largestStep(channelsOf(before), changeAt / 2, length),
                                          SoundMeasures::largestStep(channelsOf(after), changeAt / 2, length));
            const double step = SoundMeasures::largestStep(channelsOf(changed), changeAt, stretchEnd);
            if (c.stepsBetween)
            {
                EXPECT_LE(step, steps);
            }
            std::printf("%s %-10s %5g -> %5g: %.2f dB below, %.2f dB above, largest step %.4f (steady %.4f)\n", mode,
                        c.id, double(c.before), double(c.after), deviation.belowQuieter, deviation.aboveLouder, step,
                        steps);
        }
}
