#include <gtest/gtest.h>

#include "AudioDev/Smoothing.h"

#include <cmath>

namespace
{
using Smoother = AudioDev::Smoothing::SmootherGeneric<double>;

TEST(SmootherGeneric, CoefficientReaches99PercentInTheSetTime)
{
    Smoother smoother(20.0, 0.0);
    smoother.init(44100.0);
    EXPECT_NEAR(smoother.coefficient, 0.0052075, 5e-8);
    EXPECT_DOUBLE_EQ(smoother.coefficient, 1.0 - std::exp(-4.605 / 882.0));

    // The glide follows the closed-form one-pole step response; after 882 samples 1 % of the step is left.
    const double target = 2.0;
    for (int n = 1; n <= 882; ++n)
    {
        ASSERT_TRUE(smoother.step(target));
        const double expected = target * (1.0 - std::pow(1.0 - smoother.coefficient, n));
        ASSERT_NEAR(smoother.current, expected, 1e-12) << "sample " << n;
    }
    EXPECT_NEAR((target - smoother.current) / target, 0.01, 1e-4);
}

TEST(SmootherGeneric, SnapsExactlyOntoTheTargetAndStaysThere)
{
    Smoother smoother(20.0, 0.25);
    const double target = 0.1 + 0.2; // not representable exactly, so the glide cannot hit it by chance
    int steps = 0;
    while (smoother.step(target))
        ASSERT_LT(++steps, 100000) << "the glide never settled";
    EXPECT_EQ(smoother.current, target);
    EXPECT_EQ(smoother.previous, target);
    for (int i = 0; i < 1000; ++i)
    {
        EXPECT_FALSE(smoother.step(target));
        ASSERT_EQ(smoother.current, target);
    }
}

TEST(SmootherGeneric, ZeroTimeJumpsInOneStep)
{
    Smoother smoother(0.0, 0.0);
    smoother.init(48000.0);
    EXPECT_EQ(smoother.coefficient, 1.0);
    EXPECT_EQ(smoother.next(0.7), 0.7);
}

TEST(SmootherGeneric, InitKeepsTheValueAndChangesOnlyTheRate)
{
    Smoother smoother(50.0, 0.0);
    for (int i = 0; i < 100; ++i)
        smoother.step(1.0);
    const double midGlide = smoother.current;
    smoother.init(96000.0);
    EXPECT_EQ(smoother.current, midGlide);
    EXPECT_EQ(smoother.previous, -midGlide);
    EXPECT_DOUBLE_EQ(smoother.coefficient, 1.0 - std::exp(-4.605 / (50.0 * 96.0)));
    EXPECT_TRUE(smoother.step(1.0)); // the glide goes on from where it was
    EXPECT_GT(smoother.current, midGlide);

    // A value of zero of either sign gets previous = 1, so the first step is never mistaken for settled.
    for (double zero : {0.0, -0.0})
    {
        Smoother atZero(20.0, zero);
        atZero.init(44100.0);
        EXPECT_EQ(atZero.previous, 1.0);
    }
}
} // namespace
