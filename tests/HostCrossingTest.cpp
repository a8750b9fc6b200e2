// What a change of the reverb's shape sounds like in a host that plays in real time: the built VST3 through JUCE's
// VST3 hosting, blocks of 256 at 48 kHz paced to a sound card's schedule, stereo noise in, Mix 100 %, in either
// latency mode. Across every change, and through an automated Tail ramp, no 50 ms stretch of the output falls more
// than 1.5 dB below the quieter, or rises more than 1.5 dB above the louder, of steady renders at the two settings,
// and no step from one sample to the next is larger than the largest in those renders.
#include <JuceHeader.h>
#include <gtest/gtest.h>

#include "AllowedAssertion.h"
#include "HostedVst3.h"
#include "SoundMeasures.h"

#include <chrono>
#include <thread>

namespace
{
constexpr double kRate = 48000.0;
constexpr int kBlock = 256;
// The reverb is steady after its longest tail here (3 s); the host plays that part as fast as it can, and from a
// quarter of a second before the change on in real time.
constexpr int kSteadyAfter = 3 * 48000 + 4096;
constexpr int kPacedBefore = 12000;
constexpr int kAfterChange = 24000;

struct Change
{
    const char* id;
    float before, after;
    int rampSamples; // 0: one change; else a new value every block, from before to after
};

juce::AudioBuffer<float> noise(int length)
{
    juce::AudioBuffer<float> buffer(2, length);
    juce::Random random(2027);
    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < length; ++i)
            buffer.setSample(channel, i, 0.5f * (random.nextFloat() - 0.5f));
    return buffer;
}

// The noise through a freshly loaded plug-in in the latency mode `latency` (0 4096, 1 ZERO) whose setting `id` is
// `from` until `changeAt` and then goes to `to`.
juce::AudioBuffer<float> play(float latency, const Change& change, float from, float to, int changeAt, int length)
{
    auto plugin = HostedVst3::load(kRate, kBlock);
    if (plugin == nullptr)
        return {};
    plugin->enableAllBuses();
    HostedVst3::set(*plugin, "MIX_ID", 100);
    HostedVst3::set(*plugin, "LATENCY_ID", latency);
    HostedVst3::set(*plugin, change.id, from);
    plugin->prepareToPlay(kRate, kBlock);

    auto audio = noise(length);
    juce::MidiBuffer midi;
    auto due = std::chrono::steady_clock::now();
    float current = from;
    for (int start = 0; start < length; start += kBlock)
    {
        if (start >= changeAt)
        {
            const double progress =
                change.rampSamples > 0 ? std::min(1.0, double(start - changeAt) / change.rampSamples) : 1.0;
            const float value = from + float(progress) * (to - from);
            if (value != current)
                HostedVst3::set(*plugin, change.id, current = value);
        }
        const int count = std::min(kBlock, length - start);
        juce::AudioBuffer<float> block(audio.getArrayOfWritePointers(), 2, start, count);
        plugin->processBlock(block, midi);
        // A sound card asks for the next block once this one has played.
        if (start + kBlock >= changeAt - kPacedBefore)
        {
            due += std::chrono::microseconds(int64_t(count * 1e6 / kRate));
            std::this_thread::sleep_until(due);
        }
        else
            due = std::chrono::steady_clock::now();
    }
    plugin->releaseResources();
    return audio;
}

std::vector<const float*> channelsOf(const juce::AudioBuffer<float>& buffer)
{
    return {buffer.getReadPointer(0), buffer.getReadPointer(1)};
}
} // namespace

class HostCrossing : public testing::TestWithParam<float>
{
};

TEST_P(HostCrossing, ChangesWhilePlayingInRealTimeKeepTheLevelAndMakeNoClick)
{
    const float latency = GetParam();
    // The plug-in tells the host of its new latency at once, from the thread that set it.
    const auto allowed = restartRequestedFromThePluginsOwnThread();
    const Change changes[] = {
        {"TAIL_ID", 2000, 3000, 96000}, {"TAIL_ID", 2000, 3000, 0}, {"TYPE_ID", 2, 4, 0}, {"CURVE_ID", 0, 2, 0},
        {"RANDOM_ID", 0, 60, 0},        {"SPLIT_ID", 1, 0, 0},      {"FLIP_ID", 0, 1, 0}};
    for (const auto& change : changes)
    {
        SCOPED_TRACE(testing::Message() << change.id << " " << change.before << " -> " << change.after
                                        << (change.rampSamples > 0 ? " ramp" : ""));
        const int changeAt = kSteadyAfter, length = changeAt + change.rampSamples + kAfterChange;
        const auto changed = play(latency, change, change.before, change.after, changeAt, length);
        ASSERT_EQ(changed.getNumSamples(), length) << "the VST3 did not load";
        const auto before = play(latency, change, change.before, change.before, length, length);
        const auto after = play(latency, change, change.after, change.after, length, length);

        const int window = int(0.05 * kRate);
        const auto deviation = SoundMeasures::levelDeviation(channelsOf(changed), channelsOf(before), channelsOf(after),
                                                             changeAt, length, window, window / 5);
        const double steps = std::max(SoundMeasures::largestStep(channelsOf(before), changeAt / 2, length),
                                      SoundMeasures::largestStep(channelsOf(after), changeAt / 2, length));
        const double step = SoundMeasures::largestStep(channelsOf(changed), changeAt, length);
        std::printf("%s %-10s %5g -> %5g%s: %.2f dB below the quieter, %.2f dB above the louder; largest step %.4f "
                    "(steady %.4f)\n",
                    latency != 0.0f ? "ZERO" : "4096", change.id, double(change.before), double(change.after),
                    change.rampSamples > 0 ? " ramp" : "", deviation.belowQuieter, deviation.aboveLouder, step, steps);
        EXPECT_LE(deviation.belowQuieter, 1.5);
        EXPECT_LE(deviation.aboveLouder, 1.5);
        EXPECT_LE(step, steps);
    }
}

INSTANTIATE_TEST_SUITE_P(BothLatencies, HostCrossing, testing::Values(0.0f, 1.0f),
                         [](const testing::TestParamInfo<float>& mode)
                         { return mode.param != 0.0f ? "Zero" : "Latency4096"; });
