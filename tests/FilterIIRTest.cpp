#include <gtest/gtest.h>

#include "AudioDev/FilterIIR.h"
#include "RandomSignal.h"

#include <cmath>
#include <complex>
#include <limits>

namespace
{
using AudioDev::FilterIIR::BiquadChannel;
using AudioDev::FilterIIR::BiquadRBJ;

constexpr double kPi = 3.14159265358979323846;

struct Coefficients
{
    double b0, b1, b2, a1, a2;
};

// The low-pass and high-pass written out independently: alpha = sin w0 * sinh(ln 2 / (2 q)), the bandwidth
// form read with q = 1 / bandwidth in octaves, which for q = 0.5 is sin w0 / 1.3333.
Coefficients referencePass(bool highPass, double frequency, double q, double fs)
{
    const double w0 = 2.0 * kPi * frequency / fs;
    const double alpha = std::sin(w0) * std::sinh(std::log(2.0) / 2.0 / q);
    const double c = std::cos(w0);
    const double a0 = 1.0 + alpha;
    const double b0 = (highPass ? 1.0 + c : 1.0 - c) / 2.0;
    return {b0 / a0, (highPass ? -2.0 : 2.0) * b0 / a0, b0 / a0, -2.0 * c / a0, (1.0 - alpha) / a0};
}

std::complex<double> response(const Coefficients& c, double frequency, double fs)
{
    const std::complex<double> z1 = std::polar(1.0, -2.0 * kPi * frequency / fs); // z^-1
    return (c.b0 + c.b1 * z1 + c.b2 * z1 * z1) / (1.0 + c.a1 * z1 + c.a2 * z1 * z1);
}

double decibels(double gain)
{
    return 20.0 * std::log10(gain);
}

// Steady-state gain of the filter for a sine of a whole number of hertz: after the transient has died, the
// sine is projected onto one second of output, which holds a whole number of periods.
double measuredGain(BiquadChannel filter, double frequency, double fs)
{
    const int settle = int(fs), measure = int(fs);
    double inPhase = 0.0, quadrature = 0.0;
    for (int n = 0; n < settle + measure; ++n)
    {
        const double angle = 2.0 * kPi * frequency * n / fs;
        double x = std::sin(angle);
        filter.process(x);
        if (n >= settle)
        {
            inPhase += x * std::sin(angle);
            quadrature += x * std::cos(angle);
        }
    }
    return 2.0 / measure * std::hypot(inPhase, quadrature);
}

TEST(BiquadRBJ, PassFiltersMatchTheClosedFormResponseAtQHalf)
{
    const double fs = 44100.0;
    struct Case
    {
        BiquadRBJ::Type type;
        double cutoff;
        std::vector<double> probes;
    };
    const Case cases[] = {{BiquadRBJ::highPass, 20.0, {5.0, 10.0, 20.0, 40.0, 100.0, 1000.0}},
                          {BiquadRBJ::highPass, 1000.0, {100.0, 500.0, 1000.0, 3000.0, 15000.0}},
                          {BiquadRBJ::lowPass, 1000.0, {50.0, 500.0, 1000.0, 2000.0, 8000.0, 20000.0}},
                          {BiquadRBJ::lowPass, 7500.0, {100.0, 5000.0, 7500.0, 12000.0, 21000.0}}};
    for (const Case& c : cases)
    {
        BiquadChannel filter;
        filter.coefficients.calcCoeffs(c.type, c.cutoff, 0.5, 0.0, fs);
        const Coefficients expected = referencePass(c.type == BiquadRBJ::highPass, c.cutoff, 0.5, fs);
        for (double probe : c.probes)
        {
            SCOPED_TRACE(testing::Message() << "type " << c.type << " cutoff " << c.cutoff << " at " << probe);
            EXPECT_NEAR(decibels(measuredGain(filter, probe, fs)), decibels(std::abs(response(expected, probe, fs))),
                        0.01);
        }
        // At the cutoff both filters pass 1 / (2 sinh(ln 2)) = 2/3 (-3.52 dB), where a Q of 0.5 would pass half.
        EXPECT_NEAR(decibels(measuredGain(filter, c.cutoff, fs)), decibels(2.0 / 3.0), 0.01);
    }
}

TEST(BiquadRBJ, HighPassAt20HzUsesTheBandwidthAlpha)
{
    BiquadRBJ coefficients;
    coefficients.calcCoeffs(BiquadRBJ::highPass, 20.0, 0.5, 0.0, 44100.0);
    const double w0 = 20.0 * 6.28318530718 / 44100.0;
    // alpha = sin w0 / 1.3333 within the rounding of the single-precision ln 2 / 2; a cookbook Q of 0.5 would
    // give sin w0.
    const double alpha = coefficients.a0 - 1.0;
    EXPECT_NEAR(alpha / (std::sin(w0) / (4.0 / 3.0)), 1.0, 1e-8);
    EXPECT_NEAR(coefficients.a1, -2.0 * std::cos(w0) / (1.0 + alpha), 1e-15);
    EXPECT_NEAR(coefficients.a2, (1.0 - alpha) / (1.0 + alpha), 1e-15);
    EXPECT_NEAR(coefficients.b0, (1.0 + std::cos(w0)) / 2.0 / (1.0 + alpha), 1e-15);
    EXPECT_NEAR(coefficients.b1, -2.0 * coefficients.b0, 1e-15);
    EXPECT_NEAR(coefficients.b2, coefficients.b0, 1e-15);
}

// Every type at the points where its response is known exactly: DC, Nyquist and the centre frequency.
TEST(BiquadRBJ, EveryTypeHasItsKnownGainsAtDcNyquistAndCentre)
{
    const double fs = 48000.0, f0 = 1000.0, q = 0.5, gainDb = 6.0;
    const double constantSkirtPeak = decibels(1.0 / (2.0 * std::sinh(0.3465735912322998 / q)));
    const double none = std::nan(""); // not checked
    const double silent = -std::numeric_limits<double>::infinity();
    struct Case
    {
        BiquadRBJ::Type type;
        double atDc, atNyquist, atCentre; // dB
    };
    const Case cases[] = {{BiquadRBJ::peaking, 0.0, 0.0, gainDb},
                          {BiquadRBJ::lowShelf, gainDb, 0.0, none},
                          {BiquadRBJ::highShelf, 0.0, gainDb, none},
                          {BiquadRBJ::bandPass, silent, silent, 0.0},
                          {BiquadRBJ::bandPassConstantSkirt, silent, silent, constantSkirtPeak}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.type);
        BiquadRBJ set;
        set.calcCoeffs(c.type, f0, q, gainDb, fs);
        const Coefficients k{set.b0, set.b1, set.b2, set.a1, set.a2};
        auto check = [&](double frequency, double expectedDb)
        {
            if (std::isnan(expectedDb))
                return;
            const double gain = std::abs(response(k, frequency, fs));
            if (std::isinf(expectedDb))
                EXPECT_NEAR(gain, 0.0, 1e-12) << "at " << frequency;
            else
                EXPECT_NEAR(decibels(gain), expectedDb, 1e-6) << "at " << frequency;
        };
        check(0.0, c.atDc);
        check(fs / 2.0, c.atNyquist);
        check(f0 * 6.28318530718 / (2.0 * kPi), c.atCentre);
    }
}

TEST(BiquadRBJ, CutoffsAboveNyquistStayStable)
{
    // At 22050 Hz a 20 kHz low-pass lies above Nyquist; it must not run away.
    BiquadChannel filter;
    filter.coefficients.calcCoeffs(BiquadRBJ::lowPass, 20000.0, 0.5, 0.0, 22050.0);
    double peak = 0.0;
    for (double x : randomSignal(22050, 3))
    {
        filter.process(x);
        peak = std::max(peak, std::abs(x));
    }
    EXPECT_LT(peak, 4.0);
}

TEST(BiquadChannel, FlushesSubnormalResults)
{
    BiquadChannel passThrough; // y = x, so the flush is all that can change a value
    passThrough.coefficients.b0 = 1.0;
    for (double x : {1e-310, -1e-310, 2.2e-308, -2.2e-308, 2.3e-308, -3e-308, 0.5})
    {
        double y = x;
        passThrough.process(y);
        EXPECT_EQ(y, std::abs(x) < 2.22507e-308 ? 0.0 : x) << x;
    }

    // A decaying tail ends in exact zeros, never in subnormals.
    BiquadChannel filter;
    filter.coefficients.calcCoeffs(BiquadRBJ::lowPass, 1000.0, 0.5, 0.0, 44100.0);
    double x = 1.0;
    filter.process(x);
    for (int n = 0; n < 200000; ++n)
    {
        double silence = 0.0;
        filter.process(silence);
        ASSERT_NE(std::fpclassify(silence), FP_SUBNORMAL) << "sample " << n;
    }
    EXPECT_EQ(filter.y1, 0.0);
    EXPECT_EQ(filter.y2, 0.0);
}

TEST(BiquadChannel, NewCoefficientsKeepTheState)
{
    BiquadChannel filter;
    filter.coefficients.calcCoeffs(BiquadRBJ::lowPass, 500.0, 0.5, 0.0, 44100.0);
    for (double x : {0.5, -0.25, 1.0, 0.75})
        filter.process(x);
    const BiquadChannel before = filter;

    filter.coefficients.calcCoeffs(BiquadRBJ::lowPass, 5000.0, 0.5, 0.0, 44100.0);
    EXPECT_EQ(filter.x1, before.x1);
    EXPECT_EQ(filter.x2, before.x2);
    EXPECT_EQ(filter.y1, before.y1);
    EXPECT_EQ(filter.y2, before.y2);

    double x = 0.3;
    filter.process(x);
    const BiquadRBJ& k = filter.coefficients;
    EXPECT_DOUBLE_EQ(x, k.b0 * 0.3 + k.b1 * before.x1 + k.b2 * before.x2 - k.a1 * before.y1 - k.a2 * before.y2);
}
} // namespace
