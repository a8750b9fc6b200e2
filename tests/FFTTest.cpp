#include <gtest/gtest.h>

#include "RandomSignal.h"
#include "AudioDev/FFT.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <memory>
#include <random>
#include <vector>

using namespace AudioDev::FFT;

namespace
{
using Complex = std::complex<long double>;

// Direct O(N^2) DFT in long double; sign -1 forward, +1 inverse (no scaling either way).
std::vector<Complex> directDFT(const std::vector<Complex>& x, int sign)
{
    const size_t n = x.size();
    const long double pi = 3.141592653589793238462643383279502884L;
    std::vector<Complex> twiddle(n);
    for (size_t k = 0; k < n; ++k)
        twiddle[k] = std::polar(1.0L, (long double)sign * 2.0L * pi * (long double)k / (long double)n);

    std::vector<Complex> out(n);
    for (size_t k = 0; k < n; ++k)
    {
        Complex sum = 0;
        for (size_t t = 0; t < n; ++t)
            sum += x[t] * twiddle[(k * t) % n];
        out[k] = sum;
    }
    return out;
}

// Every DFT value is bounded by the sum of the input magnitudes; the rounding seen stays below 1e-15 of that sum
// for every size here, so 1e-14 keeps a margin of ten, while a wrong twiddle, bin or scale is off by far more.
double toleranceFor(const std::vector<Complex>& x)
{
    long double sum = 0;
    for (const auto& v : x)
        sum += std::abs(v);
    return 1e-14 * (double)sum;
}

// portable: run the portable build even where the processor has AVX2 and FMA (both builds must be exact).
template <int M> void checkComplexAgainstDirect(bool portable = false)
{
    auto re = randomSignal(M, 1u + M);
    auto im = randomSignal(M, 2u + M);
    std::vector<Complex> x(M);
    for (int i = 0; i < M; ++i)
        x[(size_t)i] = Complex((long double)re[(size_t)i], (long double)im[(size_t)i]);
    const auto expected = directDFT(x, -1);
    const double tolerance = toleranceFor(x);

    auto fft = std::make_unique<FFTComplex<M>>();
    if (portable)
        fft->usePortableCode();
    fft->process(re.data(), im.data(), 0);

    for (int k = 0; k < M; ++k)
    {
        ASSERT_NEAR(re[(size_t)k], (double)expected[(size_t)k].real(), tolerance) << "M=" << M << " bin " << k;
        ASSERT_NEAR(im[(size_t)k], (double)expected[(size_t)k].imag(), tolerance) << "M=" << M << " bin " << k;
    }
}

template <int N, bool scaled> void checkRealForwardAgainstDirect(bool portable)
{
    auto re = randomSignal(N, 3u + N);
    auto im = randomSignal(N, 4u + N); // must be ignored
    std::vector<Complex> x(N);
    for (int i = 0; i < N; ++i)
        x[(size_t)i] = (long double)re[(size_t)i];
    const auto expected = directDFT(x, -1);
    const double gain = scaled ? 2.0 / N : 1.0;
    const double tolerance = toleranceFor(x) * gain;

    auto fft = std::make_unique<FFTReal<N, scaled>>();
    if (portable)
        fft->usePortableCode();
    fft->process(re.data(), im.data(), 0);

    for (int k = 0; k < N; ++k)
    {
        ASSERT_NEAR(re[(size_t)k], gain * (double)expected[(size_t)k].real(), tolerance) << "N=" << N << " bin " << k;
        ASSERT_NEAR(im[(size_t)k], gain * (double)expected[(size_t)k].imag(), tolerance) << "N=" << N << " bin " << k;
    }
    EXPECT_EQ(im[0], 0.0);
    EXPECT_EQ(im[N / 2], 0.0);
}

// The inverse reads bins 0 ... N/2 only: the upper bins are filled with noise that must make no difference.
template <int N, bool scaled> void checkRealInverseAgainstDirect(bool portable)
{
    auto re = randomSignal(N, 5u + N);
    auto im = randomSignal(N, 6u + N);
    im[0] = 0.0;
    im[N / 2] = 0.0;

    std::vector<Complex> spectrum(N);
    for (int k = 0; k <= N / 2; ++k)
        spectrum[(size_t)k] = Complex((long double)re[(size_t)k], (long double)im[(size_t)k]);
    for (int k = 1; k < N / 2; ++k)
        spectrum[(size_t)(N - k)] = std::conj(spectrum[(size_t)k]);
    const auto expected = directDFT(spectrum, +1);
    const double gain = scaled ? 0.5 : 1.0;
    const double tolerance = toleranceFor(spectrum) * gain;

    auto fft = std::make_unique<FFTReal<N, scaled>>();
    if (portable)
        fft->usePortableCode();
    fft->process(re.data(), im.data(), 1);

    for (int n = 0; n < N; ++n)
    {
        ASSERT_NEAR(re[(size_t)n], gain * (double)expected[(size_t)n].real(), tolerance) << "N=" << N << " n " << n;
        ASSERT_EQ(im[(size_t)n], 0.0) << "N=" << N << " n " << n;
    }
}

template <int N, bool scaled> void checkRealBothDirections(bool portable = false)
{
    checkRealForwardAgainstDirect<N, scaled>(portable);
    checkRealInverseAgainstDirect<N, scaled>(portable);
}
} // namespace

TEST(FFTComplex, MatchesDirectDFTForEverySizeInUse)
{
    checkComplexAgainstDirect<2>();
    checkComplexAgainstDirect<8>();
    checkComplexAgainstDirect<512>();
    checkComplexAgainstDirect<1024>();
    checkComplexAgainstDirect<2048>();
    checkComplexAgainstDirect<4096>();
}

TEST(FFTComplex, PortableBuildMatchesDirectDFT)
{
    checkComplexAgainstDirect<2>(true);
    checkComplexAgainstDirect<8>(true);
    checkComplexAgainstDirect<1024>(true);
    checkComplexAgainstDirect<2048>(true);
}

TEST(FFTComplex, IgnoresItsIntegerArgument)
{
    const auto re = randomSignal(512, 7), im = randomSignal(512, 8);
    FFTComplex<512> fft;
    std::vector<double> referenceRe = re, referenceIm = im;
    fft.process(referenceRe.data(), referenceIm.data(), 0);

    for (int argument : {1, -1, 2, 12345})
    {
        std::vector<double> r = re, i = im;
        fft.process(r.data(), i.data(), argument);
        EXPECT_EQ(r, referenceRe) << argument;
        EXPECT_EQ(i, referenceIm) << argument;
    }
}

TEST(FFTReal, MatchesDirectDFTInBothDirectionsAndScalings)
{
    checkRealBothDirections<4, false>();
    checkRealBothDirections<4, true>();
    checkRealBothDirections<16, false>();
    checkRealBothDirections<1024, false>();
    checkRealBothDirections<1024, true>();
    checkRealBothDirections<2048, false>();
    checkRealBothDirections<2048, true>();
    checkRealBothDirections<4096, false>();
    checkRealBothDirections<4096, true>();
}

TEST(FFTReal, PortableBuildMatchesDirectDFT)
{
    checkRealBothDirections<4, false>(true);
    checkRealBothDirections<16, true>(true);
    checkRealBothDirections<2048, true>(true);
    checkRealBothDirections<4096, false>(true);
}

// Forward then inverse gives N times the block unscaled and the block itself scaled: the convolver's and the
// pitch shifter's gain bookkeeping depend on these two factors.
TEST(FFTReal, RoundTripGainIsNUnscaledAndOneScaled)
{
    const auto block = randomSignal(4096, 9);
    auto unscaled = std::make_unique<FFTReal<4096, false>>();
    auto scaledFFT = std::make_unique<FFTReal<4096, true>>();

    std::vector<double> re = block, im(4096, 0.0);
    unscaled->process(re.data(), im.data(), 0);
    unscaled->process(re.data(), im.data(), 1);
    for (size_t n = 0; n < block.size(); ++n)
        ASSERT_NEAR(re[n], 4096.0 * block[n], 1e-9) << n;

    re = block;
    std::fill(im.begin(), im.end(), 0.0);
    scaledFFT->process(re.data(), im.data(), 0);
    scaledFFT->process(re.data(), im.data(), 1);
    for (size_t n = 0; n < block.size(); ++n)
        ASSERT_NEAR(re[n], block[n], 1e-13) << n;
}

// A cosine on bin k0 reads exactly its amplitude once scaled, and N/2 unscaled, with nothing elsewhere.
TEST(FFTReal, ScaledSpectrumOfACosineReadsItsAmplitude)
{
    constexpr int N = 1024, k0 = 37;
    std::vector<double> re(N), im(N, 0.0);
    for (int n = 0; n < N; ++n)
        re[(size_t)n] = 0.75 * std::cos(twoPi * k0 * n / N);

    FFTReal<N, true> fft;
    fft.process(re.data(), im.data(), 0);
    for (int k = 0; k < N; ++k)
    {
        const double expected = (k == k0 || k == N - k0) ? 0.75 : 0.0;
        ASSERT_NEAR(std::hypot(re[(size_t)k], im[(size_t)k]), expected, 1e-13) << k;
    }
}
