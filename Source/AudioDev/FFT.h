#pragma once

#include "AudioDev/VectorMath.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>

// Every step of a transform is forced inline into the transform's entry points, so that each entry point is one
// piece of code the compiler builds for the instruction set it names: the same source then runs as portable
// x86-64 code and, where the processor has them, with AVX2 and FMA (four doubles per instruction instead of two,
// fused multiply-adds), which cuts the cost of a transform by about a third. FMA rounds once where a multiply and
// an add round twice, so the two builds differ in the last bits, both well within double precision's rounding.
#define AUDIODEV_FFT_STEP __attribute__((always_inline)) inline
#if defined(__x86_64__)
#define AUDIODEV_FFT_AVX2 1
#define AUDIODEV_FFT_AVX2_CODE __attribute__((target("avx2,fma")))
#else
#define AUDIODEV_FFT_AVX2 0
#define AUDIODEV_FFT_AVX2_CODE
#endif

// Fixed-size Fourier transforms in double precision. Every table is built in the constructor; process() works
// in the caller's arrays (plus a scratch buffer of the object's own) and allocates nothing, so it may run on the
// audio thread. One object must not be used by two threads at once.
namespace AudioDev::FFT
{
constexpr double twoPi = 6.283185307179586;

using VectorMath::hasAvx2AndFma;

constexpr bool isPowerOfTwo(int n)
{
    return n > 0 && (n & (n - 1)) == 0;
}

// The one instance of T in the program, built on first use; C++ makes that first use thread-safe.
template <typename T> const T& sharedInstance()
{
    static const T shared;
    return shared;
}

// Doubles in a half and a quarter of the 4 KiB that one way of a typical first-level data cache spans: arrays
// whose starts differ by a multiple of 4 KiB map onto the same cache sets.
constexpr int halfWay = 256;
constexpr int quarterWay = 128;

constexpr int log2Of(int n)
{
    int bits = 0;
    while ((1 << bits) < n)
        ++bits;
    return bits;
}

// Four doubles as one value, in vector registers where the build has them (two halves otherwise). They go to
// and from functions by reference only: by value, their calling convention would differ between the builds.
typedef double Vector4 __attribute__((vector_size(32)));
typedef double UnalignedVector4 __attribute__((vector_size(32), aligned(8)));

AUDIODEV_FFT_STEP void load4(const double* x, Vector4& v)
{
    v = *reinterpret_cast<const UnalignedVector4*>(x);
}
AUDIODEV_FFT_STEP void store4(double* x, const Vector4& v)
{
    *reinterpret_cast<UnalignedVector4*>(x) = v;
}

// In-place decimation-in-time complex DFT of M points, forward only and unscaled:
// X[k] = sum over n of x[n] e^(-2 pi i k n / M), input and output in natural order.
//
// After the bit-reversal permutation the butterflies run in radix-4 passes (two radix-2 stages at a time, one
// trip through memory instead of two), plus one twiddle-free radix-2 pass first when log2 M is odd. Each pass has
// its twiddles stored contiguously in the order its inner loop reads them, so that loop vectorises.
template <int M> class FFTComplex
{
    static_assert(M >= 2 && isPowerOfTwo(M), "FFTComplex needs a power-of-two size of at least 2");

public:
    static constexpr int log2M = log2Of(M);

    FFTComplex() : tables(sharedInstance<Tables>()) {}

    // The integer is accepted for a uniform call shape with FFTReal and ignored: this always transforms forward.
    void process(double* re, double* im, int /*ignored*/ = 0) const
    {
        if (avx2)
            return processAvx2(re, im);
        processPortable(re, im);
    }

    // Runs the portable build even where the processor has AVX2 and FMA, so that tests can check both builds.
    void usePortableCode() { avx2 = false; }

    // In bit-reversed order, then the butterflies; in place.
    AUDIODEV_FFT_STEP void transform(double* re, double* im) const
    {
        for (uint32_t i = 0; i < (uint32_t)M; ++i)
        {
            const uint32_t j = tables.bitReversal[i];
            if (i < j)
            {
                std::swap(re[i], re[j]);
                std::swap(im[i], im[j]);
            }
        }
        firstStages(re, im);
        for (int step = 0; step < butterflySteps; ++step)
            butterflyStep(step, re, im);
    }

    // The butterflies after the first fusedStages stages, which permuteInto() does as it places the points, as
    // butterflySteps pieces of work of about 2048 points each, which run in this order and may run apart in time:
    // first the cache blocks, a few at a time, then each pass over the whole array. Sub-transforms up to
    // cacheBlock points are finished one block at a time while the block is in the first-level cache.
    AUDIODEV_FFT_STEP void butterflyStep(int step, double* re, double* im) const
    {
        if (step < blockSteps)
        {
            const int end = std::min(M, (step + 1) * blocksPerStep * cacheBlock);
            for (int block = step * blocksPerStep * cacheBlock; block < end; block += cacheBlock)
                finishBlock(re + block, im + block);
            return;
        }
        int length = firstUncachedLength;
        size_t offset = firstUncachedOffset;
        for (int pass = blockSteps; pass < step; ++pass)
        {
            offset += (size_t)length;
            length *= 4;
        }
        radix4(re, im, length, offset, M);
    }

    uint32_t reversedIndex(int i) const { return tables.bitReversal[(size_t)i]; }

    // out[reversed(n)] = element n for n < M, where source(n, count, re, im) yields elements n ... n + count - 1
    // into re[0 ... count - 1] and im[0 ... count - 1], and then the first fusedStages stages of butterflies on
    // it. Single writes to bit-reversed places scatter over the whole array and cost more than the butterflies'
    // contiguous passes; in tiles of 8 x 8 elements both the reads and the writes run along cache lines. With
    // n = a S + b 8 + c (S = M / 8; a, c < 8), reversed(n) = reversed3(c) S + reversed(b) 8 + reversed3(a): each
    // c makes one run of 8 outputs, whose first three stages are the 8-point transform of tile column c (its 2
    // first stages two 4-point transforms). They are done here, four columns at a time in vector registers, while
    // the tile is in them anyway: the earliest stages are the ones with the shortest loops and would cost most as
    // passes of their own. Each tile row is 8 consecutive elements, which the source yields in one loop that
    // vectorises.
    template <typename Source> AUDIODEV_FFT_STEP void permuteInto(double* outRe, double* outIm, Source source) const
    {
        if constexpr (fusedStages == 0)
        {
            double naturalRe[M], naturalIm[M];
            source(0, M, naturalRe, naturalIm);
            for (int n = 0; n < M; ++n)
            {
                outRe[tables.bitReversal[(size_t)n]] = naturalRe[n];
                outIm[tables.bitReversal[(size_t)n]] = naturalIm[n];
            }
            firstStages(outRe, outIm);
        }
        else
        {
            constexpr int stride = M / tile;
            alignas(32) double tileRe[tile][tile], tileIm[tile][tile];
            for (int b = 0; b < stride / tile; ++b)
            {
                for (int a = 0; a < tile; ++a)
                    source(a * stride + b * tile, tile, tileRe[a], tileIm[a]);
                const int middle = (int)tables.bitReversal[(size_t)(b * tile)];
                for (int half = 0; half < tile; half += 4)
                    transformColumns(tileRe, tileIm, half, outRe + middle, outIm + middle);
            }
        }
    }

    // Stages permuteInto() does itself: three when their number is odd (one 8-point transform per run of 8), two
    // when it is even (two 4-point ones), so that radix-4 passes do the rest.
    static constexpr int fusedStages = M < 64 ? 0 : (log2M % 2 == 1 ? 3 : 2);

private:
    static constexpr int tile = 8;
    static constexpr int reversed3[tile] = {0, 4, 2, 6, 1, 5, 3, 7};

    void processPortable(double* re, double* im) const { transform(re, im); }
    AUDIODEV_FFT_AVX2_CODE void processAvx2(double* re, double* im) const { transform(re, im); }

    // Rows r0 ... r3 into columns, in place.
    static AUDIODEV_FFT_STEP void transpose4(Vector4& r0, Vector4& r1, Vector4& r2, Vector4& r3)
    {
        const Vector4 t0 = __builtin_shufflevector(r0, r1, 0, 4, 2, 6);
        const Vector4 t1 = __builtin_shufflevector(r0, r1, 1, 5, 3, 7);
        const Vector4 t2 = __builtin_shufflevector(r2, r3, 0, 4, 2, 6);
        const Vector4 t3 = __builtin_shufflevector(r2, r3, 1, 5, 3, 7);
        r0 = __builtin_shufflevector(t0, t2, 0, 1, 4, 5);
        r1 = __builtin_shufflevector(t1, t3, 0, 1, 4, 5);
        r2 = __builtin_shufflevector(t0, t2, 2, 3, 6, 7);
        r3 = __builtin_shufflevector(t1, t3, 2, 3, 6, 7);
    }

    // Four complex values per register pair: one element each of four tile columns.
    struct Complex4
    {
        Vector4 re, im;
    };

    // Natural-order 4-point transform of (x0, x1, x2, x3), four columns at once.
    static AUDIODEV_FFT_STEP void transform4(const Complex4& x0, const Complex4& x1, const Complex4& x2,
                                             const Complex4& x3, Complex4& y0, Complex4& y1, Complex4& y2, Complex4& y3)
    {
        const Complex4 a{x0.re + x2.re, x0.im + x2.im}, b{x0.re - x2.re, x0.im - x2.im};
        const Complex4 c{x1.re + x3.re, x1.im + x3.im}, d{x1.re - x3.re, x1.im - x3.im};
        // d (-i) = (di, -dr)
        y0 = {a.re + c.re, a.im + c.im};
        y2 = {a.re - c.re, a.im - c.im};
        y1 = {b.re + d.im, b.im - d.re};
        y3 = {b.re - d.im, b.im + d.re};
    }

    // Writes four results of each of four columns: value k of column c to run c at position `at` + k.
    static AUDIODEV_FFT_STEP void storeRuns(Complex4& v0, Complex4& v1, Complex4& v2, Complex4& v3,
                                            double* const* runRe, double* const* runIm, int at)
    {
        transpose4(v0.re, v1.re, v2.re, v3.re);
        transpose4(v0.im, v1.im, v2.im, v3.im);
        store4(runRe[0] + at, v0.re);
        store4(runIm[0] + at, v0.im);
        store4(runRe[1] + at, v1.re);
        store4(runIm[1] + at, v1.im);
        store4(runRe[2] + at, v2.re);
        store4(runIm[2] + at, v2.im);
        store4(runRe[3] + at, v3.re);
        store4(runIm[3] + at, v3.im);
    }

    // The first stages of the runs of 8 that tile columns half ... half + 3 make, written to their runs (at
    // out + reversed3(c) S): the 8-point transform of each column, or (two stages) the 4-point transforms of its
    // even and of its odd elements.
    AUDIODEV_FFT_STEP void transformColumns(const double (*tileRe)[tile], const double (*tileIm)[tile], int half,
                                            double* outRe, double* outIm) const
    {
        Complex4 x[tile];
        for (int a = 0; a < tile; ++a)
        {
            load4(&tileRe[a][half], x[a].re);
            load4(&tileIm[a][half], x[a].im);
        }
        Complex4 e0, e1, e2, e3, o0, o1, o2, o3;
        transform4(x[0], x[2], x[4], x[6], e0, e1, e2, e3);
        transform4(x[1], x[3], x[5], x[7], o0, o1, o2, o3);
        double* const runRe[4] = {outRe + reversed3[half] * (M / tile), outRe + reversed3[half + 1] * (M / tile),
                                  outRe + reversed3[half + 2] * (M / tile), outRe + reversed3[half + 3] * (M / tile)};
        double* const runIm[4] = {outIm + reversed3[half] * (M / tile), outIm + reversed3[half + 1] * (M / tile),
                                  outIm + reversed3[half + 2] * (M / tile), outIm + reversed3[half + 3] * (M / tile)};
        if constexpr (fusedStages == 3)
        {
            // X[k] = E[k] + W^k O[k], X[k + 4] = E[k] - W^k O[k], W = e^(-2 pi i / 8): W^2 O = -i O, and
            // W O, W^3 O with both parts scaled by cos(pi / 4).
            const Vector4 h = Vector4{} + tables.cosine[(size_t)(M / 8)];
            o1 = {(o1.re + o1.im) * h, (o1.im - o1.re) * h};
            o2 = {o2.im, -o2.re};
            o3 = {(o3.im - o3.re) * h, -(o3.re + o3.im) * h};
            // The products are rounded before the sums below: left to itself the compiler may or may not fuse
            // them into multiply-adds depending on how the code around it is built (a sanitizer build, say), and
            // the result must not depend on that.
            for (Vector4* product : {&o1.re, &o1.im, &o3.re, &o3.im})
                __asm__("" : "+m"(*product));
            Complex4 low[4] = {{e0.re + o0.re, e0.im + o0.im},
                               {e1.re + o1.re, e1.im + o1.im},
                               {e2.re + o2.re, e2.im + o2.im},
                               {e3.re + o3.re, e3.im + o3.im}};
            Complex4 high[4] = {{e0.re - o0.re, e0.im - o0.im},
                                {e1.re - o1.re, e1.im - o1.im},
                                {e2.re - o2.re, e2.im - o2.im},
                                {e3.re - o3.re, e3.im - o3.im}};
            storeRuns(low[0], low[1], low[2], low[3], runRe, runIm, 0);
            storeRuns(high[0], high[1], high[2], high[3], runRe, runIm, 4);
        }
        else
        {
            storeRuns(e0, e1, e2, e3, runRe, runIm, 0);
            storeRuns(o0, o1, o2, o3, runRe, runIm, 4);
        }
    }
    // The first stages as passes of their own, for data permuted in place or without fused stages.
    AUDIODEV_FFT_STEP void firstStages(double* re, double* im) const
    {
        if constexpr (log2M % 2 == 1)
        {
            twiddleFreeRadix2(re, im, M);
            if constexpr (fusedStages == 3)
                radix4(re, im, 2, 0, M);
        }
        else
            twiddleFreeRadix4(re, im, M);
    }

    // Sub-transforms already done when the first twiddled radix-4 pass starts.
    static constexpr int firstRadix4Length = log2M % 2 == 1 ? 2 : 4;
    static constexpr int twiddleCount = M / 2 > 1 ? M / 2 : 1;
    // The largest sub-transform that ends a radix-4 pass and keeps 8 KiB or less of data per block.
    static constexpr int cacheBlock = []
    {
        int block = log2M % 2 == 1 ? 2 : 4;
        while (block * 4 <= M && block * 4 <= 512)
            block *= 4;
        return block;
    }();
    static constexpr int blocksPerStep = cacheBlock >= 2048 ? 1 : 2048 / cacheBlock;
    static constexpr int blockSteps = (M / cacheBlock + blocksPerStep - 1) / blocksPerStep;
    // The passes over the whole array join sub-transforms of firstUncachedLength points and up; their twiddles
    // start at firstUncachedOffset in the pass tables.
    static constexpr int firstUncachedLength = []
    {
        int length = firstRadix4Length;
        while (4 * length <= cacheBlock)
            length *= 4;
        return length;
    }();
    static constexpr size_t firstUncachedOffset = []
    {
        size_t offset = 0;
        for (int length = firstRadix4Length; length < firstUncachedLength; length *= 4)
            offset += (size_t)length;
        return offset;
    }();
    static constexpr int uncachedPasses = []
    {
        int passes = 0;
        for (int length = firstUncachedLength; length < M; length *= 4)
            ++passes;
        return passes;
    }();

public:
    static constexpr int butterflySteps = blockSteps + uncachedPasses;

private:
    // Every pass after the first stages up to cacheBlock points, on the block at (blockRe, blockIm).
    AUDIODEV_FFT_STEP void finishBlock(double* blockRe, double* blockIm) const
    {
        blockPasses<firstRadix4Length>(blockRe, blockIm, 0);
    }

    // The passes from sub-transforms of `length` points on, with the pass lengths known when the code is built, so
    // that the short inner loops of the first ones are laid out in full.
    template <int length> AUDIODEV_FFT_STEP void blockPasses(double* blockRe, double* blockIm, size_t offset) const
    {
        if constexpr (4 * length <= cacheBlock)
        {
            // The pass over pairs of 2 is the last of the first stages when those are three.
            if constexpr (!(length == 2 && fusedStages == 3))
                radix4(blockRe, blockIm, length, offset, cacheBlock);
            blockPasses<4 * length>(blockRe, blockIm, offset + (size_t)length);
        }
    }

    // Stage 1 alone: the two-point transforms need no twiddle.
    static AUDIODEV_FFT_STEP void twiddleFreeRadix2(double* re, double* im, int span)
    {
        for (int g = 0; g < span; g += 2)
        {
            const double ar = re[g], ai = im[g], br = re[g + 1], bi = im[g + 1];
            re[g] = ar + br;
            im[g] = ai + bi;
            re[g + 1] = ar - br;
            im[g + 1] = ai - bi;
        }
    }

    // Stages 1 and 2: their twiddles are 1 and -i.
    static AUDIODEV_FFT_STEP void twiddleFreeRadix4(double* re, double* im, int span)
    {
        for (int g = 0; g < span; g += 4)
        {
            const double ar = re[g] + re[g + 1], ai = im[g] + im[g + 1];
            const double br = re[g] - re[g + 1], bi = im[g] - im[g + 1];
            const double cr = re[g + 2] + re[g + 3], ci = im[g + 2] + im[g + 3];
            const double dr = re[g + 2] - re[g + 3], di = im[g + 2] - im[g + 3];
            // d (-i) = (di, -dr)
            re[g] = ar + cr;
            im[g] = ai + ci;
            re[g + 2] = ar - cr;
            im[g + 2] = ai - ci;
            re[g + 1] = br + di;
            im[g + 1] = bi - dr;
            re[g + 3] = br - di;
            im[g + 3] = bi + dr;
        }
    }

    // Two radix-2 stages at once, on sub-transforms of `length` points becoming 4 length points: the first stage
    // joins (a, b) and (c, d) with W_(2 length)^j, the second (a, c) with W_(4 length)^j and (b, d) with
    // W_(4 length)^(j + length) = -i W_(4 length)^j.
    // Over the `span` points at (re, im), a multiple of 4 length.
    AUDIODEV_FFT_STEP void radix4(double* re, double* im, int length, size_t offset, int span) const
    {
        for (int g = 0; g < span; g += 4 * length)
            radix4Group(re + g, im + g, re + g + length, im + g + length, re + g + 2 * length, im + g + 2 * length,
                        re + g + 3 * length, im + g + 3 * length, tables.passCos1.data() + offset,
                        tables.passSin1.data() + offset, tables.passCos2.data() + offset,
                        tables.passSin2.data() + offset, length);
    }

    static AUDIODEV_FFT_STEP void radix4Group(double* __restrict ar, double* __restrict ai, double* __restrict br,
                                              double* __restrict bi, double* __restrict cr, double* __restrict ci,
                                              double* __restrict dr, double* __restrict di, const double* __restrict c1,
                                              const double* __restrict s1, const double* __restrict c2,
                                              const double* __restrict s2, int length)
    {
        // With the same twiddles for two products in each stage, this reads four tables where a radix-4 butterfly
        // proper would read six for one multiplication fewer: on data in the first-level cache the loads cost
        // more.
        for (int j = 0; j < length; ++j)
        {
            // Multiplication by e^(-i theta) is (x cos + y sin, y cos - x sin).
            const double tbr = br[j] * c1[j] + bi[j] * s1[j];
            const double tbi = bi[j] * c1[j] - br[j] * s1[j];
            const double tdr = dr[j] * c1[j] + di[j] * s1[j];
            const double tdi = di[j] * c1[j] - dr[j] * s1[j];
            const double a1r = ar[j] + tbr, a1i = ai[j] + tbi;
            const double b1r = ar[j] - tbr, b1i = ai[j] - tbi;
            const double c1r = cr[j] + tdr, c1i = ci[j] + tdi;
            const double d1r = cr[j] - tdr, d1i = ci[j] - tdi;

            const double tcr = c1r * c2[j] + c1i * s2[j];
            const double tci = c1i * c2[j] - c1r * s2[j];
            const double ur = d1r * c2[j] + d1i * s2[j];
            const double ui = d1i * c2[j] - d1r * s2[j];
            // u (-i) = (ui, -ur)
            ar[j] = a1r + tcr;
            ai[j] = a1i + tci;
            cr[j] = a1r - tcr;
            ci[j] = a1i - tci;
            br[j] = b1r + ui;
            bi[j] = b1i - ur;
            dr[j] = b1r - ui;
            di[j] = b1i + ur;
        }
    }

    // The tables depend on M alone, so every transform of a size shares one set (built with the first transform of
    // that size, never on the audio thread): several pitch shifters then keep one set in the caches, not four.
    struct Tables
    {
        Tables()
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

            // Radix-4 pass over sub-transforms of `length` points: W_(2 length)^j for the first stage and
            // W_(4 length)^j for the second, j < length. The table of M points holds both (index j M / (2 length)).
            size_t offset = 0;
            for (int length = firstRadix4Length; length < M; length *= 4)
            {
                for (int j = 0; j < length; ++j)
                {
                    const auto i = offset + (size_t)j;
                    passCos1[i] = cosine[(size_t)(j * (M / (2 * length)))];
                    passSin1[i] = sine[(size_t)(j * (M / (2 * length)))];
                    passCos2[i] = cosine[(size_t)(j * (M / (4 * length)))];
                    passSin2[i] = sine[(size_t)(j * (M / (4 * length)))];
                }
                offset += (size_t)length;
            }
        }

        std::array<double, M / 2> cosine{};
        std::array<double, M / 2> sine{};
        std::array<uint32_t, M> bitReversal{};
        // Each array runs a quarter of a 4 KiB cache way past the one before: a radix-4 group reads all four at
        // the same index, and arrays a multiple of 4 KiB long would compete for the same first-level cache sets
        // as each other and as the data.
        std::array<double, twiddleCount + quarterWay> passCos1{};
        std::array<double, twiddleCount + quarterWay> passSin1{};
        std::array<double, twiddleCount + quarterWay> passCos2{};
        std::array<double, twiddleCount + quarterWay> passSin2{};
    };

    const Tables& tables;
    bool avx2 = hasAvx2AndFma;
};

// Real-input DFT of N points built on a complex transform of N/2 points plus one combining stage; also does
// the inverse. For process() both arrays hold N doubles and are overwritten; forwardBins() and the stepped
// transforms work with bins 0 ... N/2 alone.
//
// Forward (direction 0): re holds the signal (im is ignored); on return (re, im) hold all N bins including the
// conjugate-symmetric upper half. Unscaled the values are the plain DFT sums; scaled multiplies them by 2/N, so
// a sinusoid of amplitude A on bin k reads |X[k]| = A.
//
// Inverse (direction 1): (re, im) hold bins 0 ... N/2 of a real signal's spectrum; the upper bins are ignored.
// On return re holds the signal and im is zero. Unscaled there is no 1/N (the result is N times the true
// inverse); scaled multiplies by 1/2, which undoes a scaled forward transform exactly. The two bins without a
// mirror, 0 and N/2, count with the sum of their real and imaginary parts.
//
// Both directions pack the real sequence as N/2 complex values (even samples real, odd samples imaginary) straight
// into bit-reversed order (in cache-friendly tiles) in a scratch buffer, run the half-length butterflies there, and
// untangle the result on the way back into the caller's arrays.
template <int N, bool scaled> class FFTReal
{
    static_assert(N >= 4 && isPowerOfTwo(N), "FFTReal needs a power-of-two size of at least 4");
    static constexpr int M = N / 2;

public:
    static constexpr int forward = 0;
    static constexpr int inverse = 1;
    static constexpr int size = N;

    FFTReal() : tables(sharedInstance<Tables>()) {}

    void process(double* re, double* im, int direction) const
    {
        if (avx2)
            return processAvx2(re, im, direction);
        processPortable(re, im, direction);
    }

    // The forward transform of the `count` (at most N) samples at `signal`, zero-padded to N, into bins 0 ... N/2
    // of (outRe, outIm), all that a real signal's spectrum needs. The output may overwrite the signal.
    void forwardBins(const double* signal, int count, double* outRe, double* outIm) const
    {
        for (int step = 0; step < forwardSteps; ++step)
            forwardBinsStep(step, signal, count, outRe, outIm);
    }

    // The forward transform above, and the inverse of bins 0 ... N/2 at (re, im) (which it leaves as they are),
    // as sequences of steps, so that a caller can spread one transform's work over time: steps 0 ...
    // forwardSteps-1 (inverseSteps-1) in order, on one object, with the same arguments, and no other transform of
    // the object in between. The stepped forward gives the result of forwardBins() bit for bit. The forward reads
    // the signal in its first step and writes its output in its last; the inverse reads (re, im) in its first
    // step and in its last hands the signal to sink(m, x[2m], x[2m + 1]) for m = 0 ... N/2 - 1 in turn. A sink
    // marked always_inline is built into each build of the transform.
    static constexpr int forwardSteps = FFTComplex<N / 2>::butterflySteps + 2;
    static constexpr int inverseSteps = FFTComplex<N / 2>::butterflySteps + 2;

    void forwardBinsStep(int step, const double* signal, int count, double* outRe, double* outIm) const
    {
        if (avx2)
            return forwardStepAvx2(step, signal, count, outRe, outIm);
        forwardStepPortable(step, signal, count, outRe, outIm);
    }

    template <typename Sink> void inverseBinsStep(int step, const double* re, const double* im, Sink&& sink) const
    {
        if (avx2)
            return inverseStepAvx2(step, re, im, sink);
        inverseStepPortable(step, re, im, sink);
    }

    // Runs the portable build even where the processor has AVX2 and FMA, so that tests can check both builds.
    void usePortableCode() { avx2 = false; }

private:
    void processPortable(double* re, double* im, int direction) const { transform(re, im, direction); }
    AUDIODEV_FFT_AVX2_CODE void processAvx2(double* re, double* im, int direction) const
    {
        transform(re, im, direction);
    }
    void forwardStepPortable(int step, const double* signal, int count, double* outRe, double* outIm) const
    {
        forwardStep<false>(step, signal, count, outRe, outIm);
    }
    AUDIODEV_FFT_AVX2_CODE void forwardStepAvx2(int step, const double* signal, int count, double* outRe,
                                                double* outIm) const
    {
        forwardStep<false>(step, signal, count, outRe, outIm);
    }
    template <typename Sink> void inverseStepPortable(int step, const double* re, const double* im, Sink& sink) const
    {
        inverseStep(step, re, im, sink);
    }
    template <typename Sink>
    AUDIODEV_FFT_AVX2_CODE void inverseStepAvx2(int step, const double* re, const double* im, Sink& sink) const
    {
        inverseStep(step, re, im, sink);
    }

    // The full-length forms: the forward writes the upper half too (the mirror image of the lower), the inverse
    // writes the signal over re and zeros im.
    AUDIODEV_FFT_STEP void transform(double* re, double* im, int direction) const
    {
        if (direction == inverse)
        {
            auto intoRe = [re](int m, double even, double odd) __attribute__((always_inline))
            {
                re[2 * m] = even;
                re[2 * m + 1] = odd;
            };
            for (int step = 0; step < inverseSteps; ++step)
                inverseStep(step, re, im, intoRe);
            for (int n = 0; n < N; ++n)
                im[n] = 0.0;
            return;
        }
        for (int step = 0; step < forwardSteps; ++step)
            forwardStep<true>(step, re, N, re, im);
    }

    // Packs the signal as the half-length complex sequence Z (even samples real, odd samples imaginary) in
    // bit-reversed order, runs the half-length butterflies on it and untangles the spectrum from Z.
    // With fullSpectrum the upper bins N/2 + 1 ... N - 1 are written too.
    template <bool fullSpectrum>
    AUDIODEV_FFT_STEP void forwardStep(int step, const double* signal, int count, double* re, double* im) const
    {
        double* __restrict zr = scratchRe.data();
        double* __restrict zi = scratchIm.data();
        if (step > 0 && step < forwardSteps - 1)
            return halfTransform.butterflyStep(step - 1, zr, zi);
        if (step > 0)
            return untangleForward<fullSpectrum>(re, im);
        halfTransform.permuteInto(
            zr, zi, [ signal, count ](int first, int length, double* zRe, double* zIm) __attribute__((always_inline)) {
                pack(signal, count, first, length, zRe, zIm);
            });
    }

    // Z[first ... first + length - 1] to (zRe, zIm): Z[m] = (x[2m], x[2m + 1]), zero past the signal's end.
    static AUDIODEV_FFT_STEP void pack(const double* signal, int count, int first, int length, double* zRe, double* zIm)
    {
        const double* x = signal + 2 * first;
        if (length % 4 == 0 && 2 * (first + length) <= count)
        {
            for (int m = 0; m < length; m += 4)
            {
                Vector4 low, high;
                load4(x + 2 * m, low);
                load4(x + 2 * m + 4, high);
                store4(zRe + m, __builtin_shufflevector(low, high, 0, 2, 4, 6));
                store4(zIm + m, __builtin_shufflevector(low, high, 1, 3, 5, 7));
            }
            return;
        }
        if (2 * first >= count)
        {
            for (int m = 0; m < length; ++m)
                zRe[m] = zIm[m] = 0.0;
            return;
        }
        for (int m = 0; m < length; ++m)
        {
            const int n = 2 * (first + m);
            zRe[m] = n < count ? x[2 * m] : 0.0;
            zIm[m] = n + 1 < count ? x[2 * m + 1] : 0.0;
        }
    }

    // The output of the forward transform from the half-length one's: after the signal is read, so that re and
    // im (which may be the signal's own arrays) alias nothing in here.
    template <bool fullSpectrum>
    AUDIODEV_FFT_STEP void untangleForward(double* __restrict re, double* __restrict im) const
    {
        const double* __restrict zr = scratchRe.data();
        const double* __restrict zi = scratchIm.data();

        // Z = E + i O with E, O the spectra of the even and odd samples; X[k] = E[k] + W^k O[k] and
        // X[k + M] = E[k] - W^k O[k], W = e^(-2 pi i / N). Bins k and M - k come from the same pair of Z values.
        constexpr double gain = scaled ? 2.0 / (double)N : 1.0;
        re[0] = (zr[0] + zi[0]) * gain;
        im[0] = 0.0;
        re[M] = (zr[0] - zi[0]) * gain;
        im[M] = 0.0;
        for (int k = 1; k < M / 2; ++k)
        {
            const double zrK = zr[k], ziK = zi[k], zrMirror = zr[M - k], ziMirror = zi[M - k];
            const double evenRe = (zrK + zrMirror) * 0.5;
            const double evenIm = (ziK - ziMirror) * 0.5;
            const double oddRe = (ziK + ziMirror) * 0.5;
            const double oddIm = -(zrK - zrMirror) * 0.5;
            const double c = tables.cosine[(size_t)k], s = tables.sine[(size_t)k];
            const double tr = oddRe * c + oddIm * s;
            const double ti = oddIm * c - oddRe * s;
            const double lowRe = (evenRe + tr) * gain, lowIm = (evenIm + ti) * gain;
            const double highRe = (evenRe - tr) * gain, highIm = (evenIm - ti) * gain;
            re[k] = lowRe;
            im[k] = lowIm;
            // X[M - k] = conj X[M + k].
            re[M - k] = highRe;
            im[M - k] = -highIm;
            if constexpr (fullSpectrum)
            {
                re[N - k] = lowRe;
                im[N - k] = -lowIm;
                re[M + k] = highRe;
                im[M + k] = highIm;
            }
        }
        // k = M/2: W^k = -i, E = Z, O = (Zi, 0).
        re[M / 2] = zr[M / 2] * gain;
        im[M / 2] = -zi[M / 2] * gain;
        if constexpr (fullSpectrum)
        {
            re[M + M / 2] = zr[M / 2] * gain;
            im[M + M / 2] = zi[M / 2] * gain;
        }
    }

    // Rebuilds Z from the spectrum as it permutes it into bit-reversed order, runs the butterflies and hands out
    // the signal.
    template <typename Sink>
    AUDIODEV_FFT_STEP void inverseStep(int step, const double* re, const double* im, Sink& sink) const
    {
        double* __restrict zr = scratchRe.data();
        double* __restrict zi = scratchIm.data();
        if (step == inverseSteps - 1)
            return emitInverse(zr, zi, sink);
        if (step > 0)
            return halfTransform.butterflyStep(step - 1, zr, zi);
        halfTransform.permuteInto(
            zr, zi, [ this, re, im ](int first, int length, double* zRe, double* zIm) __attribute__((always_inline)) {
                tangleInverse(re, im, first, length, zRe, zIm);
            });
    }

    // Z = E + i O from X: E[k] = (X[k] + conj X[M - k]) / 2, O[k] = (X[k] - conj X[M - k]) W^-k / 2. Taking 2 Z
    // (unscaled) makes the result N x[n]. The inverse half transform is the forward one on the conjugate, so the
    // conjugate of Z goes in: Z[first ... first + length - 1] to (zRe, zIm).
    AUDIODEV_FFT_STEP void tangleInverse(const double* __restrict re, const double* __restrict im, int first,
                                         int length, double* __restrict zRe, double* __restrict zIm) const
    {
        const double* cosine = tables.cosine.data() + first;
        const double* sine = tables.sine.data() + first;
        const double* __restrict lowRe = re + first;
        const double* __restrict lowIm = im + first;
        // X[M - k] for k = first + m at highRe[-m].
        const double* __restrict highRe = re + M - first;
        const double* __restrict highIm = im + M - first;
        int m = 0;
        for (; m + 4 <= length; m += 4)
        {
            // Four bins from k up, and their mirrors from M - k down, reversed.
            Vector4 xr, xi, yr, yi, c, s;
            load4(lowRe + m, xr);
            load4(lowIm + m, xi);
            load4(highRe - m - 3, yr);
            load4(highIm - m - 3, yi);
            load4(cosine + m, c);
            load4(sine + m, s);
            yr = __builtin_shufflevector(yr, yr, 3, 2, 1, 0);
            yi = -__builtin_shufflevector(yi, yi, 3, 2, 1, 0);
            Vector4 zr, zi;
            tangle(xr, xi, yr, yi, c, s, zr, zi);
            store4(zRe + m, zr);
            store4(zIm + m, zi);
        }
        for (; m < length; ++m)
            tangle(lowRe[m], lowIm[m], highRe[-m], -highIm[-m], cosine[m], sine[m], zRe[m], zIm[m]);
        if (first == 0)
        {
            constexpr double gain = scaled ? 0.5 : 1.0;
            const double dc = re[0] + im[0];
            const double nyquist = re[M] + im[M];
            zRe[0] = (dc + nyquist) * gain;
            zIm[0] = -(dc - nyquist) * gain;
        }
    }

    // Z[k] (conjugated) from x = X[k], y = conj X[M - k] and (c, s) = e^(i theta), theta = 2 pi k / N; for one k
    // (T = double) or four.
    template <typename T>
    static AUDIODEV_FFT_STEP void tangle(const T& xr, const T& xi, const T& yr, const T& yi, const T& c, const T& s,
                                         T& zr, T& zi)
    {
        constexpr double gain = scaled ? 0.5 : 1.0;
        const T sumRe = xr + yr, sumIm = xi + yi;
        const T diffRe = xr - yr, diffIm = xi - yi;
        // (diff) e^(+i theta), then times i.
        const T rotRe = diffRe * c - diffIm * s;
        const T rotIm = diffIm * c + diffRe * s;
        zr = (sumRe - rotIm) * gain;
        zi = -(sumIm + rotRe) * gain;
    }

    template <typename Sink>
    AUDIODEV_FFT_STEP void emitInverse(const double* __restrict zr, const double* __restrict zi, Sink& sink) const
    {
        for (int m = 0; m < M; ++m)
            sink(m, zr[m], -zi[m]);
    }

    FFTComplex<M> halfTransform;
    // cos and sin of 2 pi k / N, k < N/2: the twiddles of the combining stage, shared like the half transform's.
    struct Tables
    {
        Tables()
        {
            for (int k = 0; k < M; ++k)
            {
                cosine[(size_t)k] = std::cos((double)k * twoPi / (double)N);
                sine[(size_t)k] = std::sin((double)k * twoPi / (double)N);
            }
        }
        std::array<double, M> cosine{};
        std::array<double, M> sine{};
    };

    const Tables& tables;
    // On cache-line boundaries, so that no vector load or store of the butterflies straddles two lines. The real
    // parts run half a 4 KiB cache way longer than they need, so that x[j] and y[j] of each pair fall in
    // different first-level cache sets: at a multiple of 4 KiB apart they, the other points of a radix-4 group and
    // the twiddles would all compete for one set (about a fifth slower, depending on where the heap put us).
    alignas(64) mutable std::array<double, M + halfWay> scratchRe{};
    alignas(64) mutable std::array<double, M> scratchIm{};
    bool avx2 = hasAvx2AndFma;
};
} // namespace AudioDev::FFT
