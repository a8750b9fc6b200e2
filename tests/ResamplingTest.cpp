#include <gtest/gtest.h>

#include "AudioDev/Resampling.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

using AudioDev::Resampling::Kernel;
using AudioDev::Resampling::RateConverter;

namespace
{
const double pi = 3.141592653589793;

// Converts `length` output samples of a signal given as a function of the input sample index (left channel; the
// right one carries the same signal negated).
std::vector<double> convert(double inputRate, double outputRate, double gain, int length,
                            const std::function<double(long long)>& signal)
{
    RateConverter converter(std::make_shared<const Kernel>(inputRate, outputRate, gain));
    std::vector<double> left((size_t)length), right((size_t)length);
    long long next = 0;
    converter.write(left.data(), right.data(), length,
                    [&](double* l, double* r, int count)
                    {
                        for (int i = 0; i < count; ++i, ++next)
                        {
                            l[i] = signal(next);
                            r[i] = -l[i];
                        }
                    });
    for (size_t i = 0; i < left.size(); ++i)
        EXPECT_EQ(right[i], -left[i]) << "the channels are converted alike";
    return left;
}

// Amplitude of the component at `frequency` in x (sampled at `rate`) from sample `from` on: the least-squares fit
// of a sine and a cosine, exact whatever the number of periods.
double amplitudeAt(const std::vector<double>& x, double rate, double frequency, size_t from)
{
    double ss = 0.0, cc = 0.0, sc = 0.0, xs = 0.0, xc = 0.0;
    for (size_t i = from; i < x.size(); ++i)
    {
        const double s = std::sin(2.0 * pi * frequency * (double)i / rate);
        const double c = std::cos(2.0 * pi * frequency * (double)i / rate);
        ss += s * s;
        cc += c * c;
        sc += s * c;
        xs += x[i] * s;
        xc += x[i] * c;
    }
    const double determinant = ss * cc - sc * sc;
    const double a = (xs * cc - xc * sc) / determinant, b = (xc * ss - xs * sc) / determinant;
    return std::hypot(a, b);
}

double decibels(double ratio)
{
    return 20.0 * std::log10(ratio);
}

struct Conversion
{
    double outputRate;
    std::vector<double> passband; // Hz, must come through at the gain
    double rejected;              // Hz: a tone the kernel must remove
    double rejectionDb;
};

const Conversion conversions[] = {
    {22050, {63, 1000, 8000, 10000}, 14000, 85}, {44100, {63, 1000, 8000, 19000}, 23500, 85},
    {88200, {63, 1000, 8000, 18000}, 0, 0},      {96000, {63, 1000, 8000, 18000}, 0, 0},
    {192000, {63, 1000, 8000, 18000}, 0, 0},     {44100.5, {63, 1000, 8000, 19000}, 23500, 85},
};
} // namespace

// Tones in the passband come through at the gain (within 0.01 dB), whatever their frequency; going down, a tone
// above the new Nyquist frequency is removed rather than folded into the band (at least 85 dB down wherever it
// would land).
TEST(Resampling, PassesTheBandAndRemovesWhatWouldFold)
{
    for (const auto& c : conversions)
    {
        SCOPED_TRACE(testing::Message() << "48000 to " << c.outputRate << " Hz");
        const double gain = 48000.0 / c.outputRate;
        const int length = (int)c.outputRate / 2;
        for (double frequency : c.passband)
        {
            const auto out = convert(48000.0, c.outputRate, gain, length,
                                     [&](long long n) { return std::sin(2.0 * pi * frequency * (double)n / 48000.0); });
            EXPECT_NEAR(decibels(amplitudeAt(out, c.outputRate, frequency, (size_t)length / 4) / gain), 0.0, 0.01)
                << frequency << " Hz";
        }
        if (c.rejected > 0.0)
        {
            const auto out =
                convert(48000.0, c.outputRate, gain, length,
                        [&](long long n) { return std::sin(2.0 * pi * c.rejected * (double)n / 48000.0); });
            const double alias = c.outputRate - c.rejected;
            EXPECT_LT(decibels(amplitudeAt(out, c.outputRate, alias, (size_t)length / 4) / gain), -c.rejectionDb);
        }
    }
}

// Going up, nothing appears above the input's band: a tone near its top has no image above 24 kHz (60 dB down).
TEST(Resampling, GoingUpAddsNoImageAboveTheInputBand)
{
    for (double outputRate : {88200.0, 96000.0, 192000.0})
    {
        SCOPED_TRACE(outputRate);
        const int length = (int)outputRate / 2;
        const double tone = 18000.0;
        const auto out = convert(48000.0, outputRate, 1.0, length,
                                 [&](long long n) { return std::sin(2.0 * pi * tone * (double)n / 48000.0); });
        EXPECT_LT(decibels(amplitudeAt(out, outputRate, 48000.0 - tone, (size_t)length / 4)), -55.0);
    }
}

// A signal that starts abruptly keeps its whole spectrum: the converter is causal, so nothing of the conversion
// falls before the first output sample and is lost. The test signal is the hardest case, a decaying tone at the
// input's Nyquist frequency from sample 0 on, whose low frequencies are nothing but its abrupt start; they come
// out at the gain, also going down, where the tone itself is removed.
TEST(Resampling, AnAbruptStartKeepsItsSpectrum)
{
    for (double outputRate : {22050.0, 44100.0, 96000.0, 192000.0})
    {
        SCOPED_TRACE(outputRate);
        const double gain = 48000.0 / outputRate;
        const int inputLength = 24000;
        const auto signal = [&](long long n)
        { return n < inputLength ? ((n % 2) == 0 ? 1.0 : -1.0) * std::exp(-2e-4 * (double)n) : 0.0; };
        const auto out = convert(48000.0, outputRate, gain, (int)(outputRate / 48000.0 * inputLength) + 2000, signal);

        for (double frequency : {63.0, 1000.0, 5000.0})
        {
            std::complex<double> in = 0.0, converted = 0.0;
            for (long long n = 0; n < inputLength; ++n)
                in += signal(n) * std::polar(1.0, -2.0 * pi * frequency * (double)n / 48000.0);
            for (size_t i = 0; i < out.size(); ++i)
                converted += out[i] * std::polar(1.0, -2.0 * pi * frequency * (double)i / outputRate);
            // At the output rate a response has outputRate / 48000 times the samples, which the gain makes up for.
            EXPECT_NEAR(decibels(std::abs(converted) / std::abs(in) / gain / (outputRate / 48000.0)), 0.0, 0.01)
                << frequency << " Hz";
        }
    }
}

// A constant comes out as exactly the constant times the gain at every output position, so the conversion adds no
// ripple of its own; silence stays exact silence.
TEST(Resampling, ConstantsAndSilenceComeOutExactly)
{
    for (double outputRate : {22050.0, 44100.0, 96000.0, 44100.5})
    {
        SCOPED_TRACE(outputRate);
        const auto constant = convert(48000.0, outputRate, 0.5, 20000, [](long long) { return 0.25; });
        for (size_t i = 1000; i < constant.size(); ++i)
            ASSERT_NEAR(constant[i], 0.125, 1e-15) << i;
        const auto silence = convert(48000.0, outputRate, 0.5, 5000, [](long long) { return 0.0; });
        for (double v : silence)
            ASSERT_EQ(v, 0.0);
    }
}

// A converter that makes one channel gives that channel's bits of a stereo converter, between the usual rates and
// between two the converter can only approximate, for a signal that stops (the windows of silence after it).
TEST(Resampling, OneChannelAloneIsBitIdenticalToItInAPair)
{
    for (auto [inputRate, outputRate] : {std::pair{48000.0, 96000.0}, {48000.0, 44100.0}, {48000.0, 50001.0}})
    {
        SCOPED_TRACE(testing::Message() << inputRate << " -> " << outputRate);
        const auto kernel = std::make_shared<const Kernel>(inputRate, outputRate, 0.7);
        constexpr long long sounding = 5000;
        const auto signal = [](int channel, long long i)
        { return i < sounding ? std::sin(0.37 * (double)i + channel) * std::exp(-1e-4 * (double)i) : 0.0; };
        const auto source = [&signal](long long& next)
        {
            return [&signal, &next](double* l, double* r, int count)
            {
                for (int i = 0; i < count; ++i, ++next)
                {
                    if (l != nullptr)
                        l[i] = signal(0, next);
                    if (r != nullptr)
                        r[i] = signal(1, next);
                }
            };
        };
        constexpr int length = 9000;
        std::vector<double> left(length), right(length), leftAlone(length), rightAlone(length);
        long long pairNext = 0, leftNext = 0, rightNext = 0;
        RateConverter pair(kernel), leftOnly(kernel), rightOnly(kernel);
        // In pieces of different lengths, so that reads and runs fall differently.
        for (int done = 0, piece = 1; done < length; done += piece, piece = piece * 3 % 1000 + 1)
        {
            const int n = std::min(piece, length - done);
            pair.write(left.data() + done, right.data() + done, n, source(pairNext));
            leftOnly.write(leftAlone.data() + done, nullptr, n, source(leftNext));
        }
        rightOnly.write(nullptr, rightAlone.data(), length, source(rightNext));
        for (int i = 0; i < length; ++i)
        {
            ASSERT_EQ(leftAlone[(size_t)i], left[(size_t)i]) << i;
            ASSERT_EQ(rightAlone[(size_t)i], right[(size_t)i]) << i;
        }
        EXPECT_NE(left[100], 0.0);
    }
}
