#include <gtest/gtest.h>

#include "AllocationCounter.h"
#include "RandomSignal.h"
#include "AudioDev/Convolution.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

using AudioDev::Convolution::Convolver;

namespace
{
constexpr int latency = 2048;

// The convolver plays response samples from here on with its longest blocks.
constexpr int longPartStart = 7 * 2048;

// One value of the direct linear convolution (x * h)[t], summed in long double.
double directConvolutionAt(const std::vector<double>& x, const std::vector<double>& h, long t)
{
    long double sum = 0;
    const long first = std::max(0L, t - (long)x.size() + 1);
    const long end = std::min((long)h.size(), t + 1);
    for (long j = first; j < end; ++j)
        sum += (long double)x[(size_t)(t - j)] * (long double)h[(size_t)j];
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

// Every output sample against direct convolution, for responses around the partition length and its multiples,
// and into the long blocks (their first sample alone; a full block and part of the next), in the portable build
// and in the one for this processor.
TEST(Convolver, MatchesDirectConvolutionAfterExactLatency)
{
    for (bool portable : {false, true})
        for (int length : {1, 1023, 1024, 1025, 2047, 2048, 2049, 4096, 5 * 2048 + 300, longPartStart + 1,
                           longPartStart + 4 * 2048 + 300})
        {
            SCOPED_TRACE(testing::Message() << "length " << length << (portable ? ", portable" : ""));
            const auto h = randomSignal((size_t)length, 100u + (unsigned)length);
            const auto x = randomSignal(3 * 2048 + 517, 200u + (unsigned)length);
            auto convolver = std::make_unique<Convolver<2048>>();
            if (portable)
                convolver->usePortableCode();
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

// After a reload the output still completes what the earlier input had committed to: every output whose
// latency-shifted time tau comes before the reload is the old response's convolution of the old input. From the
// reload on, earlier input is cut off and only input from then is heard, with the new response. Reloads at a
// block boundary and within blocks (before and after the parts transform their blocks), and two reloads less than
// a latency apart, whose committed outputs overlap; the shorter responses also shrink the partition count. Once
// the first response reaches into the long blocks, and the reload's flush crosses the long part's inverse
// transform and plays the start of the result it computes.
TEST(Convolver, ReloadCutsTheOldTailAndUsesTheNewResponse)
{
    struct Case
    {
        std::vector<long> reloads;
        std::vector<int> partitionsAfter;
        int firstLength = 3 * 2048;
    };
    for (const Case& c :
         {Case{{3 * 2048}, {2}}, Case{{3 * 2048 + 700}, {2}}, Case{{3 * 2048 + 1500}, {2}},
          Case{{3 * 2048 + 700, 3 * 2048 + 1700}, {2, 1}}, Case{{2 * 8192 + 6500}, {2}, longPartStart + 700}})
    {
        SCOPED_TRACE(testing::Message() << "reload " << c.reloads.back() << ", first length " << c.firstLength);
        const std::vector<std::vector<double>> responses = {randomSignal((size_t)c.firstLength, 500),
                                                            randomSignal(3000, 501), randomSignal(700, 502)};
        const auto x = randomSignal((size_t)c.reloads.back() + 2048 + 300, 503);
        const size_t total = x.size() + responses[0].size() + 2 * latency;

        Convolver<2048> convolver;
        convolver.loadIR(responses[0].data(), (int)responses[0].size());
        std::vector<double> y(total);
        size_t nextReload = 0;
        for (size_t t = 0; t < total; ++t)
        {
            if (nextReload < c.reloads.size() && (long)t == c.reloads[nextReload])
            {
                const auto& response = responses[nextReload + 1];
                convolver.loadIR(response.data(), (int)response.size());
                EXPECT_EQ(convolver.getNumPartitions(), c.partitionsAfter[nextReload]);
                EXPECT_FALSE(convolver.addLateInput((long)t - 1, 1.0)) << "input from before the reload";
                ++nextReload;
            }
            double sample = t < x.size() ? x[t] : 0.0;
            convolver.process(sample);
            y[t] = sample;
        }

        // Input n between reloads s and s+1 is heard with response s at every tau before reload s+1.
        const auto expectedAt = [&](long tau)
        {
            long double sum = 0;
            for (size_t s = 0; s <= c.reloads.size(); ++s)
            {
                const auto& h = responses[s];
                const long begin = s == 0 ? 0 : c.reloads[s - 1];
                const long end = s == c.reloads.size() ? (long)x.size() : c.reloads[s];
                if (s < c.reloads.size() && tau >= c.reloads[s])
                    continue;
                for (long n = std::max(begin, tau - (long)h.size() + 1); n < end && n <= tau; ++n)
                    sum += (long double)x[(size_t)n] * (long double)h[(size_t)(tau - n)];
            }
            return (double)sum;
        };
        const double tolerance = toleranceFor(responses[0]) + toleranceFor(responses[1]) + toleranceFor(responses[2]);
        for (long t = 0; t < (long)total; ++t)
            ASSERT_NEAR(y[(size_t)t], expectedAt(t - latency), tolerance) << "t=" << t;
    }
}

// A pair loaded from sources is bit-identical to two convolvers loaded from the samples, for lengths that end
// inside the near part's blocks, on a partition, inside a far partition and inside a long block, and also as a
// reload while input is still sounding. Each source is asked for its channel's samples in order, P at a time.
TEST(Convolver, LoadFromASourceMatchesLoadingTheSamples)
{
    for (int length : {700, 1500, 2048, 2048 + 300, 3 * 2048, longPartStart + 4 * 2048 + 300})
    {
        SCOPED_TRACE(length);
        const auto left = randomSignal((size_t)length, 510);
        const auto right = randomSignal((size_t)length, 511);
        // Long enough for every part to be heard before the reload.
        auto input = randomSignal(6000, 512);
        input.resize(6000 + (size_t)length + latency);

        auto pairLeft = std::make_unique<Convolver<2048>>(), singleLeft = std::make_unique<Convolver<2048>>();
        auto pairRight = std::make_unique<Convolver<2048>>(true), singleRight = std::make_unique<Convolver<2048>>(true);
        std::vector<double> yPair, ySingle;
        for (int load = 0; load < 2; ++load)
        {
            for (auto [convolver, samples] : {std::pair{pairLeft.get(), &left}, {pairRight.get(), &right}})
            {
                int written = 0;
                convolver->loadFrom(length,
                                    [&, samples = samples](double* into, int count)
                                    {
                                        EXPECT_EQ(count, std::min(2048, length - written));
                                        std::copy(samples->begin() + written, samples->begin() + written + count, into);
                                        written += count;
                                    });
                EXPECT_EQ(written, length);
            }
            singleLeft->loadIR(left.data(), length);
            singleRight->loadIR(right.data(), length);
            EXPECT_EQ(pairLeft->getNumPartitions(), singleLeft->getNumPartitions());

            for (double x : input)
            {
                double a = x, b = -x, c = x, d = -x;
                pairLeft->process(a);
                pairRight->process(b);
                singleLeft->process(c);
                singleRight->process(d);
                yPair.insert(yPair.end(), {a, b});
                ySingle.insert(ySingle.end(), {c, d});
            }
        }
        EXPECT_EQ(yPair, ySingle);
    }
}

// Part of every input sample arrives late, a fixed number of samples after the sample went in (or a random one
// within the window), across many blocks of both parts: the output is the convolution of the whole input.
TEST(Convolver, LateInputIsHeardAsIfItHadArrivedInTime)
{
    const auto h = randomSignal(4500, 700);
    const auto x = randomSignal(4 * 2048 + 77, 701);
    std::mt19937 generator(702);
    std::uniform_int_distribution<int> anyDelay(1, Convolver<2048>::lateInputWindow);
    for (int delay : {1, 100, Convolver<2048>::lateInputWindow, 0})
    {
        SCOPED_TRACE(delay);
        Convolver<2048> convolver;
        convolver.loadIR(h.data(), (int)h.size());

        // Each sample goes in as three quarters on time, one quarter `delay` calls later (0: a random delay).
        const size_t total = x.size() + h.size() + latency;
        std::vector<std::vector<long>> dueAfterCall(total);
        for (size_t n = 0; n < x.size(); ++n)
            dueAfterCall[n + (size_t)(delay > 0 ? delay : anyDelay(generator)) - 1].push_back((long)n);

        std::vector<double> y(total);
        for (size_t t = 0; t < total; ++t)
        {
            double sample = t < x.size() ? 0.75 * x[t] : 0.0;
            convolver.process(sample);
            y[t] = sample;
            ASSERT_EQ(convolver.getInputCount(), (std::int64_t)t + 1);
            for (long n : dueAfterCall[t])
                ASSERT_TRUE(convolver.addLateInput(n, 0.25 * x[(size_t)n])) << "n=" << n << " t=" << t;
        }
        for (size_t t = 0; t < total; ++t)
            ASSERT_NEAR(y[t], directConvolutionAt(x, h, (long)t - latency), toleranceFor(h)) << "t=" << t;
    }
}

// Late input at every age up to beyond the partition length, from every block position of every part: whatever
// is accepted is heard as input, whatever is refused leaves no trace. Within the window all is accepted; samples
// not yet processed, and those older than any block the parts still hold, are refused.
TEST(Convolver, LateInputIsTakenOnlyWhileNoPartHasUsedIt)
{
    const auto h = randomSignal(longPartStart + 500, 800);
    auto x = randomSignal(5 * 2048 + 300, 801);
    std::mt19937 generator(802);
    std::uniform_int_distribution<int> anyAge(1, 3000);
    std::uniform_real_distribution<double> anyValue(-0.5, 0.5);

    Convolver<2048> convolver;
    convolver.loadIR(h.data(), (int)h.size());
    const size_t total = x.size() + h.size() + latency;
    std::vector<double> y(total);
    int acceptedBeyondWindow = 0, refusedBeyondWindow = 0;
    for (size_t t = 0; t < total; ++t)
    {
        double sample = t < x.size() ? x[t] : 0.0;
        convolver.process(sample);
        y[t] = sample;

        const long count = (long)t + 1;
        EXPECT_FALSE(convolver.addLateInput(count, 1.0));
        EXPECT_FALSE(convolver.addLateInput(count + 5, 1.0));
        if (t >= x.size())
            continue;
        const int age = anyAge(generator);
        const long index = count - age;
        const double value = anyValue(generator);
        const bool taken = convolver.addLateInput(index, value);
        if (index < 0 || age > 2048)
        {
            EXPECT_FALSE(taken) << "age " << age << " at t=" << t;
        }
        else if (age <= Convolver<2048>::lateInputWindow)
        {
            EXPECT_TRUE(taken) << "age " << age << " at t=" << t;
        }
        else
        {
            (taken ? acceptedBeyondWindow : refusedBeyondWindow) += 1;
        }
        if (taken)
            x[(size_t)index] += value;
    }
    // Beyond the window, where the block positions decide, both outcomes occurred often.
    EXPECT_GT(acceptedBeyondWindow, 500);
    EXPECT_GT(refusedBeyondWindow, 500);

    for (size_t t = 0; t < total; ++t)
        ASSERT_NEAR(y[t], directConvolutionAt(x, h, (long)t - latency), toleranceFor(h)) << "t=" << t;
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

// A convolver that transforms later than the default one gives bit for bit the same output for the same input,
// late input included, so the two channels of a mono response stay identical.
TEST(Convolver, TransformingLaterGivesBitIdenticalOutput)
{
    const auto h = randomSignal(longPartStart + 4 * 2048 + 300, 700);
    const auto x = randomSignal(10 * 2048, 701);
    auto early = std::make_unique<Convolver<2048>>();
    auto later = std::make_unique<Convolver<2048>>(true);
    for (auto* convolver : {early.get(), later.get()})
        convolver->loadIR(h.data(), (int)h.size());

    for (size_t t = 0; t < x.size() + h.size() + latency; ++t)
    {
        const double input = t < x.size() ? 0.5 * x[t] : 0.0;
        double a = input, b = input;
        early->process(a);
        later->process(b);
        ASSERT_EQ(a, b) << "t=" << t;
        // Half of a sample some 400 samples back arrives late.
        if (t >= 400 && t - 400 < x.size())
        {
            ASSERT_TRUE(early->addLateInput((std::int64_t)(t - 400), 0.5 * x[t - 400]));
            ASSERT_TRUE(later->addLateInput((std::int64_t)(t - 400), 0.5 * x[t - 400]));
        }
    }
}

namespace
{
// Once the input has been zero long enough (isDecayed()), skipping silence leaves a convolver exactly as processing
// the zeros would: the output after it is bit-identical. Bursts of noise come after silences of every length,
// skipped in pieces of every size, over many turns of the longest blocks' delay line, whose old spectra stay
// there, unheard, behind a response that ends early. Returns the samples skipped.
template <typename Skipping, typename Processing>
long checkSkippingIsProcessingZeros(Skipping& skipping, Processing& processing, int maxSilence)
{
    std::mt19937 random(801);
    const auto next = [&random](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
    long skipped = 0;
    for (int burst = 0; burst < 40; ++burst)
    {
        const auto noise = randomSignal((size_t)next(1, 5000), 802u + (unsigned)burst);
        for (double x : noise)
        {
            double a = x, b = x;
            skipping.process(a);
            processing.process(b);
            EXPECT_EQ(a, b) << "burst " << burst;
        }
        int silence = 0;
        while (!skipping.isDecayed())
        {
            double a = 0.0, b = 0.0;
            skipping.process(a);
            processing.process(b);
            EXPECT_EQ(a, b) << "burst " << burst;
            ++silence;
        }
        EXPECT_LE(silence, maxSilence);
        for (int left = next(0, 60000); left > 0;)
        {
            const int piece = std::min(left, next(1, 3000));
            skipping.skipSilence(piece);
            for (int i = 0; i < piece; ++i)
            {
                double b = 0.0;
                processing.process(b);
                EXPECT_EQ(b, 0.0) << "burst " << burst;
            }
            left -= piece;
            skipped += piece;
        }
        EXPECT_EQ(skipping.getInputCount(), processing.getInputCount());
        if (testing::Test::HasFailure())
            break;
    }
    return skipped;
}

// A response that sounds into the long blocks and is silent for the rest of 5 s at 48 kHz.
std::vector<double> responseEndingEarly()
{
    std::vector<double> h((size_t)(5 * 48000), 0.0);
    const auto sounding = randomSignal((size_t)longPartStart + 12000, 800);
    std::copy(sounding.begin(), sounding.end(), h.begin());
    return h;
}
} // namespace

TEST(Convolver, SkippingDecayedSilenceIsProcessingItsZeros)
{
    const auto h = responseEndingEarly();
    auto skipping = std::make_unique<Convolver<2048>>(), processing = std::make_unique<Convolver<2048>>(true);
    for (auto* convolver : {skipping.get(), processing.get()})
        convolver->loadIR(h.data(), (int)h.size());
    const long skipped = checkSkippingIsProcessingZeros(*skipping, *processing, 8 * 8192);
    EXPECT_GT(skipped, 4 * 28 * 8192); // four turns of the delay line's 28 slots
}

using Zero = AudioDev::Convolution::ZeroLatencyConvolver<2048>;

namespace
{
void load(Zero& convolver, const std::vector<double>& h)
{
    const double* next = h.data();
    convolver.loadFrom((int)h.size(),
                       [&next](double* samples, int count)
                       {
                           std::copy_n(next, count, samples);
                           next += count;
                       });
}

// Runs `input` followed by zeros through the convolver, `length` samples in total, in host blocks whose sizes
// cycle through `blocks`; between blocks, silence the convolver has decayed through is skipped instead of
// processed, as the engine does.
std::vector<double> run(Zero& convolver, const std::vector<double>& input, size_t length,
                        const std::vector<int>& blocks = {1})
{
    std::vector<double> output(length);
    size_t t = 0;
    for (size_t b = 0; t < length; ++b)
    {
        const size_t count = std::min(length - t, (size_t)blocks[b % blocks.size()]);
        const bool silent = t >= input.size();
        if (silent && convolver.isDecayed())
        {
            convolver.skipSilence((int)count);
            std::fill_n(output.begin() + (long)t, count, 0.0);
        }
        else
            for (size_t i = 0; i < count; ++i)
            {
                double sample = t + i < input.size() ? input[t + i] : 0.0;
                convolver.process(sample);
                output[t + i] = sample;
            }
        t += count;
    }
    return output;
}
} // namespace

// Every output sample against direct convolution with no delay, for responses ending in each part and on their
// edges (head 128, small part to 512, middle part to 2048, then the Convolver with its long blocks from 2048 +
// 7 x 2048), in host blocks of one sample, of 64 and of sizes that cross every boundary, portable and native.
// The tolerance is Convolver's (toleranceFor()): the head's sums round like the transforms, at 1e-16 of the sum of
// |h|, while a part playing the wrong stretch, a sample late or at the wrong gain is off by far more.
TEST(ZeroLatencyConvolver, MatchesDirectConvolutionFromTheFirstSample)
{
    const std::vector<std::vector<int>> blockPatterns{{1}, {64}, {37, 500, 3, 4096, 61}};
    for (bool portable : {false, true})
        for (int length : {1, 127, 128, 129, 511, 512, 513, 2047, 2048, 2049, 5000, 8 * 2048 + 300})
            for (const auto& blocks : blockPatterns)
            {
                SCOPED_TRACE(testing::Message()
                             << "length " << length << ", first block " << blocks[0] << (portable ? ", portable" : ""));
                const auto h = randomSignal((size_t)length, 100u + (unsigned)length);
                const auto x = randomSignal(3 * 2048 + 517, 200u + (unsigned)length);
                auto convolver = std::make_unique<Zero>();
                if (portable)
                    convolver->usePortableCode();
                load(*convolver, h);
                EXPECT_EQ(convolver->getNumPartitions(), (length + 2047) / 2048);

                const size_t total = x.size() + (size_t)length + 2 * 8192;
                const auto y = run(*convolver, x, total, blocks);
                const double tolerance = toleranceFor(h);
                for (size_t t = 0; t < total; ++t)
                    ASSERT_NEAR(y[t], directConvolutionAt(x, h, (long)t), tolerance) << "t=" << t;
            }
}

// A 5 s response at 48 kHz: outputs at the parts' edges and spread positions.
TEST(ZeroLatencyConvolver, MatchesDirectConvolutionForAFiveSecondResponse)
{
    const int length = 240000;
    const auto h = randomSignal((size_t)length, 300);
    const auto x = randomSignal(4 * 2048 + 123, 301);
    auto convolver = std::make_unique<Zero>(true);
    load(*convolver, h);

    const size_t total = x.size() + (size_t)length + 100;
    const auto y = run(*convolver, x, total, {64});
    std::vector<size_t> positions{0, 1, 127, 128, 511, 512, 2047, 2048, 16383, 16384, total - 1};
    std::mt19937 generator(302);
    std::uniform_int_distribution<size_t> anywhere(0, total - 1);
    for (int i = 0; i < 300; ++i)
        positions.push_back(anywhere(generator));
    const double tolerance = toleranceFor(h);
    for (size_t t : positions)
        ASSERT_NEAR(y[t], directConvolutionAt(x, h, (long)t), tolerance) << "t=" << t;
}

// Until a response arrives the input passes unchanged; a load replaces it, and input from then on meets only the
// new response (the old one's head and small parts are cleared, and before the load there was no input).
TEST(ZeroLatencyConvolver, StartsAsAUnitImpulseAndLoadsReplaceIt)
{
    Zero convolver;
    const auto x = randomSignal(3000, 400);
    const auto passed = run(convolver, x, 3000 + 4096);
    for (size_t t = 0; t < passed.size(); ++t)
        ASSERT_EQ(passed[t], t < x.size() ? x[t] : 0.0) << "t=" << t;

    Zero fresh;
    load(fresh, randomSignal(9000, 401));
    load(fresh, {});
    EXPECT_EQ(fresh.getNumPartitions(), 5) << "a load of nothing keeps the response";
    const auto h = randomSignal(600, 402);
    load(fresh, h);
    const auto y = run(fresh, x, 3000 + 700);
    for (size_t t = 0; t < y.size(); ++t)
        ASSERT_NEAR(y[t], directConvolutionAt(x, h, (long)t), toleranceFor(h)) << "t=" << t;
}

// As for Convolver: skipping decayed silence is processing its zeros, bit for bit.
TEST(ZeroLatencyConvolver, SkippingDecayedSilenceIsProcessingItsZeros)
{
    const auto h = responseEndingEarly();
    auto skipping = std::make_unique<Zero>(), processing = std::make_unique<Zero>();
    for (auto* convolver : {skipping.get(), processing.get()})
        load(*convolver, h);
    checkSkippingIsProcessingZeros(*skipping, *processing, 2048 + 8 * 8192);
}

TEST(ZeroLatencyConvolver, ProcessingAllocatesNothing)
{
    const auto h = randomSignal(20000, 600);
    Zero convolver;
    load(convolver, h);

    const AllocationCounter::ScopedAllocationCounter counter;
    double sum = 0.0;
    for (int t = 0; t < 4 * 8192; ++t)
    {
        double x = (t % 7) * 0.1;
        convolver.process(x);
        sum += x;
    }
    EXPECT_EQ(counter.count(), 0);
    EXPECT_NE(sum, 0.0);
}

namespace
{
using Part = AudioDev::Convolution::UniformConvolver<16>;

// A part loaded with `playing` and `spare` built, as another thread would build it.
std::unique_ptr<Part> partWith(const std::vector<double>& playing, const std::vector<double>& spare)
{
    auto part = std::make_unique<Part>(4, 10, 0);
    const int length = (int)playing.size();
    part->reserve(length);
    part->beginLoad(length);
    EXPECT_TRUE(part->fitsSpare((int)spare.size()));
    part->beginSpare();
    for (int p = 0; p * 16 < length; ++p)
    {
        part->setPartition(p, playing.data() + p * 16, std::min(16, length - p * 16));
        part->setSparePartition(p, spare.data() + p * 16, std::min(16, length - p * 16));
    }
    return part;
}

long double convolutionAt(const std::vector<double>& x, const std::vector<double>& h, long tau)
{
    long double sum = 0;
    for (long s = std::max(0L, tau - (long)h.size() + 1); s <= tau && s < (long)x.size(); ++s)
        sum += (long double)x[(size_t)s] * (long double)h[(size_t)(tau - s)];
    return sum;
}
} // namespace

// A crossing keeps the input history: the new response acts on all input at once. Switching, from the next block
// boundary on, result block r (the sum over partitions i of input block r - i times partition i) is the new
// response's for every r from the block the crossing was scheduled in, the old one's before, and each result
// plays over the two blocks after it; so every output sample is the sum over input samples s of x(s) h(t - s),
// with h the old or the new response as the result block floor(s / B) + floor((t - s) / B) says. Switching at
// once, the same from the pending block's result on (one block sooner), unless that result is under way (past
// the inverse position, 10 here): then nothing changes. Fading, the output is the old response's convolution of
// all input until the fade, the new one's after it, and in between the two weighted linearly, also where the fade
// reaches over several blocks. A part without input since its load takes the spare at once.
TEST(UniformConvolver, ACrossingToTheSpareKeepsTheInputHistory)
{
    constexpr int B = 16, length = 5 * B + 3;
    const auto h1 = randomSignal(length, 900), h2 = randomSignal(length, 901);
    const auto x = randomSignal(30 * B, 903);
    const double tolerance = 1e-13 * length;
    enum How
    {
        switching,
        switchingNow,
        fading
    };
    struct Case
    {
        long scheduleAt;
        How how;
        long firstNewResult;
        int fadeLength = 0;
    };
    for (const Case c : {Case{12 * B, switching, 12}, Case{12 * B + 5, switching, 12}, Case{12 * B + 5, fading, 0, 8},
                         Case{12 * B + 5, fading, 0, 2 * B + 8}, Case{12 * B, switchingNow, 11},
                         Case{12 * B + 10, switchingNow, 11}, Case{12 * B + 11, switchingNow, -1}})
    {
        SCOPED_TRACE(testing::Message() << "scheduled at " << c.scheduleAt << " as " << c.how << " " << c.fadeLength);
        auto part = partWith(h1, h2);
        std::vector<double> y(x.size());
        for (long t = 0; t < (long)x.size(); ++t)
        {
            if (t == c.scheduleAt)
            {
                // Fading: both sets from the end of block 13, the fade from sample 3 of block 16.
                if (c.how == fading)
                    part->scheduleCrossing(2, true, 3, c.fadeLength);
                else if (c.how == switching)
                    part->scheduleCrossing(1, false);
                else
                    EXPECT_EQ(part->switchNow(), c.firstNewResult >= 0);
                EXPECT_EQ(part->isCrossingOver(), c.how == switchingNow);
            }
            double sample = x[(size_t)t];
            part->process(sample);
            y[(size_t)t] = sample;
        }
        EXPECT_TRUE(part->isCrossingOver());

        // A switch refused leaves the old response playing throughout.
        const long crossing = c.firstNewResult >= 0 ? c.firstNewResult : (long)x.size();
        for (long t = 0; t < (long)y.size(); ++t)
        {
            const long tau = t - 2 * B;
            long double expected = 0;
            if (c.how == fading)
            {
                const double gain = std::clamp(double(t - 16 * B - 2) / c.fadeLength, 0.0, 1.0);
                expected = (1 - gain) * convolutionAt(x, h1, tau) + gain * convolutionAt(x, h2, tau);
            }
            else
                for (long s = std::max(0L, tau - length + 1); s <= tau; ++s)
                {
                    const auto& h = s / B + (tau - s) / B >= crossing ? h2 : h1;
                    expected += (long double)x[(size_t)s] * (long double)h[(size_t)(tau - s)];
                }
            ASSERT_NEAR(y[(size_t)t], (double)expected, tolerance) << "t=" << t;
        }
    }

    // Without input since the load nothing tells the responses apart: the spare plays from sample 0.
    auto fresh = partWith(h1, h2);
    fresh->takeSpareNow();
    for (int t = 0; t < 8 * B; ++t)
    {
        double sample = t == 0 ? 1.0 : 0.0;
        fresh->process(sample);
        const int m = t - 2 * B;
        ASSERT_NEAR(sample, m >= 0 && m < length ? h2[(size_t)m] : 0.0, 1e-15) << "t=" << t;
    }
}

// The whole convolver: each part crosses at its own boundary, and once the longest one's last result of the old
// response has played the output is exactly the new response's convolution of all input, also of input that came
// before the new response was published. A spare of another partition count is refused and changes nothing; a
// decayed convolver takes the published response at once. (Two responses of the same noise level: the parts
// switch one after another.)
TEST(Convolver, ASpareResponseCrossesInWithTheHistoryKept)
{
    const int length = longPartStart + 4 * 2048 + 300;
    const auto h1 = randomSignal((size_t)length, 910), h2 = randomSignal((size_t)length, 911);
    const auto x = randomSignal(37000, 912);
    auto convolver = std::make_unique<Convolver<2048>>();
    convolver->loadIR(h1.data(), length);

    const auto sourceOf = [](const std::vector<double>& h)
    {
        return [&h, at = size_t{0}](double* samples, int count) mutable
        {
            std::copy_n(h.data() + at, count, samples);
            at += (size_t)count;
        };
    };
    const long publishAt = 12000;
    std::vector<double> y(x.size());
    for (long t = 0; t < (long)x.size(); ++t)
    {
        if (t == publishAt)
        {
            const auto shorter = randomSignal(3000, 913);
            ASSERT_TRUE(convolver->claimSpare());
            EXPECT_FALSE(convolver->buildSpareFrom(3000, sourceOf(shorter)));
            ASSERT_TRUE(convolver->buildSpareFrom(length, sourceOf(h2)));
            convolver->publishSpare();
            EXPECT_TRUE(convolver->isCrossing());
            EXPECT_FALSE(convolver->takeSpareIfQuiet()) << "the reverb is sounding";
            EXPECT_TRUE(convolver->claimSpare()) << "published, not taken yet";
            ASSERT_TRUE(convolver->buildSpareFrom(length, sourceOf(h2)));
            convolver->publishSpare();
        }
        // The host's blocks are 256 samples long.
        if (t % 256 == 0)
            convolver->beginBlock();
        double sample = x[(size_t)t];
        convolver->process(sample);
        y[(size_t)t] = sample;
    }
    convolver->beginBlock();
    EXPECT_FALSE(convolver->isCrossing());
    EXPECT_EQ(convolver->getNumPartitions(), (length + 2047) / 2048);

    for (long t = 0; t < publishAt; t += 7)
        ASSERT_NEAR(y[(size_t)t], directConvolutionAt(x, h1, t - latency), toleranceFor(h1)) << "t=" << t;
    // The long part crosses at 16384; its results from before play until 32768. The response of every output
    // checked reaches back to input from before the publication.
    for (long t = 32768; t < publishAt + latency + length; t += 7)
    {
        ASSERT_NEAR(y[(size_t)t], directConvolutionAt(x, h2, t - latency), toleranceFor(h2)) << "t=" << t;
    }

    // Decayed: the next response plays from the next impulse on.
    while (!convolver->isDecayed())
    {
        double silence = 0.0;
        convolver->process(silence);
    }
    ASSERT_TRUE(convolver->claimSpare());
    ASSERT_TRUE(convolver->buildSpareFrom(length, sourceOf(h1)));
    convolver->publishSpare();
    EXPECT_TRUE(convolver->takeSpareIfQuiet());
    EXPECT_FALSE(convolver->isCrossing());
    const auto echo = run(*convolver, {1.0}, (size_t)(length + latency));
    for (long t = 0; t < (long)echo.size(); t += 3)
        ASSERT_NEAR(echo[(size_t)t], t >= latency ? h1[(size_t)(t - latency)] : 0.0, 1e-14) << "t=" << t;
}

namespace
{
// A source handing out `h` in order, as a pass's ring does.
auto sourceOf(const std::vector<double>& h)
{
    return [&h, at = size_t{0}](double* samples, int count) mutable
    {
        std::copy_n(h.data() + at, count, samples);
        at += (size_t)count;
    };
}

// Noise whose level sits at its start, falling 60 dB a second at 48 kHz, or, mirrored, at its end.
std::vector<double> levelAt(bool start, size_t length, unsigned seed)
{
    auto h = randomSignal(length, seed);
    for (size_t i = 0; i < length; ++i)
        h[i] *= std::pow(10.0, -3.0 * double(start ? i : length - i) / 48000.0);
    return h;
}
} // namespace

// The zero-latency convolver crosses with the input history kept, every part (the direct head, the small parts and
// the Convolver's) together, by one fade, whether the two responses have the same noise level or one's level sits at
// its start and the other's at its end (and back): up to the fade the output is the old response's convolution of
// the input, from its end on the new one's of all input, from before the publication too, and in between, over
// Convolver::fadeLength samples,
//   y(t) = (1 - g) (x * h1)(t) + g (x * h2)(t),   g = (t - t0 + 1) / fadeLength,
// t0 being the fade's first sample, which the output itself gives (the first sample off the old convolution) and
// which must fall where every part can fade, 8P to 12P after the response is taken. Tolerance: that of the direct
// comparisons above for the larger response; a part fading at another moment or with another shape is off by a
// good share of (x * h2 - x * h1) / fadeLength, far more.
TEST(ZeroLatencyConvolver, ASpareResponseCrossesInWithTheHistoryKept)
{
    constexpr int P = 2048, fadeLength = Zero::fadeLength;
    // Into the Convolver's long blocks, which start 2048 + 7 x 2048 samples in.
    const size_t length = 8 * P + 4 * P + 300;
    struct Case
    {
        const char* name;
        std::vector<double> h1, h2;
        bool portable;
    };
    const Case cases[] = {
        {"same level", randomSignal(length, 920), randomSignal(length, 921), false},
        {"level from start to end", levelAt(true, length, 922), levelAt(false, length, 923), false},
        {"level from end to start, portable", levelAt(false, length, 924), levelAt(true, length, 925), true}};
    const long publishAt = 12000, total = 45000;
    const auto x = randomSignal((size_t)total, 926);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto convolver = std::make_unique<Zero>();
        if (c.portable)
            convolver->usePortableCode();
        load(*convolver, c.h1);
        std::vector<double> y((size_t)total);
        long takenAt = -1, crossedAt = -1;
        for (long t = 0; t < total; ++t)
        {
            if (t == publishAt)
            {
                ASSERT_TRUE(convolver->claimSpare());
                EXPECT_FALSE(convolver->buildSpareFrom(3000, sourceOf(c.h1))) << "another partition count";
                ASSERT_TRUE(convolver->buildSpareFrom((int)length, sourceOf(c.h2)));
                convolver->publishSpare();
                EXPECT_FALSE(convolver->takeSpareIfQuiet()) << "the reverb is sounding";
                EXPECT_TRUE(convolver->claimSpare()) << "published, not taken yet";
                ASSERT_TRUE(convolver->buildSpareFrom((int)length, sourceOf(c.h2)));
                convolver->publishSpare();
            }
            // The host's blocks are 256 samples long.
            if (t % 256 == 0)
            {
                convolver->beginBlock();
                if (t > publishAt && takenAt < 0)
                    takenAt = t;
                if (takenAt >= 0 && crossedAt < 0 && !convolver->isCrossing())
                    crossedAt = t;
                EXPECT_EQ(convolver->claimSpare(), crossedAt >= 0 || t <= publishAt) << "t=" << t;
                convolver->releaseSpare();
            }
            double sample = x[(size_t)t];
            convolver->process(sample);
            y[(size_t)t] = sample;
        }
        ASSERT_GE(crossedAt, 0) << "the crossing never ended";
        const double tolerance = std::max(toleranceFor(c.h1), toleranceFor(c.h2));
        const auto oldAt = [&](long t) { return directConvolutionAt(x, c.h1, t); };
        const auto newAt = [&](long t) { return directConvolutionAt(x, c.h2, t); };

        long t0 = -1;
        for (long t = publishAt; t < total && t0 < 0; ++t)
            if (std::abs(y[(size_t)t] - oldAt(t)) > 1e3 * tolerance)
                t0 = t;
        ASSERT_GE(t0, takenAt + 8 * P);
        ASSERT_LE(t0, takenAt + 12 * P);
        ASSERT_LT(t0 + fadeLength, total);
        for (long t = 0; t < total; t += std::abs(t - t0) < 2 * fadeLength ? 1 : 7)
        {
            const double g = std::clamp(double(t - t0 + 1) / fadeLength, 0.0, 1.0);
            const double expected = g == 0.0 ? oldAt(t) : g == 1.0 ? newAt(t) : (1 - g) * oldAt(t) + g * newAt(t);
            ASSERT_NEAR(y[(size_t)t], expected, tolerance) << "t=" << t << ", fade from " << t0;
        }
    }

    // Decayed, the next response plays from the next impulse on; so it does with no input since the load.
    for (bool decayed : {true, false})
    {
        SCOPED_TRACE(decayed ? "decayed" : "no input since the load");
        const auto h1 = randomSignal(length, 927), h2 = randomSignal(length, 928);
        auto convolver = std::make_unique<Zero>();
        load(*convolver, h1);
        if (decayed)
        {
            run(*convolver, randomSignal(1000, 929), 1000);
            while (!convolver->isDecayed())
            {
                double silence = 0.0;
                convolver->process(silence);
            }
        }
        ASSERT_TRUE(convolver->claimSpare());
        ASSERT_TRUE(convolver->buildSpareFrom((int)length, sourceOf(h2)));
        convolver->publishSpare();
        EXPECT_TRUE(convolver->takeSpareIfQuiet());
        EXPECT_FALSE(convolver->isCrossing());
        const auto echo = run(*convolver, {1.0}, length);
        for (size_t t = 0; t < length; t += 3)
            ASSERT_NEAR(echo[t], h2[t], 1e-14) << "t=" << t;
    }
}
