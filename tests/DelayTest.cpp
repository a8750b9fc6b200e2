#include <gtest/gtest.h>

#include "AllocationCounter.h"
#include "AudioDev/Delay.h"
#include "RandomSignal.h"

#include <cmath>
#include <vector>

namespace
{
using AudioDev::Delay::Delay;
using AudioDev::Delay::DelayInSamplesStaticStereo;

// Linear interpolation between the inputs delaySamples and delaySamples + 1 back, silence before the start.
double referenceDelayed(const std::vector<double>& input, int i, double delaySamples)
{
    const int whole = int(delaySamples);
    const double fraction = delaySamples - whole;
    auto at = [&](int index) { return index >= 0 ? input[size_t(index)] : 0.0; };
    return (1.0 - fraction) * at(i - whole) + fraction * at(i - whole - 1);
}

TEST(Delay, MatchesLinearInterpolationOfTheInputHistory)
{
    const double fs = 44100.0;
    const auto input = randomSignal(3000, 7);
    // 0 returns the input itself, 0.5 the mean of this and the previous input, the rest are whole and
    // fractional delays up to the longest the 30 ms buffer holds (1322 samples).
    for (double delaySamples : {0.0, 0.5, 1.0, 3.0, 2.25, 100.75, 1321.5, 1322.0})
    {
        SCOPED_TRACE(delaySamples);
        Delay<30> delay;
        delay.init(fs);
        ASSERT_EQ(delay.length, 1323);
        delay.setDelay(delaySamples * 1000.0 / fs);
        for (int i = 0; i < int(input.size()); ++i)
        {
            double x = input[size_t(i)];
            delay.process(x);
            ASSERT_NEAR(x, referenceDelayed(input, i, delaySamples), 1e-12) << "sample " << i;
        }
    }
}

TEST(Delay, ZeroDelayIsTheIdentity)
{
    Delay<4> delay;
    delay.init(48000.0);
    for (double value : {0.3, -1.0, 0.125, 7.0})
    {
        double x = value;
        delay.process(x);
        EXPECT_EQ(x, value);
    }
}

TEST(Delay, InitSizesTheBufferKeepsTheDelayAndDiscardsTheAudio)
{
    Delay<1100> delay;
    delay.init(48000.0);
    EXPECT_EQ(delay.length, 52800);
    delay.init(44100.0);
    EXPECT_EQ(delay.length, 48510);

    delay.setDelay(1.0); // 44.1 samples at 44100
    for (int i = 0; i < 100; ++i)
    {
        double x = 1.0;
        delay.process(x);
    }

    delay.init(96000.0); // 1 ms is now 96 samples, and the ones written before are gone
    EXPECT_DOUBLE_EQ(delay.delayMs, 1.0);
    EXPECT_EQ(delay.fraction, 0.0);
    std::vector<double> output;
    for (int i = 0; i < 100; ++i)
    {
        double x = i == 0 ? 1.0 : 0.0;
        delay.process(x);
        output.push_back(x);
    }
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(output[size_t(i)], i == 96 ? 1.0 : 0.0) << "sample " << i;
}

TEST(Delay, FeedbackRepeatsTheOutput)
{
    Delay<4> delay;
    delay.init(10000.0); // 40 samples
    delay.feedback = 0.5;
    delay.setDelay(1.0); // 10 samples
    for (int i = 0; i < 40; ++i)
    {
        double x = i == 0 ? 1.0 : 0.0;
        delay.process(x);
        const double expected = (i > 0 && i % 10 == 0) ? std::pow(0.5, i / 10 - 1) : 0.0;
        EXPECT_DOUBLE_EQ(x, expected) << "sample " << i;
    }
}

TEST(Delay, SettingsOutsideTheBufferStayInsideIt)
{
    // Longer than the buffer: held at the longest delay it holds. Negative or NaN: no delay.
    struct Case
    {
        double ms;
        int expectedDelay;
    };
    for (const Case& c : {Case{5000.0, 39}, Case{-3.0, 0}, Case{std::nan(""), 0}})
    {
        SCOPED_TRACE(c.ms);
        Delay<4> delay;
        delay.init(10000.0);
        delay.setDelay(c.ms);
        for (int i = 0; i < 100; ++i)
        {
            double x = i == 0 ? 1.0 : 0.0;
            delay.process(x);
            EXPECT_EQ(x, i == c.expectedDelay ? 1.0 : 0.0) << "sample " << i;
        }
    }
}

TEST(DelayInSamplesStaticStereo, ReturnsEachChannelExactlyNCallsLater)
{
    constexpr int n = 16;
    DelayInSamplesStaticStereo<n> delay;
    for (int i = 0; i < 5 * n; ++i)
    {
        double left = i + 1.0, right = -(i + 1.0);
        delay.process(left, right);
        const double expected = i < n ? 0.0 : double(i + 1 - n);
        ASSERT_EQ(left, expected) << "sample " << i;
        ASSERT_EQ(right, -expected) << "sample " << i;
    }
}
TEST(Delay, OnlyInitAllocates)
{
    Delay<1100> delay;
    {
        AllocationCounter::ScopedAllocationCounter counter;
        delay.init(44100.0);
        EXPECT_GE(counter.count(), 1); // proves the counter sees allocations at all
    }
    AllocationCounter::ScopedAllocationCounter counter;
    for (int n = 0; n < 100000; ++n)
    {
        double x = std::sin(n * 0.01);
        delay.setDelay(n * 0.01);
        delay.process(x);
    }
    EXPECT_EQ(counter.count(), 0);
}
} // namespace

// Skipping silence writes the zeros process() would have written where it would have written them: a delay made
// longer afterwards reaches back past the silence to the same audio.
TEST(Delay, SkippingSilenceIsProcessingItsZeros)
{
    Delay<100> skipping, processing;
    for (auto* line : {&skipping, &processing})
    {
        line->init(1000.0); // 100 samples
        line->setDelay(3.0);
    }
    const auto noise = randomSignal(250, 3);
    for (int round = 0; round < 3; ++round)
    {
        for (double x : noise)
        {
            double a = x, b = x;
            for (auto [line, value] : {std::pair{&skipping, &a}, {&processing, &b}})
            {
                line->setDelay(3.0);
                line->process(*value);
            }
            ASSERT_EQ(a, b);
        }
        const int silence = 20 + 97 * round; // less and more than the buffer
        skipping.skipSilence(silence);
        for (int i = 0; i < silence; ++i)
        {
            double b = 0.0;
            processing.setDelay(3.0);
            processing.process(b);
        }
        for (int i = 0; i < 100; ++i)
        {
            double a = 0.0, b = 0.0;
            for (auto [line, value] : {std::pair{&skipping, &a}, {&processing, &b}})
            {
                line->setDelay(97.5);
                line->process(*value);
            }
            ASSERT_EQ(a, b) << "round " << round << ", sample " << i;
        }
    }
}
