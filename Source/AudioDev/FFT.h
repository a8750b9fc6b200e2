#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <utility>

// Fixed-size Fourier transforms in double precision. Every table is built in the constructor; process() works
// in place in the caller's arrays and allocates nothing, so it may run on the audio thread.
namespace AudioDev::FFT
{
constexpr double twoPi = 6.283185307179586;

constexpr bool isPowerOfTwo(int n)
{
    return n > 0 && (n & (n - 1)) == 0;
}

constexpr int log2Of(int n)
{
    int bits = 0;
    while ((1 << bits) < n)
        ++bits;
    return bits;
}

// In-place radix-2 decimation-in-time complex DFT of M points, forward only and unscaled:
// X[k] = sum over n of x[n] e^(-2 pi i k n / M), input and output in natural order.
template <int M> class FFTComplex
{
    static_assert(M >= 2 && isPowerOfTwo(M), "FFTComplex needs a power-of-two size of at least 2");

public:
    FFTComplex()
    {
        for (int k = 0; k < M / 2; ++k)
        {
            cosine[(size_t)k] = std::cos((double)k * twoPi / (double)M);
            sine[(size_t)k] = std::sin((double)k * twoPi / (double)M);
        }

        for (uint32_t i = 0; i < (uint32_t)M; ++i)
        {
            uint32_t reversed = 0;
            for (int bit = 0; bit < log2M; ++bit)
                reversed |= ((i >> bit) & 1u) << (log2M - 1 - bit);
            bitReversal[i] = reversed;
        }
    }

    // The integer is accepted for a uniform call shape with FFTReal and ignored: this always transforms forward.
    void process(double* re, double* im, int /*ignored*/ = 0) const
    {
        for (uint32_t i = 0; i < (uint32_t)M; ++i)
        {
            const uint32_t j = bitReversal[i];
            if (i < j)
            {
                std::swap(re[i], re[j]);
                std::swap(im[i], im[j]);
            }
        }

        // Stages of 1, 2 and 4 butterflies per group run with their group size fixed at compile time; from 8 on,
        // the butterflies of a group run over contiguous halves, which the compiler vectorises.
        for (int stage = 1; stage <= log2M; ++stage)
        {
            const int half = 1 << (stage - 1);
            if (half == 1)
                runStage<1>(re, im);
            else if (half == 2)
                runStage<2>(re, im);
            else if (half == 4)
                runStage<4>(re, im);
            else
                runStage(re, im, half);
        }
    }

    // cos and sin of 2 pi k / M for k < M/2; FFTReal borrows these for its final combining stage.
    double cosineAt(int k) const { return cosine[(size_t)k]; }
    double sineAt(int k) const { return sine[(size_t)k]; }

private:
    // One butterfly: (a, b) becomes (a + t, a - t) with t = b e^(-i 2 pi k / M), k = twiddle.
    void butterfly(double* __restrict ra, double* __restrict ia, double* __restrict rb, double* __restrict ib,
                   int twiddle) const
    {
        const double c = cosine[(size_t)twiddle];
        const double s = sine[(size_t)twiddle];
        const double tr = *rb * c + *ib * s;
        const double ti = *ib * c - *rb * s;
        *rb = *ra - tr;
        *ib = *ia - ti;
        *ra += tr;
        *ia += ti;
    }

    // All groups of one stage with `half` butterflies a group; twiddle stride M / (2 half).
    void runStage(double* re, double* im, int half) const
    {
        const int stride = M / (2 * half);
        for (int group = 0; group < M; group += 2 * half)
        {
            double* __restrict ra = re + group;
            double* __restrict ia = im + group;
            double* __restrict rb = ra + half;
            double* __restrict ib = ia + half;
            for (int j = 0; j < half; ++j)
                butterfly(ra + j, ia + j, rb + j, ib + j, j * stride);
        }
    }

    template <int half> void runStage(double* re, double* im) const
    {
        constexpr int stride = M / (2 * half);
        for (int group = 0; group < M; group += 2 * half)
            for (int j = 0; j < half; ++j)
                butterfly(re + group + j, im + group + j, re + group + j + half, im + group + j + half, j * stride);
    }

    int log2M = log2Of(M);
    std::array<double, M / 2> cosine{};
    std::array<double, M / 2> sine{};
    std::array<uint32_t, M> bitReversal{};
};

// Real-input DFT of N points built on a complex transform of N/2 points plus one combining stage; also does
// the inverse. Both arrays hold N doubles and are overwritten.
//
// Forward (direction 0): re holds the signal (im is ignored); on return (re, im) hold all N bins including the
// conjugate-symmetric upper half. Unscaled the values are the plain DFT sums; scaled multiplies them by 2/N, so
// a sinusoid of amplitude A on bin k reads |X[k]| = A.
//
// Inverse (direction 1): (re, im) hold bins 0 ... N/2 of a real signal's spectrum; the upper bins are ignored.
// On return re holds the signal and im is zero. Unscaled there is no 1/N (the result is N times the true
// inverse); scaled multiplies by 1/2, which undoes a scaled forward transform exactly.
template <int N, bool scaled> class FFTReal
{
    static_assert(N >= 4 && isPowerOfTwo(N), "FFTReal needs a power-of-two size of at least 4");
    static constexpr int M = N / 2;

public:
    static constexpr int forward = 0;
    static constexpr int inverse = 1;
    static constexpr int size = N;

    void process(double* re, double* im, int direction) const
    {
        const bool isInverse = direction == inverse;

        if (isInverse)
        {
            // Complete the spectrum by symmetry, then fold real and imaginary parts into one real sequence:
            // the forward transform of that sequence gives N x[n] as (real part + imaginary part).
            for (int k = 1; k < M; ++k)
            {
                re[N - k] = re[k];
                im[N - k] = -im[k];
            }
            for (int n = 0; n < N; ++n)
                re[n] += im[n];
        }

        // Even samples become real parts, odd samples imaginary parts; ascending order keeps this safe in place.
        for (int m = 0; m < M; ++m)
        {
            re[m] = re[2 * m];
            im[m] = re[2 * m + 1];
        }

        halfTransform.process(re, im, 0);

        // Untangle Z into the spectra of the even samples (E, kept in the lower half) and of the odd samples
        // (O, moved to the upper half); both are conjugate symmetric with period M.
        for (int k = 1; k < M / 2; ++k)
        {
            const double zrK = re[k], ziK = im[k];
            const double zrMirror = re[M - k], ziMirror = im[M - k];

            const double evenRe = (zrK + zrMirror) * 0.5;
            const double evenIm = (ziK - ziMirror) * 0.5;
            const double oddRe = (ziK + ziMirror) * 0.5;
            const double oddIm = -(zrK - zrMirror) * 0.5;

            re[k] = evenRe;
            im[k] = evenIm;
            re[M - k] = evenRe;
            im[M - k] = -evenIm;
            re[M + k] = oddRe;
            im[M + k] = oddIm;
            re[N - k] = oddRe;
            im[N - k] = -oddIm;
        }
        for (int k : {0, M / 2})
        {
            re[M + k] = im[k];
            im[M + k] = 0.0;
            im[k] = 0.0;
        }

        // One more radix-2 stage: X[k] = E[k] + W^k O[k], X[k + M] = E[k] - W^k O[k], W = e^(-2 pi i / N).
        for (int k = 0; k < M; ++k)
        {
            const double c = fullTables.cosineAt(k);
            const double s = fullTables.sineAt(k);
            const double tr = re[M + k] * c + im[M + k] * s;
            const double ti = im[M + k] * c - re[M + k] * s;
            const double er = re[k], ei = im[k];
            re[k] = er + tr;
            im[k] = ei + ti;
            re[M + k] = er - tr;
            im[M + k] = ei - ti;
        }

        if (isInverse)
        {
            for (int n = 0; n < N; ++n)
            {
                re[n] = scaled ? (re[n] + im[n]) * 0.5 : re[n] + im[n];
                im[n] = 0.0;
            }
        }
        else if (scaled)
        {
            constexpr double gain = 2.0 / (double)N;
            for (int n = 0; n < N; ++n)
            {
                re[n] *= gain;
                im[n] *= gain;
            }
        }
    }

private:
    FFTComplex<M> halfTransform;
    // Only its N-point twiddle tables are used, by the combining stage.
    FFTComplex<N> fullTables;
};
} // namespace AudioDev::FFT
