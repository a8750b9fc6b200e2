#pragma once

#include "AudioDev/VectorMath.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

#if defined(__x86_64__)
#define AUDIODEV_NOISE_AVX2 1
#else
#define AUDIODEV_NOISE_AVX2 0
#endif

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
        state = old * multiplier + increment;
        const auto xorShifted = (uint32_t)(((old >> 18u) ^ old) >> 27u);
        const auto rotation = (uint32_t)(old >> 59u);
        return (xorShifted >> rotation) | (xorShifted << ((32u - rotation) & 31u));
    }

    // 0 ... maxValue inclusive.
    int32_t next() { return (int32_t)(next32() >> 1u); }

    // Uniform in [-1, 1]: 2 r / maxValue - 1.
    double nextBipolar() { return 2.0 * (double)next() / (double)maxValue - 1.0; }

    // The next `count` values of nextBipolar() at once, bit for bit. Where the processor has AVX2 and FMA, eight
    // states go side by side: eight steps of the generator are one step with their own constants, so eight
    // interleaved sequences make the same states in the same order, each waiting only on its own last
    // multiplication instead of every state on the one before.
    void nextBipolars(double* values, int count)
    {
        int i = 0;
#if AUDIODEV_NOISE_AVX2
        if (VectorMath::hasAvx2AndFma)
            i = nextBipolarsEightAtATime(values, count);
#endif
        for (; i < count; ++i)
            values[i] = nextBipolar();
    }

private:
    static constexpr uint64_t multiplier = 6364136223846793005ull;
    static constexpr uint64_t defaultStream = 54;

#if AUDIODEV_NOISE_AVX2
#define AUDIODEV_NOISE_AVX2_STEP __attribute__((target("avx2,fma"), always_inline)) static inline

    // states * step + add in 64-bit lanes, from 32-bit products.
    AUDIODEV_NOISE_AVX2_STEP __m256i advanceLanes(__m256i states, __m256i stepLow, __m256i stepHigh, __m256i add)
    {
        const __m256i product = _mm256_mul_epu32(states, stepLow);
        const __m256i cross = _mm256_add_epi64(_mm256_mul_epu32(_mm256_srli_epi64(states, 32), stepLow),
                                               _mm256_mul_epu32(states, stepHigh));
        return _mm256_add_epi64(_mm256_add_epi64(product, _mm256_slli_epi64(cross, 32)), add);
    }

    // nextBipolar() of four states, into `into`. The division by maxValue is a multiplication by its reciprocal
    // and one correction with fused multiply-adds, which gives the correctly rounded quotient for every 2 r
    // there is (checked for all 2^31 of them), so the same bits as the division.
    AUDIODEV_NOISE_AVX2_STEP void storeBipolars(__m256i states, double* into)
    {
        const __m256i lowDwords = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
        const __m256i shifted = _mm256_srli_epi64(_mm256_xor_si256(_mm256_srli_epi64(states, 18), states), 27);
        const __m128i xorShifted = _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(shifted, lowDwords));
        const __m128i rotation =
            _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(_mm256_srli_epi64(states, 59), lowDwords));
        const __m128i back = _mm_and_si128(_mm_sub_epi32(_mm_set1_epi32(32), rotation), _mm_set1_epi32(31));
        const __m128i rotated = _mm_or_si128(_mm_srlv_epi32(xorShifted, rotation), _mm_sllv_epi32(xorShifted, back));
        const __m256d doubled = _mm256_mul_pd(_mm256_set1_pd(2.0), _mm256_cvtepi32_pd(_mm_srli_epi32(rotated, 1)));
        const __m256d maximum = _mm256_set1_pd((double)maxValue), reciprocal = _mm256_set1_pd(1.0 / (double)maxValue);
        const __m256d estimate = _mm256_mul_pd(doubled, reciprocal);
        const __m256d residual = _mm256_fnmadd_pd(estimate, maximum, doubled);
        _mm256_storeu_pd(into, _mm256_sub_pd(_mm256_fmadd_pd(residual, reciprocal, estimate), _mm256_set1_pd(1.0)));
    }

    // As many whole groups of eight as `count` holds; returns how many values that was.
    __attribute__((target("avx2,fma"))) int nextBipolarsEightAtATime(double* values, int count)
    {
        constexpr int lanes = 8;
        if (count < lanes)
            return 0;
        uint64_t first[lanes];
        first[0] = state;
        for (int k = 1; k < lanes; ++k)
            first[k] = first[k - 1] * multiplier + increment;
        uint64_t step = 1, add = 0; // eight steps as one: s -> step s + add
        for (int k = 0; k < lanes; ++k)
        {
            add = add * multiplier + increment;
            step *= multiplier;
        }
        __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(first));
        __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(first + 4));
        const __m256i stepLow = _mm256_set1_epi64x((long long)step);
        const __m256i stepHigh = _mm256_set1_epi64x((long long)(step >> 32u));
        const __m256i increments = _mm256_set1_epi64x((long long)add);
        int i = 0;
        for (; i + lanes <= count; i += lanes)
        {
            storeBipolars(low, values + i);
            storeBipolars(high, values + i + 4);
            low = advanceLanes(low, stepLow, stepHigh, increments);
            high = advanceLanes(high, stepLow, stepHigh, increments);
        }
        state = (uint64_t)_mm256_extract_epi64(low, 0);
        return i;
    }
#undef AUDIODEV_NOISE_AVX2_STEP
#endif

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

    // Copies one channel's memory from another filter (made the same way).
    void takeChannelState(const OnePoleFilter& other, int channel)
    {
        state[(size_t)channel] = other.state[(size_t)channel];
    }

    // channel 0 or 1
    double process(double x, int channel)
    {
        auto& s = state[(size_t)channel];
        double y = b0 * x + b1 * s.x1 - a1 * s.y1;
        // Marked as rare, so that the test stays a branch beside the recursion rather than a blend on its path.
        if (__builtin_expect(y != 0.0 && std::abs(y) < 2.22507e-308, 0))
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

// Every source also makes a block at once: generate(random, first, second, count, heard) gives the values of
// `count` calls of next(), first and second into their own arrays, drawing the random values the same way. Of
// the values `heard` does not ask for, a source may leave out the work: the array is not written, and a filter of
// that channel does not move (takeChannelState() can bring it up to date from another source that made the same
// values). Pair by pair in one loop, as next() is: what bounds a source is a recursion (the generator's, a
// filter's), and the work of the next pairs overlaps with it.
constexpr int blockLength = 128;

// Built on their own, not into the caller's loop, where the recursions' state would run short of registers; they
// work on local copies of the source and the generator, which nothing else can reach, so that state stays in
// registers.
#define AUDIODEV_NOISE_BLOCK __attribute__((noinline))

// Which values of the pairs are wanted.
struct Heard
{
    bool first = true, second = true;
};

// generate() with `heard` known when it is built, for each of the three ways to want something.
template <typename Source>
void generateHeard(Source& source, Heard heard, RandomGenerator& random, double* first, double* second, int count)
{
    if (heard.first && heard.second)
        source.template generate<true, true>(random, first, second, count);
    else if (heard.first)
        source.template generate<true, false>(random, first, second, count);
    else
        source.template generate<false, true>(random, first, second, count);
}

class NoiseWhite
{
public:
    NoisePair next(RandomGenerator& random) const
    {
        const double u1 = random.nextBipolar();
        const double u2 = random.nextBipolar();
        return {gain * u1, gain * u2};
    }

    template <bool heardFirst, bool heardSecond>
    AUDIODEV_NOISE_BLOCK void generate(RandomGenerator& random, double* __restrict first, double* __restrict second,
                                       int count) const
    {
        RandomGenerator r = random;
        for (int n = 0; n < count; ++n)
        {
            const NoisePair pair = next(r);
            if constexpr (heardFirst)
                first[n] = pair.first;
            if constexpr (heardSecond)
                second[n] = pair.second;
        }
        random = r;
    }

    // No memory of its own: nothing to take over.
    void takeChannelState(const NoiseWhite&, int) {}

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

    template <bool heardFirst, bool heardSecond>
    AUDIODEV_NOISE_BLOCK void generate(RandomGenerator& random, double* __restrict first, double* __restrict second,
                                       int count)
    {
        RandomGenerator r = random;
        OnePoleFilter local = filter;
        const double g = gain;
        for (int n = 0; n < count; ++n)
        {
            const double u1 = r.nextBipolar();
            const double u2 = r.nextBipolar();
            if constexpr (heardFirst)
                first[n] = g * local.process(u1, 0);
            if constexpr (heardSecond)
                second[n] = g * local.process(u2, 1);
        }
        filter = local;
        random = r;
    }

    void takeChannelState(const NoiseFiltered& other, int channel) { filter.takeChannelState(other.filter, channel); }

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
        advance(random);
        return {outputFirst(), outputSecond()};
    }

    // Draws a call of next() makes at each value of the counter: two for each row due.
    static constexpr std::array<int, 16> drawsAt{10, 2, 4, 2, 6, 2, 4, 2, 8, 2, 4, 2, 6, 2, 4, 2};

    // The draws `count` calls of next() make from the current counter on.
    int drawsFor(int count) const
    {
        int draws = 0;
        for (int n = 0; n < count; ++n)
            draws += drawsAt[(size_t)((counter + n) & (periods[rows - 1] - 1))];
        return draws;
    }

    // advance() with the random values already drawn (RandomGenerator::nextBipolars()), taken in order from `draw`.
    void advance(const double*& draw)
    {
        for (size_t k = 0; k < rows; ++k)
        {
            if ((counter & (periods[k] - 1)) == 0)
            {
                heldFirst[k] = draw[0] * rowAmplitude;
                heldSecond[k] = draw[1] * rowAmplitude;
                draw += 2;
            }
        }
        if (++counter == periods[rows - 1])
            counter = 0;
    }

    // next() without the output: the rows due are drawn anew.
    void advance(RandomGenerator& random)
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
    }

    template <bool heardFirst, bool heardSecond>
    AUDIODEV_NOISE_BLOCK void generate(RandomGenerator& random, double* __restrict first, double* __restrict second,
                                       int count)
    {
        double draws[2 * rows * blockLength];
        random.nextBipolars(draws, drawsFor(count));
        const double* draw = draws;
        NoisePink self = *this;
        for (int n = 0; n < count; ++n)
        {
            self.advance(draw);
            if constexpr (heardFirst)
                first[n] = self.outputFirst();
            if constexpr (heardSecond)
                second[n] = self.outputSecond();
        }
        *this = self;
    }

    double outputFirst() const { return outputOf(heldFirst); }
    double outputSecond() const { return outputOf(heldSecond); }

    // Its rows are drawn for both channels whichever is heard: nothing to take over.
    void takeChannelState(const NoisePink&, int) {}

private:
    static constexpr size_t rows = 5;

    double outputOf(const std::array<double, rows>& held) const
    {
        double sum = 0.0;
        for (size_t k = 0; k < rows; ++k)
            sum += held[k];
        return sum / (double)rows * outputGain;
    }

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

    template <bool heardFirst, bool heardSecond>
    AUDIODEV_NOISE_BLOCK void generate(RandomGenerator& random, double* __restrict first, double* __restrict second,
                                       int count)
    {
        constexpr int rowCount = 5;
        double draws[2 * rowCount * blockLength];
        random.nextBipolars(draws, pink.drawsFor(count));
        const double* draw = draws;
        NoisePink rows = pink;
        OnePoleFilter local = filter;
        const double g = gain;
        for (int n = 0; n < count; ++n)
        {
            rows.advance(draw);
            if constexpr (heardFirst)
                first[n] = g * local.process(rows.outputFirst(), 0);
            if constexpr (heardSecond)
                second[n] = g * local.process(rows.outputSecond(), 1);
        }
        pink = rows;
        filter = local;
    }

    void takeChannelState(const NoiseBlue& other, int channel) { filter.takeChannelState(other.filter, channel); }

private:
    double gain = std::pow(10.0, 1.35);
    OnePoleFilter filter{OnePoleFilter::highPass, 20000.0};
    NoisePink pink{1.0};
};
} // namespace AudioDev::Noise
