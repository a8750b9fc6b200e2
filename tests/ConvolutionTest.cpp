#include <gtest/gtest.h>

#include "AllocationCounter.h"
#include "RandomSignal.h"
#include "AudioDev/Convolution.h"

#include <cmath>
#include <memory>
#include <random>
#include <vector>

using AudioDev::Convolution::Convolver;

namespace
{
constexpr int latency = 2048;

// One value of the direct linear convolution (x * h)[t], summed in long double.
double directConvolutionAt(const std::vector<double>& x, const std::vector<double>& h, long t)
{
    long double sum = 0;
    for (long j = 0; j < (long)h.size(); ++j)
    {
        const long n = t - j;
        if (n >= 0 && n < (long)x.size())
            sum += (long double)x[(size_t)n] * (long double)h[(size_t)j];
    }
    return (double)sum;
}

// Runs `input` followed by zeros through the convolver, `length` samples in total.
std::vector<double> run(Convolver<2048>& convolver, const std::vector<double>& input, size_t length)
{
    std::vector<double> output(length);
    for (size_t t = 0; t < length; ++t)
    {
        double sample = t < input.size() ? input[t] : 0.0;
        convolver.process(sample);
        output[t] = sample;
    }
    return output;
}

double sumOfMagnitudes(const std::vector<double>& h)
{
    double sum = 0;
    for (double v : h)
        sum += std::abs(v);
    return sum;
}

// With |x| <= 1 every output value is bounded by the sum of |h|, and the transforms round at the level of the
// input itself (the 1). The errors seen stay below 1e-16 of that sum, so 1e-14 leaves a margin of a hundred while
// a missing partition, wrong delay slot or gain is off by a large fraction of a typical output value.
double toleranceFor(const std::vector<double>& h)
{
    return 1e-14 * (1.0 + sumOfMagnitudes(h));
}
} // namespace

// Every output sample against direct convolution, for responses around the partition length and its multiples.
TEST(Convolver, MatchesDirectConvolutionAfterExactLatency)
{
    for (int length : {1, 2047, 2048, 2049, 4096})
    {
        SCOPED_TRACE(length);
        const auto h = randomSignal((size_t)length, 100u + (unsigned)length);
        const auto x = randomSignal(3 * 2048 + 517, 200u + (unsigned)length);
        auto convolver = std::make_unique<Convolver<2048>>();
        convolver->loadIR(h.data(), length);
        EXPECT_EQ(convolver->getNumPartitions(), (length + 2047) / 2048);

        const size_t total = x.size() + (size_t)length + latency + 2048;
        const auto y = run(*convolver, x, total);
        const double tolerance = toleranceFor(h);
        for (size_t t = 0; t < total; ++t)
        {
            const double expected = directConvolutionAt(x, h, (long)t - latency);
            ASSERT_NEAR(y[t], expected, tolerance) << "t=" << t;
        }
    }
}

// A 5 s response at 48 kHz (118 partitions): a few hundred outputs at partition edges and spread positions,
// covering every partition's contribution.
TEST(Convolver, MatchesDirectConvolutionForAFiveSecondResponse)
{
    const int length = 240000;
    const auto h = randomSignal((size_t)length, 300);
    const auto x = randomSignal(4 * 2048 + 123, 301);
    auto convolver = std::make_unique<Convolver<2048>>();
    convolver->loadIR(h.data(), length);
    EXPECT_EQ(convolver->getNumPartitions(), 118);

    const size_t total = x.size() + (size_t)length + latency + 100;
    const auto y = run(*convolver, x, total);

    std::vector<size_t> positions;
    for (size_t edge = latency; edge < total; edge += 2048 * 7)
        for (size_t offset : {0, 1, 2047})
            if (edge + offset < total)
                positions.push_back(edge + offset);
    std::mt19937 generator(302);
    std::uniform_int_distribution<size_t> anywhere(0, total - 1);
    for (int i = 0; i < 200; ++i)
        positions.push_back(anywhere(generator));
    positions.push_back(total - 1);

    const double tolerance = toleranceFor(h);
    for (size_t t : positions)
        ASSERT_NEAR(y[t], directConvolutionAt(x, h, (long)t - latency), tolerance) << "t=" << t;
}

TEST(Convolver, StartsAsAUnitImpulseDelayedByOneBlock)
{
    Convolver<2048> convolver;
    EXPECT_EQ(convolver.getNumPartitions(), 1);
    std::vector<double> x(3 * 2048, 0.0);
    x[700] = 1.0;
    const auto y = run(convolver, x, 6 * 2048);
    for (size_t t = 0; t < y.size(); ++t)
        ASSERT_NEAR(y[t], t == 700 + latency ? 1.0 : 0.0, 1e-15) << "t=" << t;
}

TEST(Convolver, LoadOfNothingKeepsThePreviousResponse)
{
    const auto h = randomSignal(3000, 400);
    const auto x = randomSignal(2 * 2048, 401);
    Convolver<2048> convolver;
    convolver.loadIR(h.data(), (int)h.size());
    const double ignored = 5.0;
    convolver.loadIR(&ignored, 0);
    convolver.loadIR(&ignored, -3);
    convolver.loadIR(nullptr, 10);
    EXPECT_EQ(convolver.getNumPartitions(), 2);

    const auto y = run(convolver, x, x.size() + h.size() + latency);
    for (size_t t = 0; t < y.size(); t += 97)
        ASSERT_NEAR(y[t], directConvolutionAt(x, h, (long)t - latency), toleranceFor(h)) << "t=" << t;
}

// A reload at a block boundary clears the delay line. Of the old input, only what the last block result already
// holds is still heard: the products of input block b with partition i where b + i is the last block before the
// reload, whose second half plays out after it. New input is convolved with the new response. A reload to a
// shorter response also shrinks the partition count.
TEST(Convolver, ReloadCutsTheOldTailAndUsesTheNewResponse)
{
    const auto oldResponse = randomSignal(3 * 2048, 500);
    const auto newResponse = randomSignal(3000, 501);
    const auto oldInput = randomSignal(3 * 2048, 502);
    const auto newInput = randomSignal(2048 + 300, 503);
    const long reload = (long)oldInput.size();
    const long lastOldBlock = reload / 2048 - 1;

    Convolver<2048> convolver;
    convolver.loadIR(oldResponse.data(), (int)oldResponse.size());
    auto y = run(convolver, oldInput, oldInput.size());
    convolver.loadIR(newResponse.data(), (int)newResponse.size());
    EXPECT_EQ(convolver.getNumPartitions(), 2);
    const auto after = run(convolver, newInput, newInput.size() + newResponse.size() + 2 * latency);
    y.insert(y.end(), after.begin(), after.end());

    const auto oldSurvivorsAt = [&](long tau)
    {
        long double sum = 0;
        for (long j = 0; j < (long)oldResponse.size(); ++j)
        {
            const long n = tau - j;
            if (n >= 0 && n < reload && n / 2048 + j / 2048 == lastOldBlock)
                sum += (long double)oldInput[(size_t)n] * (long double)oldResponse[(size_t)j];
        }
        return (double)sum;
    };
    std::vector<double> shiftedNewInput((size_t)reload, 0.0);
    shiftedNewInput.insert(shiftedNewInput.end(), newInput.begin(), newInput.end());

    const double tolerance = toleranceFor(oldResponse) + toleranceFor(newResponse);
    for (long t = 0; t < (long)y.size(); ++t)
    {
        const long tau = t - latency;
        const double expected = tau < reload
                                    ? directConvolutionAt(oldInput, oldResponse, tau)
                                    : oldSurvivorsAt(tau) + directConvolutionAt(shiftedNewInput, newResponse, tau);
        ASSERT_NEAR(y[(size_t)t], expected, tolerance) << "t=" << t;
    }
}

// The per-sample path, block computations included, runs on the audio thread and must not allocate.
TEST(Convolver, ProcessingAllocatesNothing)
{
    const auto h = randomSignal(5000, 600);
    Convolver<2048> convolver;
    convolver.loadIR(h.data(), (int)h.size());

    const AllocationCounter::ScopedAllocationCounter counter;
    double sum = 0.0;
    for (int t = 0; t < 4 * 2048; ++t)
    {
        double x = (t % 7) * 0.1;
        convolver.process(x);
        sum += x;
    }
    EXPECT_EQ(counter.count(), 0);
    EXPECT_NE(sum, 0.0);
}
