/*
 * Checks the ducker's gain reduction sample by sample against values worked out by hand, then
 * checks what a second init() keeps, that processing does not allocate, and that silence taken in
 * one call matches silence taken sample by sample. The tests share configure(), which sets a
 * ducker to 1000 Hz and ends its parameter glides, so expected values follow directly from the
 * settings. They also read the ducker's members, such as its envelope and hold state, since the
 * output alone would not show them.
 */
#include <gtest/gtest.h>

#include "AllocationCounter.h"
#include "AudioDev/Compression.h"

#include <cmath>
#include <limits>
#include <vector>

namespace
{
using AudioDev::Compression::DuckerStereo;

// Puts a smoother at its target with no glide left.
void settle(AudioDev::Smoothing::SmootherGeneric<double>& smoother, double target)
{
    smoother.current = smoother.previous = target;
}

// The tests fill this by position, so the field order matters: {-20.0, 2.0, 0.0, 0.0, 5.0} is a
// hold of 5 ms with instant attack and release. Fields left out keep their defaults.
struct Settings
{
    double thresholdDb = -20.0;
    double ratio = 2.0;
    double attackMs = 0.0;
    double releaseMs = 0.0;
    double holdMs = 0.0;
    double amount = 1.0;
};

// At 1000 Hz every millisecond is one sample, so hold and time constants read as sample counts.
void configure(DuckerStereo& ducker, const Settings& settings)
{
    ducker.init(1000.0);
    ducker.setThreshold(settings.thresholdDb);
    ducker.setRatio(settings.ratio);
    ducker.setAmount(settings.amount);
    ducker.setAttackMs(settings.attackMs);
    ducker.setReleaseMs(settings.releaseMs);
    ducker.setHoldMs(settings.holdMs);
    // Settled only after the setters have run, so the first sample already sees the final values;
    // a glide would spoil comparisons made to 1e-12.
    settle(ducker.thresholdSmoother, settings.thresholdDb);
    settle(ducker.ratioSmoother, settings.ratio);
    settle(ducker.amountSmoother, settings.amount);
}

// The share of the remaining distance covered per sample. As exp(-4.605) is about 0.01, some 1 %
// is left after `ms` samples: coefficient(5.0) is about 0.602, so a 10 dB attack reaches 6.02 dB
// on its first sample.
double coefficient(double ms)
{
    return 1.0 - std::exp(-4.605 / ms);
} // at 1000 Hz

constexpr double loud = 1.0; // 0 dB: 20 dB over the threshold, so ratio 2 wants 10 dB of reduction
constexpr double quiet = 0.0;

TEST(DuckerStereo, EdgeCases)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double c10 = coefficient(10.0), c5 = coefficient(5.0);
    struct Case
    {
        const char* name;
        Settings settings;
        std::vector<double> sideChain;
        std::vector<double> expectedReductionDb; // per sample, applied through the amount law
    };
    // Expected reduction is (level - threshold) * (1 - 1 / ratio): 60 dB over at ratio 10 gives
    // 54, and the -96 dB floor over a -120 dB threshold gives 24 * 0.5 = 12. The first quiet
    // sample keeps the peak even with hold 0; hold 5 counts that sample among its five. The loud
    // sample after the non-finite keys must give the full 10 dB, so no NaN may stay in the
    // envelope.
    const Case cases[] = {
        {"ratio 1 never reduces", {-40.0, 1.0}, {loud, loud, 0.5, loud}, {0, 0, 0, 0}},
        {"a deep reduction is applied in full, without a limit", {-60.0, 10.0}, {loud}, {54}},
        {"below or at the threshold gives no reduction", {-20.0, 4.0}, {0.01, 0.05, 0.1}, {0, 0, 0}},
        {"a key below the floor counts as -96 dB", {-120.0, 2.0}, {0.0, 1e-7, 1e-5}, {12, 12, 12}},
        {"attack 0 jumps in one sample", {}, {loud, loud}, {10, 10}},
        {"attack 5 ms glides",
         {-20.0, 2.0, 5.0},
         {loud, loud, loud},
         {10 * c5, 10 * (1 - std::pow(1 - c5, 2)), 10 * (1 - std::pow(1 - c5, 3))}},
        {"hold 0, release 0: the first release sample keeps the peak, then it falls at once",
         {},
         {loud, loud, quiet, quiet, quiet},
         {10, 10, 10, 0, 0}},
        {"hold 0, release 10 ms: the release proceeds from the sample after the peak",
         {-20.0, 2.0, 0.0, 10.0},
         {loud, loud, quiet, quiet, quiet},
         {10, 10, 10, 10 * (1 - c10), 10 * std::pow(1 - c10, 2)}},
        {"hold 5 samples counted from the first release sample",
         {-20.0, 2.0, 0.0, 0.0, 5.0},
         {loud, loud, quiet, quiet, quiet, quiet, quiet, quiet, quiet},
         {10, 10, 10, 10, 10, 10, 10, 0, 0}},
        {"an attack during the hold restarts the count",
         {-20.0, 2.0, 0.0, 0.0, 5.0},
         {loud, loud, quiet, quiet, loud, quiet, quiet, quiet, quiet, quiet, quiet},
         {10, 10, 10, 10, 10, 10, 10, 10, 10, 0, 0}},
        {"amount 0.5 applies half the gain change", {-20.0, 2.0, 0.0, 0.0, 0.0, 0.5}, {loud}, {10}},
        {"a non-finite key causes no reduction", {}, {inf, nan, -inf, loud}, {0, 0, 0, 10}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The loop below indexes both lists by the side chain's length, so a shorter list of
        // expectations would be read past its end.
        ASSERT_EQ(c.sideChain.size(), c.expectedReductionDb.size());
        // A new ducker for each case, because init() keeps the envelope of the one before.
        DuckerStereo ducker;
        configure(ducker, c.settings);
        for (size_t n = 0; n < c.sideChain.size(); ++n)
        {
            double left = 0.5, right = -0.25;
            ducker.process(c.sideChain[n], left, right);
            // Amount blends the ducked and the dry signal linearly, not in dB: 10 dB at amount 0.5
            // gives a factor of 0.5 * 0.316 + 0.5 = 0.658.
            const double gain = std::pow(10.0, -c.expectedReductionDb[n] / 20.0);
            const double d = c.settings.amount;
            EXPECT_NEAR(left, 0.5 * (d * gain + 1.0 - d), 1e-12) << "sample " << n;
            EXPECT_NEAR(right, -0.25 * (d * gain + 1.0 - d), 1e-12) << "sample " << n;
        }
    }
}

TEST(DuckerStereo, InitKeepsTheEnvelopeButClearsTheHold)
{
    DuckerStereo ducker;
    configure(ducker, {-20.0, 2.0, 0.0, 100.0, 50.0});
    double left = 1.0, right = 1.0;
    ducker.process(loud, left, right);
    ducker.process(quiet, left, right); // starts a hold
    ASSERT_TRUE(ducker.holding);

    // The new rate must rescale the times set earlier, without calling the setters again: a 50 ms
    // hold becomes 2400 samples.
    ducker.init(48000.0);
    EXPECT_FALSE(ducker.holding);
    EXPECT_EQ(ducker.holdCounter, 0);
    EXPECT_EQ(ducker.envelopeState, 0);
    // The instant attack had brought the envelope to 10 dB, and the hold kept it there.
    EXPECT_GT(ducker.envelope, 9.0);
    EXPECT_EQ(ducker.holdSamples, 2400);
    EXPECT_DOUBLE_EQ(ducker.releaseCoefficient, 1.0 - std::exp(-4.605 / (100.0 * 0.001 * 48000.0)));
    EXPECT_EQ(ducker.attackCoefficient, 1.0);
}

TEST(DuckerStereo, ProcessingAndSettersDoNotAllocate)
{
    DuckerStereo ducker;
    // Counting starts after construction but before init(), so init() and the setters are covered
    // too.
    AllocationCounter::ScopedAllocationCounter counter;
    ducker.init(48000.0);
    ducker.setAttackMs(5.0);
    ducker.setHoldMs(10.0);
    ducker.setReleaseMs(200.0);
    ducker.setThreshold(-30.0);
    ducker.setRatio(6.0);
    for (int n = 0; n < 48000; ++n)
    {
        double left = 0.5, right = 0.5;
        // Switches between tone and silence every 100 ms, so that attack, the 10 ms hold and
        // release all run.
        ducker.process((n / 4800) % 2 == 0 ? std::sin(n * 0.05) : 0.0, left, right);
    }
    EXPECT_EQ(counter.count(), 0);
}
} // namespace

// Silence processed at once moves the smoothers, the envelope and the hold as the samples of it one by one do,
// through a release with a hold, and with an instant release through gliding settings; only a release that has
// come within negligibleDb of no reduction ends at exactly none at once.
TEST(DuckerStereo, ProcessingSilenceAtOnceIsProcessingItsSamples)
{
    for (const Settings& settings :
         {Settings{-30.0, 4.0, 5.0, 40.0, 10.0, 0.7}, Settings{-30.0, 4.0, 5.0, 0.0, 0.0, 0.7}})
    {
        SCOPED_TRACE(settings.releaseMs);
        DuckerStereo atOnce, oneByOne;
        for (auto* ducker : {&atOnce, &oneByOne})
            configure(*ducker, settings);
        for (int round = 0; round < 3; ++round)
        {
            for (int i = 0; i < 50; ++i)
            {
                double al = 0.5, ar = -0.5, bl = 0.5, br = -0.5;
                atOnce.process(loud, al, ar);
                oneByOne.process(loud, bl, br);
                // From the second round on, this also requires that the state left by
                // processSilence() gives the same output bit for bit.
                ASSERT_EQ(al, bl);
            }
            if (round == 1)
                for (auto* ducker : {&atOnce, &oneByOne})
                {
                    // Not settled here, so the new values are still gliding when the silence
                    // begins.
                    ducker->setThreshold(-10.0);
                    ducker->setRatio(8.0);
                    ducker->setAmount(0.2);
                }
            // 30, 430 and 830 samples: with the 10 ms hold and 40 ms release, the first silence
            // stops midway through the release, while the later ones last over ten release times.
            const int silence = 30 + 400 * round;
            atOnce.processSilence(silence);
            for (int i = 0; i < silence; ++i)
            {
                double bl = 0.0, br = 0.0;
                oneByOne.process(quiet, bl, br);
            }
            EXPECT_NEAR(atOnce.envelope, oneByOne.envelope, DuckerStereo::negligibleDb) << "round " << round;
            if (oneByOne.envelope <= DuckerStereo::negligibleDb && !oneByOne.holding)
            {
                EXPECT_EQ(atOnce.envelope, 0.0) << "round " << round;
            }
            EXPECT_EQ(atOnce.holding, oneByOne.holding) << "round " << round;
            EXPECT_EQ(atOnce.ratioSmoother.current, oneByOne.ratioSmoother.current) << "round " << round;
            EXPECT_EQ(atOnce.amountSmoother.current, oneByOne.amountSmoother.current) << "round " << round;
        }
    }
}
