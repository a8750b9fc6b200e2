#include <gtest/gtest.h>

#include "AllocationCounter.h"
#include "AudioDev/Modulation.h"
#include "RandomSignal.h"

#include <cmath>
#include <random>
#include <memory>

namespace
{
using AudioDev::Modulation::Flutter;
using AudioDev::Modulation::Vibrato;
using AudioDev::Modulation::Wow;

constexpr double kTwoPi = 6.28318530718;

template <typename Modulator> std::array<double, 3> stageRates(const Modulator& modulator)
{
    EXPECT_EQ(modulator.stage1Left.rateHz, modulator.stage1Right.rateHz);
    EXPECT_EQ(modulator.stage2Left.rateHz, modulator.stage2Right.rateHz);
    EXPECT_EQ(modulator.stage3Left.rateHz, modulator.stage3Right.rateHz);
    return {modulator.stage1Left.rateHz, modulator.stage2Left.rateHz, modulator.stage3Left.rateHz};
}

TEST(DetuneModulators, RatesComeFromTheBaseRatesAndTheSpeed)
{
    Wow wow;
    Flutter flutter;
    // Before any speed is set the stages run at their base rates.
    EXPECT_EQ(stageRates(wow), (std::array<double, 3>{0.235, 0.365, 0.545}));
    EXPECT_EQ(stageRates(flutter), (std::array<double, 3>{2.4111, 3.7449, 5.5917}));
    EXPECT_DOUBLE_EQ(wow.stage1Left.phaseIncrement, 0.235 / 44100.0 * kTwoPi);

    // Speed 0 triples them; full speed adds two octaves to wow and one to flutter.
    wow.setSpeed(0.0);
    flutter.setSpeed(0.0);
    EXPECT_DOUBLE_EQ(stageRates(wow)[0], 0.705);
    EXPECT_DOUBLE_EQ(stageRates(flutter)[2], 5.5917 * 3.0);
    wow.setSpeed(100.0);
    flutter.setSpeed(100.0);
    EXPECT_DOUBLE_EQ(stageRates(wow)[1], 0.365 * 12.0);
    EXPECT_DOUBLE_EQ(stageRates(flutter)[1], 3.7449 * 6.0);
    wow.setSpeed(50.0);
    EXPECT_DOUBLE_EQ(stageRates(wow)[2], 0.545 * 6.0);

    // Preparation keeps the rates and recomputes the increments for the new rate.
    wow.init(96000.0);
    EXPECT_DOUBLE_EQ(wow.stage3Right.phaseIncrement, 0.545 * 6.0 / 96000.0 * kTwoPi);
}

TEST(DetuneModulators, ZeroDepthPassesTheSignalThrough)
{
    Wow wow;
    Flutter flutter;
    wow.init(44100.0);
    flutter.init(44100.0);
    wow.setDetuneAmount(100.0 / 3.0 * 0.5 / 100.0);
    flutter.setDetuneAmount(100.0 / 3.0 * 0.5 / 100.0);
    wow.setAmount(0.0); // the modulators' own amounts at zero
    flutter.setAmount(0.0);
    const auto leftInput = randomSignal(20000, 11), rightInput = randomSignal(20000, 12);
    for (size_t n = 0; n < leftInput.size(); ++n)
    {
        const double left = leftInput[n], right = rightInput[n];
        double l = left, r = right;
        wow.process(l, r);
        flutter.process(l, r);
        ASSERT_EQ(l, left) << "sample " << n;
        ASSERT_EQ(r, right) << "sample " << n;
    }
}

TEST(DetuneModulators, FullDetuneSweepsASixthOfEachStageAndTreatsBothChannelsAlike)
{
    const double fs = 44100.0;
    Wow wow;
    wow.init(fs);
    wow.setSpeed(100.0); // the slowest stage then takes about 0.35 s per cycle
    wow.setAmount(1.0);
    wow.setDetuneAmount(100.0 / 3.0 * 0.5 / 100.0);

    std::array<double, 3> longest{};
    bool changed = false;
    for (int n = 0; n < int(fs); ++n)
    {
        const double input = std::sin(kTwoPi * 440.0 * n / fs);
        double l = input, r = input;
        wow.process(l, r);
        ASSERT_EQ(l, r) << "sample " << n;
        changed = changed || std::abs(l - input) > 1e-3;
        if (n > int(fs * 0.5)) // once the 50 ms depth smoother has settled
        {
            longest[0] = std::max(longest[0], wow.stage1Left.delay.delayMs);
            longest[1] = std::max(longest[1], wow.stage2Left.delay.delayMs);
            longest[2] = std::max(longest[2], wow.stage3Left.delay.delayMs);
        }
    }
    EXPECT_TRUE(changed);
    EXPECT_NEAR(wow.stage2Right.depth, 1.0 / 6.0, 1e-12);
    EXPECT_NEAR(longest[0], 2.5, 1e-3);
    EXPECT_NEAR(longest[1], 20.0 / 6.0, 1e-3);
    EXPECT_NEAR(longest[2], 4.5, 1e-3);
}

TEST(Vibrato, PhaseStaysBelowTwoPi)
{
    Vibrato<0, 2> vibrato(5.5917 * 6.0);
    vibrato.init(22050.0);
    vibrato.depth = 1.0;
    double x = 0.0;
    for (int n = 0; n < 1000000; ++n)
    {
        vibrato.process(x);
        ASSERT_GE(vibrato.phase, 0.0);
        ASSERT_LT(vibrato.phase, kTwoPi);
    }
}

// A jump of many samples lands on exactly the phase the single steps reach, at every rate the detune uses and at
// rates far outside it, including increments that sit exactly halfway between two spacings of a binade (2^-20
// plus half a spacing of the binade [1, 2)) and one too small to move a phase near 2 pi at all.
TEST(Vibrato, AJumpLandsWhereTheStepsDo)
{
    const double halfway = std::ldexp(1.0, -20) + std::ldexp(1.0, -53);
    std::mt19937 random(12);
    for (double increment : {0.235 * 3.0 / 48000.0 * kTwoPi, 5.5917 * 12.0 / 22050.0 * kTwoPi,
                             0.235 * 3.0 / 192000.0 * kTwoPi, 1e-17, 3.0, halfway})
    {
        SCOPED_TRACE(increment);
        Vibrato<0, 2> jumping, stepping;
        for (auto* vibrato : {&jumping, &stepping})
            vibrato->phaseIncrement = increment;
        for (int jump = 0; jump < 300; ++jump)
        {
            const int count = std::uniform_int_distribution<int>(0, jump % 3 == 0 ? 50000 : 600)(random);
            jumping.advancePhase(count);
            for (int i = 0; i < count; ++i)
                stepping.advancePhase();
            ASSERT_EQ(jumping.phase, stepping.phase) << "jump " << jump;
        }
    }
}

TEST(DetuneModulators, OnlyInitAllocates)
{
    Wow wow;
    Flutter flutter;
    {
        AllocationCounter::ScopedAllocationCounter counter;
        wow.init(48000.0);
        flutter.init(48000.0);
        EXPECT_GE(counter.count(), 12); // one delay line per vibrato
    }
    wow.setAmount(1.0);
    flutter.setAmount(1.0);
    wow.setDetuneAmount(1.0 / 6.0);
    flutter.setDetuneAmount(1.0 / 6.0);
    AllocationCounter::ScopedAllocationCounter counter;
    for (int n = 0; n < 48000; ++n)
    {
        double l = std::sin(n * 0.01), r = std::cos(n * 0.01);
        wow.process(l, r);
        flutter.process(l, r);
        if (n == 24000)
        {
            wow.setSpeed(80.0);
            flutter.setSpeed(80.0);
        }
    }
    EXPECT_EQ(counter.count(), 0);
}
} // namespace

// Skipped silence moves the sweeps and the depth exactly as processing its zeros does, so the wobble after it is
// bit-identical.
TEST(DetuneModulators, SkippingSilenceIsProcessingItsZeros)
{
    auto skipping = std::make_unique<Wow>(), processing = std::make_unique<Wow>();
    for (auto* wow : {skipping.get(), processing.get()})
    {
        wow->init(48000.0);
        wow->setSpeed(60.0);
        wow->setAmount(0.8);
        wow->setDetuneAmount(0.1);
    }
    const auto noise = randomSignal(4000, 9);
    for (int round = 0; round < 3; ++round)
    {
        for (size_t n = 0; n < noise.size(); ++n)
        {
            double al = noise[n], ar = -noise[n], bl = al, br = ar;
            skipping->process(al, ar);
            processing->process(bl, br);
            ASSERT_EQ(al, bl);
            ASSERT_EQ(ar, br);
        }
        // Zeros until the lines are clear, then silence skipped in pieces, the depth still gliding in the first.
        for (int i = 0; i < skipping->silenceToClear(); ++i)
        {
            double al = 0.0, ar = 0.0, bl = 0.0, br = 0.0;
            skipping->process(al, ar);
            processing->process(bl, br);
        }
        if (round == 0)
        {
            skipping->setAmount(0.3);
            processing->setAmount(0.3);
        }
        for (int piece : {1, 500, 77777})
        {
            skipping->skipSilence(piece);
            for (int i = 0; i < piece; ++i)
            {
                double bl = 0.0, br = 0.0;
                processing->process(bl, br);
            }
        }
        EXPECT_EQ(skipping->stage3Right.phase, processing->stage3Right.phase);
    }
}
