#pragma once

#include "AudioDev/FFT.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <limits>

#if defined(__GLIBC__) && defined(__x86_64__) && __GLIBC_PREREQ(2, 35)
#include <immintrin.h>
// The C library's vector math (libmvec): two doubles a call on any x86-64, four where the CPU has AVX2; each
// entry point picks the best code for the CPU it runs on.
#define BRIMVALE_VECTOR_MATH 1
#define BRIMVALE_AVX2 __attribute__((target("avx2")))
extern "C" __m128d _ZGVbN2vv_atan2(__m128d y, __m128d x);
extern "C" __m128d _ZGVbN2v_sin(__m128d x);
extern "C" __m128d _ZGVbN2v_cos(__m128d x);
extern "C" BRIMVALE_AVX2 __m256d _ZGVdN4vv_atan2(__m256d y, __m256d x);
extern "C" BRIMVALE_AVX2 __m256d _ZGVdN4v_sin(__m256d x);
extern "C" BRIMVALE_AVX2 __m256d _ZGVdN4v_cos(__m256d x);
#endif

namespace AudioDev::Vocoder
{
#if BRIMVALE_VECTOR_MATH
namespace VectorMath
{
// Decided once when the library loads, so the audio thread only reads a flag.
inline const bool hasAvx2 = []
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
}();

// Four at a time as far as whole groups of four go; returns how many were done.
BRIMVALE_AVX2 inline int arcTangents4(const double* y, const double* x, double* angle, int count)
{
    int k = 0;
    for (; k + 4 <= count; k += 4)
        _mm256_storeu_pd(angle + k, _ZGVdN4vv_atan2(_mm256_loadu_pd(y + k), _mm256_loadu_pd(x + k)));
    return k;
}

BRIMVALE_AVX2 inline int sinesAndCosines4(const double* x, double* sine, double* cosine, int count)
{
    int k = 0;
    for (; k + 4 <= count; k += 4)
    {
        const __m256d v = _mm256_loadu_pd(x + k);
        _mm256_storeu_pd(sine + k, _ZGVdN4v_sin(v));
        _mm256_storeu_pd(cosine + k, _ZGVdN4v_cos(v));
    }
    return k;
}
} // namespace VectorMath
#endif

// Arc tangents and sines and cosines of whole arrays. These are most of a pitch-shifter frame's cost; where the C
// library has vector versions (within a few units in the last place of the scalar functions) several values go
// per call, otherwise the scalar functions do it one at a time. An odd last value is computed alongside itself.
inline void arcTangents(const double* y, const double* x, double* angle, int count)
{
#if BRIMVALE_VECTOR_MATH
    int k = VectorMath::hasAvx2 ? VectorMath::arcTangents4(y, x, angle, count) : 0;
    for (; k + 2 <= count; k += 2)
        _mm_storeu_pd(angle + k, _ZGVbN2vv_atan2(_mm_loadu_pd(y + k), _mm_loadu_pd(x + k)));
    if (k < count)
        angle[k] = _mm_cvtsd_f64(_ZGVbN2vv_atan2(_mm_set1_pd(y[k]), _mm_set1_pd(x[k])));
#else
    for (int k = 0; k < count; ++k)
        angle[k] = std::atan2(y[k], x[k]);
#endif
}

inline void sinesAndCosines(const double* x, double* sine, double* cosine, int count)
{
#if BRIMVALE_VECTOR_MATH
    int k = VectorMath::hasAvx2 ? VectorMath::sinesAndCosines4(x, sine, cosine, count) : 0;
    for (; k + 2 <= count; k += 2)
    {
        const __m128d v = _mm_loadu_pd(x + k);
        _mm_storeu_pd(sine + k, _ZGVbN2v_sin(v));
        _mm_storeu_pd(cosine + k, _ZGVbN2v_cos(v));
    }
    if (k < count)
    {
        const __m128d v = _mm_set1_pd(x[k]);
        sine[k] = _mm_cvtsd_f64(_ZGVbN2v_sin(v));
        cosine[k] = _mm_cvtsd_f64(_ZGVbN2v_cos(v));
    }
#else
    for (int k = 0; k < count; ++k)
    {
        sine[k] = std::sin(x[k]);
        cosine[k] = std::cos(x[k]);
    }
#endif
}

// Sample-by-sample short-time framing: Overlap frames of FrameSize samples, each starting FrameSize / Overlap
// samples after the previous one. Whenever a frame is full it is handed to doEffect, which turns it in place
// into output samples; the output is the mean of the frames and lags the input by FrameSize samples.
// Audio thread; the frames are members, so nothing allocates after construction.
template <int FrameSize, int Overlap> class OverlapAddMono
{
public:
    static_assert(FrameSize > 0 && Overlap > 0 && FrameSize % Overlap == 0, "frames must split into whole hops");
    static constexpr int frameSize = FrameSize;
    static constexpr int hop = FrameSize / Overlap;
    static constexpr int overlap = Overlap;

    virtual ~OverlapAddMono() = default;

    // Turns one full frame of input into one frame of output, in place.
    virtual void doEffect(double* frame) = 0;

    void process(double& x)
    {
        if (position % hop == 0)
            doEffect(frames[size_t(position / hop)].data());
        x = step(x);
    }

    // The same framing with a due frame's work taken off the sample: the full frame is copied to the deferred
    // frame and left out of the output until completeDeferredFrame(), while its slot collects new input as usual.
    // The caller turns the deferred frame into output in place (doEffect, or a derived class's stages) within hop
    // calls, and adds the part that fell due meanwhile to where those outputs went. A frame still deferred when
    // the next one falls due is finished here, its overdue part lost.
    void processDeferred(double& x)
    {
        if (position % hop == 0)
        {
            if (hasDeferredFrame())
            {
                doEffect(deferredFrame.data());
                completeDeferredFrame();
            }
            deferredIndex = position / hop;
            deferredFrame = frames[size_t(deferredIndex)];
        }
        x = step(x);
        if (hasDeferredFrame())
            ++deferredCalls;
    }

    bool hasDeferredFrame() const { return deferredIndex >= 0; }

    // Calls since the deferred frame fell due, the one that made it due included.
    int deferredFrameCalls() const { return deferredCalls; }

    double* deferredFrameData() { return deferredFrame.data(); }

    // Once the deferred frame holds its output: the part not yet due goes back into the frame's slot, where the
    // coming calls read it. Returns how many of its samples fell due meanwhile, deferredFrameData()[0 ... n-1], which
    // were left out of those calls' outputs and stay readable until the next frame falls due.
    int completeDeferredFrame()
    {
        auto& frame = frames[size_t(deferredIndex)];
        const auto due = size_t(deferredCalls);
        std::copy(deferredFrame.begin() + std::ptrdiff_t(due), deferredFrame.end(),
                  frame.begin() + std::ptrdiff_t(due));
        deferredIndex = -1;
        deferredCalls = 0;
        return int(due);
    }

    // The same as `count` calls of process() with zero input, framing only, for frames that hold nothing but
    // zeros and no deferred frame: zeros in, zeros out, and each frame that falls due is of zeros. Returns how many
    // fell due, for the caller to account for their effect.
    int skipSilence(int count)
    {
        const int due = (position + count + hop - 1) / hop - (position + hop - 1) / hop;
        position = int((position + (long long)count) % FrameSize);
        return due;
    }

    int position = 0;
    std::array<std::array<double, FrameSize>, Overlap> frames{};

private:
    // One sample of overlap-add: the mean of the frames' output slots (the deferred frame's left out), each slot
    // then taking the new input.
    double step(double x)
    {
        double sum = 0.0;
        for (int k = 0; k < Overlap; ++k)
        {
            int framePosition = position - hop * k;
            if (framePosition < 0)
                framePosition += FrameSize;
            double& slot = frames[size_t(k)][size_t(framePosition)];
            if (k != deferredIndex)
                sum += slot; // the processed sample leaves before the new input takes its place
            slot = x;
        }
        if (++position >= FrameSize)
            position = 0;
        return sum * (1.0 / Overlap);
    }

    std::array<double, FrameSize> deferredFrame{};
    int deferredIndex = -1; // the frame whose work is in progress, -1 for none
    int deferredCalls = 0;
};

// Windowing and transforms around a spectral effect: window, forward FFT, doEffect on the spectrum, inverse FFT,
// window again. Audio thread; the transform's tables and the windows are built in the constructor.
template <int FrameSize, int Overlap> class PhaseVocoderMono : public OverlapAddMono<FrameSize, Overlap>
{
public:
    enum WindowType
    {
        hann = 0,
        squareRootHann = 1,
        hamming = 2,
        squareRootHamming = 3
    };

    PhaseVocoderMono()
    {
        for (int n = 0; n < FrameSize; ++n)
        {
            const double x = FFT::twoPi * n / (FrameSize - 1);
            const auto i = size_t(n);
            windows[hann][i] = 0.5 * (1.0 - std::cos(x));
            windows[squareRootHann][i] = std::sqrt(windows[hann][i]);
            windows[hamming][i] = 0.54 - 0.46 * std::cos(x);
            windows[squareRootHamming][i] = std::sqrt(windows[hamming][i]);
        }
    }

    using OverlapAddMono<FrameSize, Overlap>::doEffect;

    void doEffect(double* frame) override
    {
        analysisTransform(frame);
        doEffect(frame, imag.data());
        resynthesise(frame);
    }

    // Windows the frame and leaves its spectrum in (frame, imag).
    void analysisTransform(double* frame)
    {
        const auto& window = windows[size_t(windowType)];
        for (size_t n = 0; n < size_t(FrameSize); ++n)
            frame[n] *= window[n];
        fft.process(frame, imag.data(), fft.forward);
    }

    // Works on bins 0 ... FrameSize / 2 of the spectrum; the inverse transform rebuilds the upper half.
    virtual void doEffect(double* re, double* im) = 0;

    // Turns the spectrum in (frame, imag) back into output samples in frame.
    void resynthesise(double* frame)
    {
        fft.process(frame, imag.data(), fft.inverse);
        // The square-root Hann windows multiply into a Hann window; Overlap of them overlapped sum to Overlap / 2,
        // which this 2 and the 1 / Overlap of the framing bring back to unity.
        const auto& window = windows[size_t(windowType)];
        for (size_t n = 0; n < size_t(FrameSize); ++n)
            frame[n] *= window[n] * 2.0;
    }

    std::array<double, FrameSize> imag{};
    FFT::FFTReal<FrameSize, true> fft;
    int windowType = squareRootHann;
    std::array<std::array<double, FrameSize>, 4> windows{};
};

// Phase-vocoder pitch shift: each bin's true frequency is estimated from its phase advance between frames,
// bins are moved by pitchRatio, and the output phases are accumulated from the moved frequencies.
// Audio thread; all scratch space is in members, so nothing allocates after construction.
template <int FrameSize, int Overlap> class PitchShifterGenericMono : public PhaseVocoderMono<FrameSize, Overlap>
{
public:
    static constexpr int bins = FrameSize / 2 + 1;

    // Only the bin spacing depends on the rate; frames and phases carry on.
    virtual void init(double sampleRate) { binFrequency = sampleRate / FrameSize; }

    using PhaseVocoderMono<FrameSize, Overlap>::doEffect;

    // Makes this shifter take the analysis of `source` (nullptr: its own again). Only for a shifter fed exactly
    // the samples that source is fed, always stepped right after it and with the same bin spacing: its frames and
    // phases are then the same as source's, so its analysis would come out bit for bit the same, and the
    // transform, the arc tangents and the square roots need only be done once for both.
    void shareAnalysisOf(const PitchShifterGenericMono* source) { analysisSource = source; }

    void doEffect(double* frame) override
    {
        for (int stage = 0; stage < effectStages; ++stage)
            doEffectStage(stage, frame);
    }

    // A frame's work in four parts of similar cost, so that a caller can spread it over several samples:
    // stages 0 ... 3 in order on one frame do exactly what doEffect(frame) does. A shifter sharing another's
    // analysis runs its stage 1 after the source's stage 1 of the same frame, before the source's next frame.
    static constexpr int effectStages = 4;
    void doEffectStage(int stage, double* frame)
    {
        double* const im = this->imag.data();
        switch (stage)
        {
        case 0: // window and forward transform
            if (analysisSource == nullptr)
                this->analysisTransform(frame);
            break;
        case 1: // true bin frequencies and magnitudes
            if (analysisSource == nullptr)
                analyse(frame, im);
            else
                takeAnalysisOf(*analysisSource);
            break;
        case 2: // the moved spectrum
            shift();
            synthesise(frame, im);
            break;
        default: // inverse transform and window
            this->resynthesise(frame);
            break;
        }
    }

    void doEffect(double* re, double* im) override
    {
        analyse(re, im);
        shift();
        synthesise(re, im);
    }

    // What a frame of zeros does once the frames before it were zeros too: it comes out as zeros, and its analysis
    // is that of the frame before (the phases of a zero spectrum, the same deviations from them), so of all the
    // state only the output phases move, by the same step as in that frame.
    void advancePhasesAsSilentFrame()
    {
        for (int k = 0; k < bins; ++k)
            accumulatePhase(k);
    }

    // The same as `count` calls of process() with zero input, for a shifter whose frames have held only zeros for
    // at least two frames' analyses (see advancePhasesAsSilentFrame()) and have no deferred frame.
    void skipSilence(int count)
    {
        for (int frame = OverlapAddMono<FrameSize, Overlap>::skipSilence(count); frame > 0; --frame)
            advancePhasesAsSilentFrame();
    }

    double pitchRatio = 1.0;
    double binFrequency = 44100.0 / FrameSize;
    std::array<double, bins> lastPhase{};
    std::array<double, bins> sumPhase{}; // grows without bound; the precision lost stays far below audibility
    double pi = 3.14159265359;
    double expectedPhaseStep = 2.0 * pi / Overlap; // phase a bin-centred sinusoid advances in one hop, per bin

private:
    void takeAnalysisOf(const PitchShifterGenericMono& source)
    {
        lastPhase = source.lastPhase;
        analysisMagnitude = source.analysisMagnitude;
        analysisFrequency = source.analysisFrequency;
    }

    void analyse(const double* re, const double* im)
    {
        arcTangents(im, re, analysisPhase.data(), bins);
        for (int k = 0; k < bins; ++k)
        {
            const auto i = size_t(k);
            const double phase = analysisPhase[i];
            double deviation = phase - lastPhase[i] - k * expectedPhaseStep;
            lastPhase[i] = phase;
            // Wrap into -pi ... pi by an even number of half turns (rounded away from zero). Done in doubles, so a
            // non-finite phase cannot make the conversion undefined.
            // halfTurns is a whole number, so halving and truncating tells an odd one exactly, and much faster
            // than fmod; a non-finite value comes out non-finite either way.
            double halfTurns = std::trunc(deviation / pi);
            if (halfTurns != 2.0 * std::trunc(halfTurns * 0.5))
                halfTurns += halfTurns >= 0.0 ? 1.0 : -1.0;
            deviation -= pi * halfTurns;
            deviation = deviation * Overlap / (2.0 * pi); // in bins
            analysisMagnitude[i] = std::sqrt(re[i] * re[i] + im[i] * im[i]);
            analysisFrequency[i] = k * binFrequency + deviation * binFrequency;
        }
    }

    void shift()
    {
        synthesisMagnitude.fill(0.0);
        synthesisFrequency.fill(0.0);
        for (int k = 0; k < bins; ++k)
        {
            const double target = k * pitchRatio;
            if (!(target >= 0.0 && target < bins))
                continue;
            const auto j = size_t(target);
            synthesisMagnitude[j] += analysisMagnitude[size_t(k)];
            synthesisFrequency[j] = analysisFrequency[size_t(k)] * pitchRatio;
        }
    }

    void synthesise(double* re, double* im)
    {
        for (int k = 0; k < bins; ++k)
        {
            const auto i = size_t(k);
            const double deviation = (synthesisFrequency[i] - k * binFrequency) / binFrequency;
            phaseStep[i] = 2.0 * pi * deviation / Overlap + k * expectedPhaseStep;
            accumulatePhase(k);
        }
        sinesAndCosines(sumPhase.data(), im, re, bins);
        for (int k = 0; k < bins; ++k)
        {
            re[k] *= synthesisMagnitude[size_t(k)];
            im[k] *= synthesisMagnitude[size_t(k)];
        }
    }

    void accumulatePhase(int k)
    {
        const auto i = size_t(k);
        const double sum = sumPhase[i] + phaseStep[i];
        // One bad input sample must not silence or poison this bin for good. (Written as a comparison, which is
        // false for NaN and infinities, so that whole arrays of bins go through vector instructions.)
        sumPhase[i] = std::abs(sum) <= std::numeric_limits<double>::max() ? sum : 0.0;
    }

    std::array<double, bins> phaseStep{}; // how far each output phase moved in the last frame
    std::array<double, bins> analysisPhase{};
    std::array<double, bins> analysisMagnitude{};
    std::array<double, bins> analysisFrequency{};
    std::array<double, bins> synthesisMagnitude{};
    std::array<double, bins> synthesisFrequency{};
    const PitchShifterGenericMono* analysisSource = nullptr;
};
} // namespace AudioDev::Vocoder
