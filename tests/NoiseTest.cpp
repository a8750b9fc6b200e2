#include <gtest/gtest.h>

#include "AudioDev/Noise.h"

#include <cmath>
#include <vector>

using AudioDev::Noise::OnePoleFilter;
using AudioDev::Noise::RandomGenerator;

namespace
{
const double pi = 3.141592653589793;

// Steady-state gain of channel 0 for a sine at `frequency`: run 1 s to settle, then correlate one more second
// with sine and cosine.
double measuredGainDb(OnePoleFilter& filter, double sampleRate, double frequency)
{
    const int n = (int)sampleRate;
    double inPhase = 0.0, quadrature = 0.0;
    for (int t = 0; t < 2 * n; ++t)
    {
        const double phase = 2.0 * pi * frequency * t / sampleRate;
        const double y = filter.process(std::sin(phase), 0);
        if (t >= n)
        {
            inPhase += y * std::sin(phase);
            quadrature += y * std::cos(phase);
        }
    }
    return 20.0 * std::log10(2.0 * std::hypot(inPhase, quadrature) / n);
}

// Bilinear transform of the analogue first-order low- or high-pass, cutoff prewarped: the closed form a correct
// one-pole must follow, -3.01 dB at the cutoff.
double expectedGainDb(bool lowPass, double sampleRate, double cutoff, double frequency)
{
    const double ratio = std::tan(pi * frequency / sampleRate) / std::tan(pi * cutoff / sampleRate);
    const double magnitude = lowPass ? 1.0 / std::sqrt(1.0 + ratio * ratio) : ratio / std::sqrt(1.0 + ratio * ratio);
    return 20.0 * std::log10(magnitude);
}
} // namespace

// Reference output of PCG32 for initial state 42 and stream 54, as published with the generator; seed() uses
// that stream, and next() keeps the top 31 bits, so values span 0 ... 2147483647.
TEST(RandomGenerator, ReproducesTheReferenceSequenceInThirtyOneBits)
{
    const uint32_t reference[] = {0xa15c02b7, 0x7b47f409, 0xba1d3330, 0x83d2f293, 0xbfa4784b, 0xcbed606e};
    RandomGenerator full, reduced;
    full.seedWithStream(42, 54);
    reduced.seed(42);
    for (uint32_t expected : reference)
    {
        EXPECT_EQ(full.next32(), expected);
        EXPECT_EQ(reduced.next(), (int32_t)(expected >> 1));
    }

    int32_t smallest = RandomGenerator::maxValue, largest = 0;
    for (int i = 0; i < 200000; ++i)
    {
        const int32_t v = reduced.next();
        smallest = std::min(smallest, v);
        largest = std::max(largest, v);
    }
    EXPECT_GE(smallest, 0);
    EXPECT_LT(smallest, RandomGenerator::maxValue / 10000);
    EXPECT_LE(largest, RandomGenerator::maxValue);
    EXPECT_GT(largest, RandomGenerator::maxValue - RandomGenerator::maxValue / 10000);
}

// Magnitude at named frequencies against the closed form, within 0.01 dB. At 32 kHz the 20 kHz high-pass lies
// above Nyquist and is held at 0.49 of the rate, where it must still be a stable high-pass.
TEST(OnePoleFilter, FollowsTheFirstOrderResponse)
{
    struct Case
    {
        int mode;
        double sampleRate, cutoff, effectiveCutoff, frequency;
    } cases[] = {
        {OnePoleFilter::lowPass, 48000, 1000, 1000, 100},      {OnePoleFilter::lowPass, 48000, 1000, 1000, 1000},
        {OnePoleFilter::lowPass, 48000, 1000, 1000, 8000},     {OnePoleFilter::lowPass, 44100, 20, 20, 20},
        {OnePoleFilter::highPass, 48000, 20000, 20000, 5000},  {OnePoleFilter::highPass, 48000, 20000, 20000, 20000},
        {OnePoleFilter::highPass, 96000, 20000, 20000, 40000}, {OnePoleFilter::highPass, 32000, 20000, 15680, 15000},
        {OnePoleFilter::highPass, 32000, 20000, 15680, 8000},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " at " << c.sampleRate << " Hz, cutoff " << c.cutoff
                                        << ", " << c.frequency << " Hz");
        OnePoleFilter filter(c.mode, c.cutoff);
        filter.init(c.sampleRate);
        EXPECT_NEAR(measuredGainDb(filter, c.sampleRate, c.frequency),
                    expectedGainDb(c.mode == OnePoleFilter::lowPass, c.sampleRate, c.effectiveCutoff, c.frequency),
                    0.01);
    }
}

// The two channels keep separate memories: feeding one leaves the other's output untouched.
TEST(OnePoleFilter, ChannelsAreIndependent)
{
    OnePoleFilter both(OnePoleFilter::lowPass, 500.0), single(OnePoleFilter::lowPass, 500.0);
    both.init(48000);
    single.init(48000);
    RandomGenerator random(5);
    for (int t = 0; t < 1000; ++t)
    {
        const double x = random.nextBipolar();
        both.process(random.nextBipolar(), 1);
        ASSERT_EQ(both.process(x, 0), single.process(x, 0)) << t;
    }
}

// A block of noise is bit for bit the pairs made one by one; two sources that each make only one channel's values,
// the second one's filter memory then taken over by the first, are where one source making both is, and so are
// their generators. Blocks of every size, for every colour, and the random values eight at a time as well.
template <typename Make> void checkBlocks(Make make, const char* name)
{
    SCOPED_TRACE(name);
    namespace Noise = AudioDev::Noise;
    auto byPair = make(), both = make(), firstOnly = make(), secondOnly = make();
    RandomGenerator rPair(11), rBoth(11), rFirst(11), rSecond(11);
    double first[Noise::blockLength], second[Noise::blockLength], onlyFirst[Noise::blockLength],
        onlySecond[Noise::blockLength];
    for (int count : {1, 7, 8, 64, Noise::blockLength, 3, 100})
    {
        Noise::generateHeard(firstOnly, {true, false}, rFirst, onlyFirst, second, count);
        Noise::generateHeard(secondOnly, {false, true}, rSecond, first, onlySecond, count);
        Noise::generateHeard(both, {true, true}, rBoth, first, second, count);
        firstOnly.takeChannelState(secondOnly, 1);
        for (int n = 0; n < count; ++n)
        {
            const auto pair = byPair.next(rPair);
            ASSERT_EQ(onlyFirst[n], pair.first) << count << " " << n;
            ASSERT_EQ(onlySecond[n], pair.second) << count << " " << n;
            ASSERT_EQ(first[n], pair.first) << count << " " << n;
            ASSERT_EQ(second[n], pair.second) << count << " " << n;
        }
        secondOnly = firstOnly;
    }
    for (int n = 0; n < 50; ++n)
    {
        const auto expected = byPair.next(rPair);
        const auto merged = firstOnly.next(rFirst);
        ASSERT_EQ(merged.first, expected.first) << n;
        ASSERT_EQ(merged.second, expected.second) << n;
        const auto fromBoth = both.next(rBoth);
        ASSERT_EQ(fromBoth.first, expected.first) << n;
    }
}

TEST(NoiseSources, BlocksAndSingleChannelsAreThePairsMadeOneByOne)
{
    namespace Noise = AudioDev::Noise;
    checkBlocks([] { return Noise::NoiseWhite(); }, "white");
    checkBlocks([] { return Noise::NoisePink(std::pow(10.0, -0.15)); }, "pink");
    checkBlocks(
        []
        {
            Noise::NoiseBrown noise;
            noise.init(48000.0);
            return noise;
        },
        "brown");
    checkBlocks(
        []
        {
            Noise::NoiseViolet noise;
            noise.init(44100.0);
            return noise;
        },
        "violet");
    checkBlocks(
        []
        {
            Noise::NoiseBlue noise;
            noise.init(96000.0);
            return noise;
        },
        "blue");

    RandomGenerator one(3), many(3);
    std::vector<double> values(1000);
    for (int start = 0, count = 1; start + count <= 1000; start += count, count = count % 17 + 3)
    {
        many.nextBipolars(values.data() + start, count);
        for (int n = start; n < start + count; ++n)
            ASSERT_EQ(values[(size_t)n], one.nextBipolar()) << n;
    }
}
