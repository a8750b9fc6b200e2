#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

// Seeded noise of five colours for synthesising impulse responses. Nothing here allocates; the sources are meant
// for the impulse-response worker, one set (and one generator) per reverb.
namespace AudioDev::Noise
{
// PCG32 (permuted congruential generator, XSH-RR output) reduced to 31 bits, so that values span
// 0 ... 2147483647 like the C library's rand() on common platforms. Integer arithmetic only, so a seed gives
// the same sequence on every platform and compiler, and each reverb owns its generator instead of sharing the
// process-wide state of rand() with the host and other plug-ins.
class RandomGenerator
{
public:
    static constexpr int32_t maxValue = 2147483647;

    explicit RandomGenerator(uint32_t seedValue = 0) { seed(seedValue); }

    void seed(uint32_t seedValue) { seedWithStream(seedValue, defaultStream); }

    // The generator's reference seeding: any state with any of its 2^63 streams.
    void seedWithStream(uint64_t initialState, uint64_t stream)
    {
        state = 0;
        increment = (stream << 1u) | 1u;
        next32();
        state += initialState;
        next32();
    }

    uint32_t next32()
    {
        const uint64_t old = state;
        state = old * 6364136223846793005ull + increment;
        const auto xorShifted = (uint32_t)(((old >> 18u) ^ old) >> 27u);
        const auto rotation = (uint32_t)(old >> 59u);
        return (xorShifted >> rotation) | (xorShifted << ((32u - rotation) & 31u));
    }

    // 0 ... maxValue inclusive.
    int32_t next() { return (int32_t)(next32() >> 1u); }

    // Uniform in [-1, 1]: 2 r / maxValue - 1.
    double nextBipolar() { return 2.0 * (double)next() / (double)maxValue - 1.0; }

private:
    static constexpr uint64_t defaultStream = 54;
    uint64_t state = 0;
    uint64_t increment = 1;
};

// First-order bilinear low- or high-pass with two independent channels (one per value of a noise pair).
class OnePoleFilter
{
public:
    enum Mode
    {
        highPass = 0,
        lowPass = 1
    };

    OnePoleFilter(int filterMode, double cutoffHz) : cutoff(cutoffHz), mode(filterMode) { calcCoeffs(); }

    // Takes a new rate, clears both channels and refits the coefficients.
    void init(double newSampleRate)
    {
        sampleRate = newSampleRate;
        state = {};
        calcCoeffs();
    }

    void calcCoeffs()
    {
        // A cutoff at or above Nyquist would put the pole outside the unit circle (at 20 kHz this happens below
        // 40 kHz sampling) and make the noise blow up; hold it just below Nyquist instead.
        const double effectiveCutoff = std::min(cutoff, maxCutoffRatio * sampleRate);
        const double w = 6.283185307179586 * effectiveCutoff / sampleRate;
        const double j = std::cos(w) / (1.0 + std::sin(w));

        if (mode == lowPass)
        {
            b0 = b1 = (1.0 - j) * 0.5;
            a1 = -j;
        }
        else if (mode == highPass)
        {
            b0 = (1.0 + j) * 0.5;
            b1 = -(1.0 + j) * 0.5;
            a1 = -j;
        }
    }

    // channel 0 or 1
    double process(double x, int channel)
    {
        auto& s = state[(size_t)channel];
        double y = b0 * x + b1 * s.x1 - a1 * s.y1;
        if (y != 0.0 && std::abs(y) < 2.22507e-308)
            y = 0.0;
        s.x1 = x;
        s.y1 = y;
        return y;
    }

private:
    static constexpr double maxCutoffRatio = 0.49;

    struct ChannelState
    {
        double x1 = 0.0, y1 = 0.0;
    };

    double sampleRate = 44100.0;
    double cutoff;
    int mode;
    double b0 = 1.0, b1 = 0.0, a1 = 0.0;
    std::array<ChannelState, 2> state{};
};

// A pair of independent noise values; `first` feeds the left impulse response, `second` the right one when the
// channels are split.
struct NoisePair
{
    double first = 0.0, second = 0.0;
};

class NoiseWhite
{
public:
    NoisePair next(RandomGenerator& random) const
    {
        const double u1 = random.nextBipolar();
        const double u2 = random.nextBipolar();
        return {gain * u1, gain * u2};
    }

private:
    double gain = std::pow(10.0, -0.3);
};

// White noise through a one-pole filter; the gain brings the filtered level back up.
class NoiseFiltered
{
public:
    NoiseFiltered(double outputGain, int filterMode, double cutoffHz) : gain(outputGain), filter(filterMode, cutoffHz)
    {
    }

    void init(double sampleRate) { filter.init(sampleRate); }

    NoisePair next(RandomGenerator& random)
    {
        const double u1 = random.nextBipolar();
        const double u2 = random.nextBipolar();
        return {gain * filter.process(u1, 0), gain * filter.process(u2, 1)};
    }

private:
    double gain;
    OnePoleFilter filter;
};

// Dark: white noise low-passed at 20 Hz.
class NoiseBrown : public NoiseFiltered
{
public:
    NoiseBrown() : NoiseFiltered(std::pow(10.0, 1.2), OnePoleFilter::lowPass, 20.0) {}
};

// Bright: white noise high-passed at 20 kHz.
class NoiseViolet : public NoiseFiltered
{
public:
    NoiseViolet() : NoiseFiltered(std::pow(10.0, 1.2), OnePoleFilter::highPass, 20000.0) {}
};

// Pink noise by summing five rows of held random values, row k redrawn every 2^k calls (Voss-McCartney).
// The counter and held rows carry over from one call (and one impulse response) to the next.
class NoisePink
{
public:
    explicit NoisePink(double gain) : outputGain(gain) {}

    NoisePair next(RandomGenerator& random)
    {
        for (size_t k = 0; k < rows; ++k)
        {
            // The periods are powers of two, so the mask is the remainder without a division per row.
            if ((counter & (periods[k] - 1)) == 0)
            {
                heldFirst[k] = random.nextBipolar() * rowAmplitude;
                heldSecond[k] = random.nextBipolar() * rowAmplitude;
            }
        }
        if (++counter == periods[rows - 1])
            counter = 0;

        double first = 0.0, second = 0.0;
        for (size_t k = 0; k < rows; ++k)
        {
            first += heldFirst[k];
            second += heldSecond[k];
        }
        return {first / (double)rows * outputGain, second / (double)rows * outputGain};
    }

private:
    static constexpr size_t rows = 5;

    double outputGain;
    int32_t counter = 0;
    std::array<int32_t, rows> periods{1, 2, 4, 8, 16};
    std::array<double, rows> heldFirst{};
    std::array<double, rows> heldSecond{};
    double rowAmplitude = 1.0;
};

// Pink noise high-passed at 20 kHz: brighter than white, darker than violet.
class NoiseBlue
{
public:
    void init(double sampleRate) { filter.init(sampleRate); }

    NoisePair next(RandomGenerator& random)
    {
        const auto p = pink.next(random);
        return {gain * filter.process(p.first, 0), gain * filter.process(p.second, 1)};
    }

private:
    double gain = std::pow(10.0, 1.35);
    OnePoleFilter filter{OnePoleFilter::highPass, 20000.0};
    NoisePink pink{1.0};
};
} // namespace AudioDev::Noise
