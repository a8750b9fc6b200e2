#pragma once

#include <cmath>

#if defined(__x86_64__)
#include <immintrin.h>
// Code built for AVX2 but not FMA: the compiler may use the wider registers but may not fuse a multiply and an
// add, so the results are bit for bit those of the portable build.
#define BRIMVALE_AVX2 __attribute__((target("avx2")))
#define BRIMVALE_HAS_AVX2_BUILD 1
#else
#define BRIMVALE_AVX2
#define BRIMVALE_HAS_AVX2_BUILD 0
#endif

#if defined(__GLIBC__) && defined(__x86_64__) && __GLIBC_PREREQ(2, 35)
#include <immintrin.h>
// The C library's vector math (libmvec): two doubles a call on any x86-64, four where the CPU has AVX2; each
// entry point picks the best code for the CPU it runs on.
#define BRIMVALE_VECTOR_MATH 1
extern "C" __m128d _ZGVbN2vv_atan2(__m128d y, __m128d x);
extern "C" __m128d _ZGVbN2v_sin(__m128d x);
extern "C" __m128d _ZGVbN2v_cos(__m128d x);
extern "C" __m128d _ZGVbN2v_log10(__m128d x);
extern "C" __m128d _ZGVbN2v_exp10(__m128d x);
extern "C" BRIMVALE_AVX2 __m256d _ZGVdN4vv_atan2(__m256d y, __m256d x);
extern "C" BRIMVALE_AVX2 __m256d _ZGVdN4v_sin(__m256d x);
extern "C" BRIMVALE_AVX2 __m256d _ZGVdN4v_cos(__m256d x);
extern "C" BRIMVALE_AVX2 __m256d _ZGVdN4v_log10(__m256d x);
extern "C" BRIMVALE_AVX2 __m256d _ZGVdN4v_exp10(__m256d x);
#endif

// Transcendental functions of whole arrays, for the loops whose cost they are: the shifters' phases, the detune
// sweeps, the ducker's levels and gains. Where the C library has vector versions (within a few units in the last
// place of the scalar functions) several values go per call, otherwise the scalar functions do it one at a time.
// An odd last value is computed alongside itself. Audio thread; nothing allocates.
namespace AudioDev::VectorMath
{
// Decided once when the library loads, so the audio thread only reads a flag.
inline const bool hasAvx2 = []
{
#if BRIMVALE_HAS_AVX2_BUILD
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
#else
    return false;
#endif
}();
inline const bool hasAvx2AndFma = []
{
#if BRIMVALE_HAS_AVX2_BUILD
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0 && __builtin_cpu_supports("fma") != 0;
#else
    return false;
#endif
}();

#if BRIMVALE_VECTOR_MATH
// y[k] = f(x[k]), four at a time where the CPU has AVX2, then two at a time, the odd last one alongside itself.
template <__m256d (*wide)(__m256d)> BRIMVALE_AVX2 inline int applyFourAtATime(const double* x, double* y, int count)
{
    int k = 0;
    for (; k + 4 <= count; k += 4)
        _mm256_storeu_pd(y + k, wide(_mm256_loadu_pd(x + k)));
    return k;
}

template <__m256d (*wide)(__m256d), __m128d (*narrow)(__m128d)> inline void apply(const double* x, double* y, int count)
{
    int k = hasAvx2 ? applyFourAtATime<wide>(x, y, count) : 0;
    for (; k + 2 <= count; k += 2)
        _mm_storeu_pd(y + k, narrow(_mm_loadu_pd(x + k)));
    if (k < count)
        y[k] = _mm_cvtsd_f64(narrow(_mm_set1_pd(x[k])));
}

BRIMVALE_AVX2 inline int arcTangentsFourAtATime(const double* y, const double* x, double* angle, int count)
{
    int k = 0;
    for (; k + 4 <= count; k += 4)
        _mm256_storeu_pd(angle + k, _ZGVdN4vv_atan2(_mm256_loadu_pd(y + k), _mm256_loadu_pd(x + k)));
    return k;
}
#endif

#if BRIMVALE_HAS_AVX2_BUILD
BRIMVALE_AVX2 inline int magnitudesFourAtATime(const double* re, const double* im, double* magnitude, int count)
{
    int k = 0;
    for (; k + 4 <= count; k += 4)
    {
        const __m256d r = _mm256_loadu_pd(re + k), i = _mm256_loadu_pd(im + k);
        _mm256_storeu_pd(magnitude + k, _mm256_sqrt_pd(_mm256_add_pd(_mm256_mul_pd(r, r), _mm256_mul_pd(i, i))));
    }
    return k;
}
#endif

// magnitude[k] = sqrt(re[k]^2 + im[k]^2), as the plain expression rounds it (a square root is exact to the
// last bit in any build).
inline void magnitudes(const double* re, const double* im, double* magnitude, int count)
{
    int k = 0;
#if BRIMVALE_HAS_AVX2_BUILD
    if (hasAvx2)
        k = magnitudesFourAtATime(re, im, magnitude, count);
#endif
    for (; k < count; ++k)
        magnitude[k] = std::sqrt(re[k] * re[k] + im[k] * im[k]);
}

// angle[k] = atan2(y[k], x[k])
inline void arcTangents(const double* y, const double* x, double* angle, int count)
{
#if BRIMVALE_VECTOR_MATH
    int k = hasAvx2 ? arcTangentsFourAtATime(y, x, angle, count) : 0;
    for (; k + 2 <= count; k += 2)
        _mm_storeu_pd(angle + k, _ZGVbN2vv_atan2(_mm_loadu_pd(y + k), _mm_loadu_pd(x + k)));
    if (k < count)
        angle[k] = _mm_cvtsd_f64(_ZGVbN2vv_atan2(_mm_set1_pd(y[k]), _mm_set1_pd(x[k])));
#else
    for (int k = 0; k < count; ++k)
        angle[k] = std::atan2(y[k], x[k]);
#endif
}

// sine[k] = sin(x[k]), cosine[k] = cos(x[k])
inline void sinesAndCosines(const double* x, double* sine, double* cosine, int count)
{
#if BRIMVALE_VECTOR_MATH
    apply<_ZGVdN4v_sin, _ZGVbN2v_sin>(x, sine, count);
    apply<_ZGVdN4v_cos, _ZGVbN2v_cos>(x, cosine, count);
#else
    for (int k = 0; k < count; ++k)
    {
        sine[k] = std::sin(x[k]);
        cosine[k] = std::cos(x[k]);
    }
#endif
}

// y[k] = sin(x[k])
inline void sines(const double* x, double* y, int count)
{
#if BRIMVALE_VECTOR_MATH
    apply<_ZGVdN4v_sin, _ZGVbN2v_sin>(x, y, count);
#else
    for (int k = 0; k < count; ++k)
        y[k] = std::sin(x[k]);
#endif
}

// y[k] = log10(x[k])
inline void log10s(const double* x, double* y, int count)
{
#if BRIMVALE_VECTOR_MATH
    apply<_ZGVdN4v_log10, _ZGVbN2v_log10>(x, y, count);
#else
    for (int k = 0; k < count; ++k)
        y[k] = std::log10(x[k]);
#endif
}

// y[k] = 10^x[k]
inline void exp10s(const double* x, double* y, int count)
{
#if BRIMVALE_VECTOR_MATH
    apply<_ZGVdN4v_exp10, _ZGVbN2v_exp10>(x, y, count);
#else
    for (int k = 0; k < count; ++k)
        y[k] = std::pow(10.0, x[k]);
#endif
}
} // namespace AudioDev::VectorMath
