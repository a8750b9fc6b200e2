#include <gtest/gtest.h>

#include "AllocationCounter.h"
#include "RandomSignal.h"
#include "AudioDev/FFT.h"
#include "AudioDev/Vocoder.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

namespace
{
using Shifter = AudioDev::Vocoder::PitchShifterGenericMono<2048, 4>;

constexpr double kFs = 44100.0;
constexpr double kTwoPi = 6.283185307179586;
constexpr int kFrame = 2048;
constexpr int kAnalysisSize = 8192;

// Runs a sine of the given frequency and amplitude through a shifter and returns the output.
std::vector<double> shiftSine(double ratio, double frequency, double amplitude, int length)
{
    auto shifter = std::make_unique<Shifter>(); // large: keep it off the stack
    shifter->init(kFs);
    shifter->setPitchRatio(ratio);
    std::vector<double> output(static_cast<size_t>(length));
    for (int n = 0; n < length; ++n)
    {
        double x = amplitude * std::sin(kTwoPi * frequency * n / kFs);
        shifter->process(x);
        output[size_t(n)] = x;
    }
    return output;
}

struct Spectrum
{
    std::vector<double> magnitude; // bins 0 ... kAnalysisSize / 2
    double frequencyOf(size_t bin) const { return bin * kFs / kAnalysisSize; }
    size_t peakBin() const { return size_t(std::max_element(magnitude.begin(), magnitude.end()) - magnitude.begin()); }
    double at(double frequency) const { return magnitude[size_t(std::lround(frequency * kAnalysisSize / kFs))]; }
};

// Hann-windowed magnitude spectrum of kAnalysisSize samples starting at `start`.
Spectrum spectrumOf(const std::vector<double>& signal, size_t start)
{
    auto fft = std::make_unique<AudioDev::FFT::FFTReal<kAnalysisSize, false>>();
    std::vector<double> re(kAnalysisSize), im(kAnalysisSize, 0.0);
    for (size_t n = 0; n < re.size(); ++n)
        re[n] = signal[start + n] * 0.5 * (1.0 - std::cos(kTwoPi * double(n) / kAnalysisSize));
    fft->process(re.data(), im.data(), 0);
    Spectrum spectrum;
    for (size_t k = 0; k <= kAnalysisSize / 2; ++k)
        spectrum.magnitude.push_back(std::hypot(re[k], im[k]));
    return spectrum;
}

double rms(const std::vector<double>& signal, size_t start, size_t count)
{
    double sum = 0.0;
    for (size_t n = start; n < start + count; ++n)
        sum += signal[n] * signal[n];
    return std::sqrt(sum / double(count));
}

TEST(PitchShifterGenericMono, RatioOneReturnsTheSineAfterTheFramingDelay)
{
    const double amplitude = 0.5, frequency = 1000.0;
    const int length = 4 * kFrame + kAnalysisSize;
    const auto output = shiftSine(1.0, frequency, amplitude, length);

    // Once every frame holds real input, the output is the input of 2048 samples earlier.
    double worst = 0.0;
    for (int n = 3 * kFrame; n < length; ++n)
        worst = std::max(worst,
                         std::abs(output[size_t(n)] - amplitude * std::sin(kTwoPi * frequency * (n - kFrame) / kFs)));
    EXPECT_LT(worst, 0.01 * amplitude);

    EXPECT_NEAR(20.0 * std::log10(rms(output, 3 * kFrame, kAnalysisSize) / (amplitude / std::sqrt(2.0))), 0.0, 0.1);
    const Spectrum spectrum = spectrumOf(output, 3 * kFrame);
    EXPECT_NEAR(spectrum.frequencyOf(spectrum.peakBin()), frequency, kFs / kAnalysisSize);
}

TEST(PitchShifterGenericMono, OctavesDownAndUpMoveTheDominantFrequency)
{
    struct Case
    {
        double ratio, frequency;
    };
    for (const Case& c : {Case{0.5, 1000.0}, Case{2.0, 1000.0}, Case{0.5, 3150.0}, Case{2.0, 440.0}})
    {
        SCOPED_TRACE(testing::Message() << "ratio " << c.ratio << " at " << c.frequency << " Hz");
        const auto output = shiftSine(c.ratio, c.frequency, 0.5, 4 * kFrame + kAnalysisSize);
        const Spectrum spectrum = spectrumOf(output, 4 * kFrame);
        const double shifted = c.frequency * c.ratio;
        EXPECT_NEAR(spectrum.frequencyOf(spectrum.peakBin()), shifted, 2.0 * kFs / kAnalysisSize);
        // A shift, not a mix: what is left at the original frequency lies far below the shifted tone.
        EXPECT_LT(spectrum.at(c.frequency), 0.01 * spectrum.at(shifted));
        EXPECT_GT(rms(output, 4 * kFrame, kAnalysisSize), 0.1 * 0.5);
    }
}

TEST(PitchShifterGenericMono, RecoversFromANonFiniteInputSample)
{
    auto shifter = std::make_unique<Shifter>();
    shifter->setPitchRatio(2.0);
    double peakAfter = 0.0;
    bool finiteAfter = true;
    for (int n = 0; n < 12 * kFrame; ++n)
    {
        double x = n == kFrame ? std::nan("") : 0.5 * std::sin(kTwoPi * 500.0 * n / kFs);
        shifter->process(x);
        if (n >= 6 * kFrame)
        {
            finiteAfter = finiteAfter && std::isfinite(x);
            peakAfter = std::max(peakAfter, std::abs(x));
        }
    }
    EXPECT_TRUE(finiteAfter);
    EXPECT_GT(peakAfter, 0.1);
}

TEST(PitchShifterGenericMono, ProcessingDoesNotAllocate)
{
    auto shifter = std::make_unique<Shifter>();
    shifter->init(48000.0);
    shifter->setPitchRatio(0.5);
    AllocationCounter::ScopedAllocationCounter counter;
    for (int n = 0; n < 4 * kFrame + 1; ++n) // every frame is transformed at least once
    {
        double x = std::sin(n * 0.05);
        shifter->process(x);
    }
    EXPECT_EQ(counter.count(), 0);
}
} // namespace

// An up shifter that takes the analysis of a down shifter fed the same samples gives, bit for bit, what it gives
// analysing every frame itself: noise with a non-finite sample in it, over many frames.
TEST(PitchShifterGenericMono, SharedAnalysisGivesTheSameOutputAsItsOwn)
{
    auto leader = std::make_unique<Shifter>(), follower = std::make_unique<Shifter>();
    auto alone = std::make_unique<Shifter>();
    for (auto* shifter : {leader.get(), follower.get(), alone.get()})
        shifter->init(48000.0);
    leader->setPitchRatio(0.5);
    follower->setPitchRatio(2.0);
    alone->setPitchRatio(2.0);
    follower->shareAnalysisOf(leader.get());

    const auto noise = randomSignal(40 * 512 + 17, 91);
    for (size_t n = 0; n < noise.size(); ++n)
    {
        const double x = n == 5000 ? std::numeric_limits<double>::quiet_NaN() : noise[n];
        double down = x, up = x, reference = x;
        leader->process(down);
        follower->process(up);
        alone->process(reference);
        if (std::isnan(reference))
            ASSERT_TRUE(std::isnan(up)) << n;
        else
            ASSERT_EQ(up, reference) << n;
    }
}

// A shifter pair run with deferred frames, each frame's four stages done some calls after it fell due and its
// overdue samples added back to the outputs they belong to, gives the immediately processed output within
// rounding (only the order of the overlap-add's sum differs).
TEST(PitchShifterGenericMono, DeferredFramesGiveTheImmediateOutput)
{
    const auto noise = randomSignal(24 * 512 + 300, 92);
    for (int delay : {1, 100, 511})
    {
        SCOPED_TRACE(delay);
        auto leader = std::make_unique<Shifter>(), follower = std::make_unique<Shifter>();
        auto down = std::make_unique<Shifter>(), up = std::make_unique<Shifter>();
        for (auto* shifter : {leader.get(), follower.get(), down.get(), up.get()})
            shifter->init(48000.0);
        leader->setPitchRatio(0.5);
        down->setPitchRatio(0.5);
        follower->setPitchRatio(2.0);
        up->setPitchRatio(2.0);
        follower->shareAnalysisOf(leader.get());

        std::vector<double> deferredDown(noise.size()), deferredUp(noise.size());
        size_t frameStart = 0;
        for (size_t n = 0; n < noise.size(); ++n)
        {
            double d = noise[n], u = noise[n];
            leader->processDeferred(d);
            follower->processDeferred(u);
            deferredDown[n] = d;
            deferredUp[n] = u;
            if (leader->deferredFrameCalls() == 1)
                frameStart = n;
            if (leader->hasDeferredFrame() && leader->deferredFrameCalls() == delay)
                for (auto [shifter, output] : {std::pair{leader.get(), &deferredDown}, {follower.get(), &deferredUp}})
                {
                    for (int stage = 0; stage < Shifter::effectStages; ++stage)
                        shifter->doEffectStage(stage, shifter->deferredFrameData());
                    const int due = shifter->completeDeferredFrame();
                    ASSERT_EQ(due, delay);
                    for (int i = 0; i < due; ++i)
                        (*output)[frameStart + size_t(i)] += shifter->deferredFrameData()[i] / Shifter::overlap;
                }
        }
        double peak = 0.0;
        const size_t completed = noise.size() - Shifter::hop; // the last frame may still be in progress
        for (size_t n = 0; n < completed; ++n)
        {
            double d = noise[n], u = noise[n];
            down->process(d);
            up->process(u);
            ASSERT_NEAR(deferredDown[n], d, 1e-12) << n;
            ASSERT_NEAR(deferredUp[n], u, 1e-12) << n;
            peak = std::max(peak, std::abs(d));
        }
        EXPECT_GT(peak, 0.1); // the frames carried sound, so the comparison meant something
    }
}

// Once a shifter's frames and their analyses are all of zeros, skipping silence moves the output phases exactly as
// processing the zeros does: the pitch-shifted noise after it is bit-identical, for either ratio.
TEST(PitchShifterGenericMono, SkippingSteadySilenceIsProcessingItsZeros)
{
    for (double ratio : {0.5, 2.0})
    {
        SCOPED_TRACE(ratio);
        auto skipping = std::make_unique<Shifter>(), processing = std::make_unique<Shifter>();
        for (auto* shifter : {skipping.get(), processing.get()})
        {
            shifter->init(48000.0);
            shifter->setPitchRatio(ratio);
        }
        const auto noise = randomSignal(5000, 93);
        for (int silence : {5, 512, 3000, 20000})
        {
            for (double x : noise)
            {
                double a = x, b = x;
                skipping->process(a);
                processing->process(b);
                ASSERT_EQ(a, b);
            }
            // A frame's length of zeros clears the input, four more frames, each analysed after one of zeros,
            // clear the rest.
            for (int i = 0; i < kFrame + 5 * Shifter::hop; ++i)
            {
                double a = 0.0, b = 0.0;
                skipping->process(a);
                processing->process(b);
            }
            skipping->skipSilence(silence);
            for (int i = 0; i < silence; ++i)
            {
                double b = 0.0;
                processing->process(b);
                ASSERT_EQ(b, 0.0);
            }
        }
    }
}

namespace
{
// Where the Hann-windowed spectrum of `signal` peaks within `range` Hz of `around`, searched to 0.0005 Hz: for a
// steady sine, its frequency.
double peakFrequency(const std::vector<double>& signal, double rate, double around, double range)
{
    const auto magnitudeAt = [&](double frequency)
    {
        double re = 0.0, im = 0.0;
        const double size = double(signal.size());
        for (size_t n = 0; n < signal.size(); ++n)
        {
            const double window = 0.5 * (1.0 - std::cos(kTwoPi * double(n) / size));
            const double phase = kTwoPi * frequency * double(n) / rate;
            re += window * signal[n] * std::cos(phase);
            im -= window * signal[n] * std::sin(phase);
        }
        return std::hypot(re, im);
    };
    double best = around;
    for (double step : {0.01, 0.0005})
    {
        const double from = best - range, to = best + range;
        double bestMagnitude = -1.0;
        for (double f = from; f <= to; f += step)
            if (const double m = magnitudeAt(f); m > bestMagnitude)
            {
                bestMagnitude = m;
                best = f;
            }
        range = 2.0 * step;
    }
    return best;
}
} // namespace

// At the engine's rate the octaves are exact: 440 Hz comes out at 220.00 and 880.00 Hz, measured over two seconds
// once the frames have settled.
TEST(PitchShifterGenericMono, OctavesOf440HzAreExactly220And880Hz)
{
    constexpr double rate = 48000.0;
    for (auto [ratio, expected] : {std::pair{0.5, 220.0}, {2.0, 880.0}})
    {
        auto shifter = std::make_unique<Shifter>();
        shifter->init(rate);
        shifter->setPitchRatio(ratio);
        std::vector<double> output;
        for (int n = 0; n < 8 * kFrame + 2 * int(rate); ++n)
        {
            double x = 0.5 * std::sin(kTwoPi * 440.0 * n / rate);
            shifter->process(x);
            if (n >= 8 * kFrame)
                output.push_back(x);
        }
        EXPECT_NEAR(peakFrequency(output, rate, expected, 1.0), expected, 0.005) << "ratio " << ratio;
    }
}
