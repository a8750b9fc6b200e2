#pragma once

#include "AudioDev/FFT.h"

#if AUDIODEV_FFT_AVX2
#include <immintrin.h>
#endif

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstdint>
#include <memory>
#include <numeric>
#include <vector>

namespace AudioDev::Resampling
{
// Radix-2 complex transform of any power-of-two size, forward unscaled and inverse scaled by 1/size. Making one
// allocates its table and the transforms are plain: for designing kernels, and for measurements, never for the
// audio thread.
class ComplexTransform
{
public:
    explicit ComplexTransform(size_t transformSize) : size(transformSize), twiddles(transformSize / 2)
    {
        for (size_t k = 0; k < size / 2; ++k)
            twiddles[k] = std::polar(1.0, -2.0 * 3.141592653589793 * (double)k / (double)size);
    }

    void forward(std::vector<std::complex<double>>& x) const
    {
        for (size_t i = 1, j = 0; i < size; ++i)
        {
            size_t bit = size >> 1;
            for (; (j & bit) != 0; bit >>= 1)
                j ^= bit;
            j ^= bit;
            if (i < j)
                std::swap(x[i], x[j]);
        }
        for (size_t span = 2; span <= size; span *= 2)
        {
            const size_t stride = size / span;
            for (size_t start = 0; start < size; start += span)
                for (size_t k = 0; k < span / 2; ++k)
                {
                    const auto odd = twiddles[k * stride] * x[start + k + span / 2];
                    x[start + k + span / 2] = x[start + k] - odd;
                    x[start + k] += odd;
                }
        }
    }

    void inverse(std::vector<std::complex<double>>& x) const
    {
        for (auto& v : x)
            v = std::conj(v);
        forward(x);
        for (auto& v : x)
            v = std::conj(v) / (double)size;
    }

private:
    size_t size;
    std::vector<std::complex<double>> twiddles;
};

// The taps of a band-limited interpolation from one sample rate to another, scaled by a gain: the minimum-phase
// form of a Kaiser-windowed sinc, with one set of taps for every position an output sample can take between two
// input samples. Minimum phase makes it causal: an output sample depends only on input up to its own time, so a
// signal that starts abruptly (a reverb's response) is converted without a delay and without any ringing before
// its start that would have to be cut off, and its spectrum is exactly the input's times the kernel's.
//
// Going down, the cut is at the new Nyquist frequency (half the gain there, 90 dB down 2.5 % of the new rate
// above it): the little that folds back over Nyquist lands in the kernel's own roll-off just below it, where for
// noise-like signals it fills in what the roll-off takes, and nothing folds further down. Going up, it passes the
// input band to 11/24 of the input rate and is 60 dB down from the input's Nyquist frequency on, so no image of
// the input band appears above it.
//
// Designing allocates and takes some milliseconds (preparation only); the kernel is then shared, read-only, by
// every converter between the two rates.
class Kernel
{
public:
    Kernel(double inputRate, double outputRate, double gain)
    {
        const bool down = outputRate < inputRate;
        const double cutoffHz = down ? 0.5 * outputRate : inputRate * 11.0 / 24.0;
        const double transitionHz = down ? 0.05 * outputRate : inputRate / 12.0;
        const double attenuationDb = down ? 90.0 : 60.0;

        // Kaiser's estimate of the length for this transition width and stopband attenuation.
        const double width = transitionHz / inputRate;
        taps = 2 * std::max(1, (int)std::ceil(((attenuationDb - 7.95) / (14.36 * width) + 1.0) / 2.0));

        // Output positions are counted in units of 1 / unitsPerSample of an input sample; output sample n lies
        // n * step units after the first. Between the usual rates the ratio is exact with few phases (147 between
        // 48 and 44.1 kHz, 2 from 48 to 96 kHz), one unit each. Between any others the step is exact to a
        // millionth of a sample, and the taps are those of the phase just before the position (kMaxPhases of them).
        const auto input = (int64_t)inputRate, output = (int64_t)outputRate;
        const int64_t divisor =
            (double)input == inputRate && (double)output == outputRate ? std::gcd(input, output) : 0;
        int64_t step;
        if (divisor > 0 && output / divisor <= kMaxPhases)
        {
            phases = (int)(output / divisor);
            unitsPerPhase = 1;
            step = input / divisor;
        }
        else
        {
            phases = kMaxPhases;
            unitsPerPhase = kUnitsPerPhaseOtherwise;
            step = std::llround(inputRate / outputRate * kMaxPhases * kUnitsPerPhaseOtherwise);
        }
        unitsPerSample = (int64_t)phases * unitsPerPhase;
        stepWhole = step / unitsPerSample;
        stepUnits = step % unitsPerSample;

        const auto prototype = minimumPhasePrototype(cutoffHz / inputRate, attenuationDb);
        weights.resize((size_t)phases * (size_t)taps);
        for (int phase = 0; phase < phases; ++phase)
        {
            double* w = tapsFor(phase);
            double sum = 0.0;
            for (int j = 0; j < taps; ++j)
            {
                // The window runs from the oldest input sample (j = 0) to the one at or just before the output
                // sample; this is how long before the output sample input j lies.
                const double age = (double)(taps - 1 - j) + (double)phase / phases;
                w[j] = interpolate(prototype, age * kPrototypeSteps);
                sum += w[j];
            }
            // Every phase passes a constant with exactly the gain, so the interpolation adds no ripple of its own.
            for (int j = 0; j < taps; ++j)
                w[j] *= gain / sum;
        }
    }

    const double* tapsFor(int phase) const { return weights.data() + (size_t)phase * (size_t)taps; }

    int taps = 0;
    int phases = 1;
    int64_t unitsPerPhase = 1;
    int64_t unitsPerSample = 1;
    // From one output sample to the next: whole input samples and units.
    int64_t stepWhole = 1;
    int64_t stepUnits = 0;

private:
    static constexpr int kMaxPhases = 1024;
    static constexpr int64_t kUnitsPerPhaseOtherwise = 1024;
    // The prototype is designed at this many points per input sample and interpolated in between.
    static constexpr int kPrototypeSteps = 64;
    static constexpr double kPi = 3.141592653589793;

    double* tapsFor(int phase) { return weights.data() + (size_t)phase * (size_t)taps; }

    // The windowed sinc (cutoff in cycles per input sample) at kPrototypeSteps points per input sample, turned into
    // its minimum-phase form through the real cepstrum: same magnitude response, all its energy as early as can be.
    std::vector<double> minimumPhasePrototype(double cutoff, double attenuationDb) const
    {
        const int length = taps * kPrototypeSteps;
        const double beta = 0.1102 * (attenuationDb - 8.7); // Kaiser's window shape for the attenuation
        const double windowScale = 1.0 / besselI0(beta);
        const double half = 0.5 * taps;

        // A transform several times the prototype's length keeps the cepstrum from folding over.
        size_t size = 1;
        while (size < 8 * (size_t)length)
            size *= 2;
        std::vector<std::complex<double>> spectrum(size);
        for (int i = 0; i < length; ++i)
        {
            const double x = ((double)i - 0.5 * (length - 1)) / kPrototypeSteps; // in input samples
            const double argument = 2.0 * cutoff * x;
            const double sinc = argument == 0.0 ? 1.0 : std::sin(kPi * argument) / (kPi * argument);
            const double edge = x / half;
            spectrum[(size_t)i] = sinc * besselI0(beta * std::sqrt(std::max(0.0, 1.0 - edge * edge))) * windowScale;
        }

        const ComplexTransform transform(size);
        transform.forward(spectrum);
        double peak = 0.0;
        for (const auto& bin : spectrum)
            peak = std::max(peak, std::abs(bin));
        // The stopband's zeros have no logarithm; 200 dB down stands in for them.
        for (auto& bin : spectrum)
            bin = std::log(std::max(std::abs(bin), 1e-10 * peak));
        transform.inverse(spectrum);
        // The causal part of the cepstrum, doubled, is the log spectrum of the minimum-phase filter.
        for (size_t n = 1; n < size / 2; ++n)
            spectrum[n] *= 2.0;
        std::fill(spectrum.begin() + (std::ptrdiff_t)(size / 2 + 1), spectrum.end(), 0.0);
        transform.forward(spectrum);
        for (auto& bin : spectrum)
            bin = std::exp(bin);
        transform.inverse(spectrum);

        std::vector<double> prototype((size_t)length);
        for (int i = 0; i < length; ++i)
            prototype[(size_t)i] = spectrum[(size_t)i].real();
        return prototype;
    }

    // Cubic (Catmull-Rom) interpolation at a position in prototype points; zero before the start and after the end.
    static double interpolate(const std::vector<double>& prototype, double position)
    {
        const auto at = [&prototype](int64_t i)
        { return i < 0 || i >= (int64_t)prototype.size() ? 0.0 : prototype[(size_t)i]; };
        const auto i = (int64_t)std::floor(position);
        const double t = position - (double)i;
        const double p0 = at(i - 1), p1 = at(i), p2 = at(i + 1), p3 = at(i + 2);
        return p1 + 0.5 * t * (p2 - p0 + t * (2.0 * p0 - 5.0 * p1 + 4.0 * p2 - p3 + t * (3.0 * (p1 - p2) + p3 - p0)));
    }

    static double besselI0(double x)
    {
        double sum = 1.0, term = 1.0;
        for (int k = 1; k < 100 && term > 1e-17 * sum; ++k)
        {
            term *= (0.5 * x / k) * (0.5 * x / k);
            sum += term;
        }
        return sum;
    }

    std::vector<double> weights; // phases x taps
};

// Converts one stereo stream with a kernel, in order, from its first sample on: output sample n is the input's
// band-limited value at the time of that sample, computed from the input up to that time, the input before its
// first sample being silence. The converter reads its input as it needs it, a block at a time. Making one
// allocates its input buffer; write() allocates nothing.
class RateConverter
{
public:
    explicit RateConverter(std::shared_ptr<const Kernel> kernelToUse)
        : kernel(std::move(kernelToUse)), taps(kernel->taps), inputLeft((size_t)(taps + kReadBlock), 0.0),
          inputRight((size_t)(taps + kReadBlock), 0.0), bufferStart(1 - taps), filled(taps - 1)
    {
    }

    // The next `count` output samples of both channels. read(left, right, n) must supply the next n input samples
    // of both channels. Either output may be nullptr, for a converter that makes only the other channel: that
    // channel is then neither read (read() gets nullptr for it) nor computed, and the other one comes out as it
    // would beside it.
    template <typename Read> void write(double* left, double* right, int count, Read&& read)
    {
        for (int n = 0; n < count;)
        {
            if (whole - (taps - 1) + taps > bufferStart + filled)
                refill(whole - (taps - 1), left != nullptr, right != nullptr, read);
            // The outputs whose windows the buffer holds, up to a run: their taps and where their windows start.
            Run run;
            while (run.count < kRun && n + run.count < count)
            {
                const int64_t start = whole - (taps - 1); // the window's oldest input sample
                if (start + taps > bufferStart + filled)
                    break;
                // A window of silence (a response past its end) needs no arithmetic.
                run.silent[run.count] = start > lastSound;
                // Between the usual rates a phase is one unit, which saves a division per sample.
                const int64_t phase = kernel->unitsPerPhase == 1 ? units : units / kernel->unitsPerPhase;
                run.weights[run.count] = kernel->tapsFor((int)phase);
                run.offsets[run.count] = (int)(start - bufferStart);
                ++run.count;
                // The next output sample's position, without a division per sample.
                whole += kernel->stepWhole;
                units += kernel->stepUnits;
                if (units >= kernel->unitsPerSample)
                {
                    units -= kernel->unitsPerSample;
                    ++whole;
                }
            }
            if (left != nullptr)
                convolve(run, inputLeft.data(), left + n);
            if (right != nullptr)
                convolve(run, inputRight.data(), right + n);
            n += run.count;
        }
    }

private:
    static constexpr int kReadBlock = 1024;
    static constexpr int kRun = 64;

    struct Run
    {
        int count = 0;
        std::array<const double*, kRun> weights;
        std::array<int, kRun> offsets;
        std::array<bool, kRun> silent;
    };

    void convolve(const Run& run, const double* input, double* out) const
    {
        if (avx2)
            convolveAvx2(run, input, taps, out);
        else
            convolvePortable(run, input, taps, out);
    }

    // Each output of the run is the dot product of its window with its taps, in four partial sums: on portable
    // x86-64 each product rounded before it is added, with AVX2 and FMA each one fused into its sum, always in the
    // same order. Written out for AVX2 rather than left to the compiler, which fuses some of the products and not
    // others depending on how the loop around it is built (one channel or two, a sanitizer build): a converter of
    // one channel must give the bits that the same channel of a stereo converter gives.
    static void convolvePortable(const Run& run, const double* input, int taps, double* out)
    {
        for (int i = 0; i < run.count; ++i)
        {
            const double* w = run.weights[(size_t)i];
            const double* a = input + run.offsets[(size_t)i];
            double sum[4] = {};
            int j = 0;
            for (; j + 4 <= taps; j += 4)
                for (int k = 0; k < 4; ++k)
                    sum[k] += w[j + k] * a[j + k];
            for (; j < taps; ++j)
                sum[0] += w[j] * a[j];
            out[i] = run.silent[(size_t)i] ? 0.0 : (sum[0] + sum[1]) + (sum[2] + sum[3]);
        }
    }

#if AUDIODEV_FFT_AVX2
    // The four partial sums of an output in one register, for eight outputs at a time: their sums are
    // independent, so the multiply-adds of one need not wait for those of another.
    AUDIODEV_FFT_AVX2_CODE static void convolveAvx2(const Run& run, const double* input, int taps, double* out)
    {
        constexpr int together = 8;
        for (int first = 0; first < run.count; first += together)
        {
            const int outputs = std::min(together, run.count - first);
            const double* w[together];
            const double* a[together];
            for (int i = 0; i < together; ++i)
            {
                // Short of eight, the last output is computed again alongside itself.
                const auto at = (size_t)(first + std::min(i, outputs - 1));
                w[i] = run.weights[at];
                a[i] = input + run.offsets[at];
            }
            __m256d sums[together];
            for (auto& sum : sums)
                sum = _mm256_setzero_pd();
            int j = 0;
            // At twice the rate, each pair of outputs shares a window, and the pairs alternate between the same two
            // sets of taps: each window and each set is loaded once for all of them.
            bool pairs = true;
            for (int i = 0; i < together; i += 2)
                pairs = pairs && a[i] == a[i + 1] && w[i] == w[0] && w[i + 1] == w[1];
            if (pairs)
                for (; j + 4 <= taps; j += 4)
                {
                    const __m256d even = _mm256_loadu_pd(w[0] + j), odd = _mm256_loadu_pd(w[1] + j);
                    for (int i = 0; i < together; i += 2)
                    {
                        const __m256d x = _mm256_loadu_pd(a[i] + j);
                        sums[i] = _mm256_fmadd_pd(even, x, sums[i]);
                        sums[i + 1] = _mm256_fmadd_pd(odd, x, sums[i + 1]);
                    }
                }
            else
                for (; j + 4 <= taps; j += 4)
                    for (int i = 0; i < together; ++i)
                        sums[i] = _mm256_fmadd_pd(_mm256_loadu_pd(w[i] + j), _mm256_loadu_pd(a[i] + j), sums[i]);
            for (int i = 0; i < outputs; ++i)
            {
                // The partial sums taken out of the register directly, not through memory, which would make each
                // output wait for its own store.
                const __m128d low = _mm256_castpd256_pd128(sums[i]), high = _mm256_extractf128_pd(sums[i], 1);
                __m128d sum0 = low;
                for (int t = j; t < taps; ++t)
                    sum0 = _mm_fmadd_sd(_mm_load_sd(w[i] + t), _mm_load_sd(a[i] + t), sum0);
                const __m128d low01 = _mm_add_sd(sum0, _mm_unpackhi_pd(low, low));
                const __m128d high23 = _mm_add_sd(high, _mm_unpackhi_pd(high, high));
                out[first + i] = run.silent[(size_t)(first + i)] ? 0.0 : _mm_cvtsd_f64(_mm_add_sd(low01, high23));
            }
        }
    }
#else
    static void convolveAvx2(const Run& run, const double* input, int taps, double* out)
    {
        convolvePortable(run, input, taps, out);
    }
#endif

    // Keeps the input from `start` on at the front of the buffer and reads more behind it. The window moves by
    // less than its length from one output sample to the next (the kernel is longer than the rates' ratio), so
    // `start` never lies beyond what the buffer holds.
    template <typename Read> void refill(int64_t start, bool withLeft, bool withRight, Read& read)
    {
        const auto from = (int)std::min<int64_t>(start - bufferStart, filled);
        if (withLeft)
            std::copy(inputLeft.begin() + from, inputLeft.begin() + filled, inputLeft.begin());
        if (withRight)
            std::copy(inputRight.begin() + from, inputRight.begin() + filled, inputRight.begin());
        filled -= from;
        bufferStart += from;
        const int more = (int)inputLeft.size() - filled;
        read(withLeft ? inputLeft.data() + filled : nullptr, withRight ? inputRight.data() + filled : nullptr, more);
        for (int i = filled + more - 1; i >= filled; --i)
            if ((withLeft && inputLeft[(size_t)i] != 0.0) || (withRight && inputRight[(size_t)i] != 0.0))
            {
                lastSound = bufferStart + i;
                break;
            }
        filled += more;
    }

    std::shared_ptr<const Kernel> kernel;
    int taps;
    bool avx2 = FFT::hasAvx2AndFma;
    std::vector<double> inputLeft, inputRight;
    int64_t bufferStart;    // input index of the buffer's first sample
    int filled;             // samples in the buffer
    int64_t lastSound = -1; // the last input sample read in which a channel read is not zero
    // The next output sample's position: input sample `whole` plus `units` of the kernel's units.
    int64_t whole = 0;
    int64_t units = 0;
};
} // namespace AudioDev::Resampling
