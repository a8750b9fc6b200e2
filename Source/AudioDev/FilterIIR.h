#pragma once

#include "AudioDev/Smoothing.h"

#include <algorithm>
#include <cmath>

namespace AudioDev::FilterIIR
{

// Second-order coefficient set after the Audio EQ Cookbook formulas. Computing a set is cheap and allocates
// nothing, so it may run on the audio thread while a cutoff glides.
class BiquadRBJ
{
public:
    enum Type
    {
        peaking = 0,
        lowShelf = 1,
        highShelf = 2,
        lowPass = 3,
        highPass = 4,
        bandPass = 5,             // 0 dB peak
        bandPassConstantSkirt = 6 // peak gain 1 / (2 sinh(ln 2 / 2 / q))
    };

    // q is read as 1 / bandwidth in octaves (the shelves map it to a slope first). Frequencies at or above
    // Nyquist would make the recursion unstable, so they are held just below it.
    void calcCoeffs(Type type, double frequency, double q, double gainDb, double sampleRate)
    {
        a0 = a1 = a2 = b0 = b1 = b2 = 0.0;

        frequency = std::min(frequency, kHighestFrequencyRatio * sampleRate);
        const double w0 = frequency * 6.28318530718 / sampleRate;
        const double cosW0 = std::cos(w0);
        const double sinW0 = std::sin(w0);
        const bool isShelf = type == lowShelf || type == highShelf;
        const double bandwidthQ = isShelf ? (q - 0.2) / 11.8 * 1.2 + 0.3 : q;
        const double alpha = sinW0 * std::sinh(kHalfLn2 / bandwidthQ);

        double n0 = 0.0, n1 = 0.0, n2 = 0.0, d0 = 0.0, d1 = 0.0,
               d2 = 0.0; // numerator and denominator before normalising
        switch (type)
        {
        case peaking:
        {
            const double a = std::pow(10.0, gainDb / 40.0);
            n0 = 1.0 + alpha * a;
            n1 = -2.0 * cosW0;
            n2 = 1.0 - alpha * a;
            d0 = 1.0 + alpha / a;
            d1 = -2.0 * cosW0;
            d2 = 1.0 - alpha / a;
            break;
        }
        case lowShelf:
        case highShelf:
        {
            const double a = std::pow(10.0, gainDb / 40.0);
            const double shelfTerm = 2.0 * std::sqrt(a) * alpha;
            // The high shelf is the low shelf with the sign of every cos w0 term reversed.
            const double s = type == lowShelf ? 1.0 : -1.0;
            n0 = a * ((a + 1.0) - s * (a - 1.0) * cosW0 + shelfTerm);
            n1 = s * 2.0 * a * ((a - 1.0) - s * (a + 1.0) * cosW0);
            n2 = a * ((a + 1.0) - s * (a - 1.0) * cosW0 - shelfTerm);
            d0 = (a + 1.0) + s * (a - 1.0) * cosW0 + shelfTerm;
            d1 = -s * 2.0 * ((a - 1.0) + s * (a + 1.0) * cosW0);
            d2 = (a + 1.0) + s * (a - 1.0) * cosW0 - shelfTerm;
            break;
        }
        case lowPass:
            n0 = n2 = (1.0 - cosW0) / 2.0;
            n1 = 1.0 - cosW0;
            break;
        case highPass:
            n0 = n2 = (1.0 + cosW0) / 2.0;
            n1 = -(1.0 + cosW0);
            break;
        case bandPass:
            n0 = alpha;
            n2 = -alpha;
            break;
        case bandPassConstantSkirt:
        {
            const double peakGain = 1.0 / (2.0 * std::sinh(kHalfLn2 / q));
            n0 = peakGain * alpha;
            n2 = -peakGain * alpha;
            break;
        }
        }
        if (!isShelf && type != peaking) // every remaining type shares the same denominator
        {
            d0 = 1.0 + alpha;
            d1 = -2.0 * cosW0;
            d2 = 1.0 - alpha;
        }

        a0 = d0;
        a1 = d1 / d0;
        a2 = d2 / d0;
        b0 = n0 / d0;
        b1 = n1 / d0;
        b2 = n2 / d0;
    }

    double a0 = 0.0; // unnormalised; the other five are divided by it
    double a1 = 0.0;
    double a2 = 0.0;
    double b0 = 0.0;
    double b1 = 0.0;
    double b2 = 0.0;

private:
    // ln(2) / 2 as rounded to single precision: the filter responses are defined with exactly this value.
    static constexpr double kHalfLn2 = 0.3465735912322998;
    static constexpr double kHighestFrequencyRatio = 0.49;
};

// One channel of a biquad in direct form I: a coefficient set and the last two inputs and outputs.
// Audio thread; allocates nothing. New coefficients may be copied in at any time without touching the state.
class BiquadChannel
{
public:
    void process(double& x)
    {
        const double y = Smoothing::flushSubnormal(coefficients.b0 * x + coefficients.b1 * x1 + coefficients.b2 * x2 -
                                                   coefficients.a1 * y1 - coefficients.a2 * y2);
        y2 = y1;
        y1 = y;
        x2 = x1;
        x1 = x;
        x = y;
    }

    void reset() { x1 = x2 = y1 = y2 = 0.0; }

    // Whether the last two inputs and outputs are all within `negligible` of zero (one that is NaN is not).
    bool holdsAtMost(double negligible) const
    {
        for (double value : {x1, x2, y1, y2})
            if (!(std::abs(value) <= negligible))
                return false;
        return true;
    }

    BiquadRBJ coefficients;
    double x1 = 0.0;
    double x2 = 0.0;
    double y1 = 0.0;
    double y2 = 0.0;
};
} // namespace AudioDev::FilterIIR
