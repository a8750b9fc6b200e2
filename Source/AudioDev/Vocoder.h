#pragma once

#include "AudioDev/FFT.h"
#include "AudioDev/VectorMath.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <limits>

namespace AudioDev::Vocoder
{
using VectorMath::arcTangents;
using VectorMath::sinesAndCosines;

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
// window again. Audio thread; the transform's tables and the windows are built with the first object of a size.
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

    PhaseVocoderMono() : windows(FFT::sharedInstance<Windows>().tables) {}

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

private:
    // The tables depend on the frame size alone, so every shifter of a size shares one set.
    struct Windows
    {
        Windows()
        {
            for (int n = 0; n < FrameSize; ++n)
            {
                const double x = FFT::twoPi * n / (FrameSize - 1);
                const auto i = size_t(n);
                tables[hann][i] = 0.5 * (1.0 - std::cos(x));
                tables[squareRootHann][i] = std::sqrt(tables[hann][i]);
                tables[hamming][i] = 0.54 - 0.46 * std::cos(x);
                tables[squareRootHamming][i] = std::sqrt(tables[hamming][i]);
            }
        }
        std::array<std::array<double, FrameSize>, 4> tables{};
    };

public:
    const std::array<std::array<double, FrameSize>, 4>& windows;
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
        if (VectorMath::hasAvx2)
            return accumulatePhasesAvx2();
        accumulatePhasesPortable();
    }

    // The same as `count` calls of process() with zero input, for a shifter whose frames have held only zeros for
    // at least two frames' analyses (see advancePhasesAsSilentFrame()) and have no deferred frame.
    void skipSilence(int count)
    {
        for (int frame = OverlapAddMono<FrameSize, Overlap>::skipSilence(count); frame > 0; --frame)
            advancePhasesAsSilentFrame();
    }

    // The factor every frequency is shifted by: 0.5 an octave down, 2 an octave up.
    void setPitchRatio(double ratio) { pitchRatio = ratio; }

    double binFrequency = 44100.0 / FrameSize;
    std::array<double, bins> lastPhase{};
    double pi = 3.14159265359;
    double expectedPhaseStep = 2.0 * pi / Overlap; // phase a bin-centred sinusoid advances in one hop, per bin

private:
    double pitchRatio = 1.0;

    void takeAnalysisOf(const PitchShifterGenericMono& source)
    {
        lastPhase = source.lastPhase;
        analysisMagnitude = source.analysisMagnitude;
        analysisFrequency = source.analysisFrequency;
    }

    void analyse(const double* re, const double* im)
    {
        arcTangents(im, re, analysisPhase.data(), bins);
        VectorMath::magnitudes(re, im, analysisMagnitude.data(), bins);
        if (VectorMath::hasAvx2)
            return analyseAvx2();
        analysePortable();
    }

    // The loops below are built twice, portable and for AVX2 without FMA: the same operations in the same order,
    // so both give the same bits, the second four bins at a time.
    void synthesisePortable() { synthesisePhases(); }
    BRIMVALE_AVX2 void synthesiseAvx2() { synthesisePhases(); }
    void accumulatePhasesPortable() { accumulatePhases(); }
    BRIMVALE_AVX2 void accumulatePhasesAvx2() { accumulatePhases(); }

    // The analysis of bin k from its phase: the true frequency from the phase's advance since the last frame.
    void analyseBin(int k)
    {
        const auto i = size_t(k);
        const double phase = analysisPhase[i];
        double deviation = phase - lastPhase[i] - k * expectedPhaseStep;
        // Wrap into -pi ... pi by an even number of half turns, rounded away from zero: an odd number of half turns
        // h has h - 2 trunc(h / 2) = +-1 with the sign of h, an even one 0, so adding that rounds it. Done in
        // doubles, so a non-finite phase cannot make a conversion undefined; it comes out non-finite either way.
        double halfTurns = std::trunc(deviation / pi);
        halfTurns += halfTurns - 2.0 * std::trunc(halfTurns * 0.5);
        deviation -= pi * halfTurns;
        deviation = deviation * Overlap / (2.0 * pi); // in bins
        analysisFrequency[i] = k * binFrequency + deviation * binFrequency;
    }

    void analysePortable()
    {
        for (int k = 0; k < bins; ++k)
            analyseBin(k);
        lastPhase = analysisPhase;
    }

#if BRIMVALE_HAS_AVX2_BUILD
    // analyseBin() four bins at a time, written out because the compiler keeps the truncations in scalar code.
    BRIMVALE_AVX2 void analyseAvx2()
    {
        const __m256d pi4 = _mm256_set1_pd(pi), halfTurn = _mm256_set1_pd(0.5), two = _mm256_set1_pd(2.0);
        const __m256d overlaps = _mm256_set1_pd(double(Overlap)), turn = _mm256_set1_pd(2.0 * pi);
        const __m256d expected = _mm256_set1_pd(expectedPhaseStep), spacing = _mm256_set1_pd(binFrequency);
        constexpr int truncate = _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC;
        int k = 0;
        for (; k + 4 <= bins; k += 4)
        {
            const __m256d bin = _mm256_setr_pd(k, k + 1, k + 2, k + 3);
            const __m256d phase = _mm256_loadu_pd(analysisPhase.data() + k);
            __m256d deviation = _mm256_sub_pd(_mm256_sub_pd(phase, _mm256_loadu_pd(lastPhase.data() + k)),
                                              _mm256_mul_pd(bin, expected));
            __m256d halfTurns = _mm256_round_pd(_mm256_div_pd(deviation, pi4), truncate);
            const __m256d even = _mm256_mul_pd(two, _mm256_round_pd(_mm256_mul_pd(halfTurns, halfTurn), truncate));
            halfTurns = _mm256_add_pd(halfTurns, _mm256_sub_pd(halfTurns, even));
            deviation = _mm256_sub_pd(deviation, _mm256_mul_pd(pi4, halfTurns));
            deviation = _mm256_div_pd(_mm256_mul_pd(deviation, overlaps), turn);
            _mm256_storeu_pd(analysisFrequency.data() + k,
                             _mm256_add_pd(_mm256_mul_pd(bin, spacing), _mm256_mul_pd(deviation, spacing)));
        }
        for (; k < bins; ++k)
            analyseBin(k);
        lastPhase = analysisPhase;
    }
#else
    void analyseAvx2()
    {
        analysePortable();
    }
#endif

    // Bin k of the analysis lands on bin k * pitchRatio, truncated, of the synthesis; the bins nothing lands on
    // keep a magnitude of zero for good, so their output phases are never heard and are left out. The synthesis
    // works on the bins that are heard (plus a few silent ones, see soundingBinsFor()), packed in order.
    void shift()
    {
        if (pitchRatio != soundingRatio)
            soundingBinsFor(pitchRatio);
        std::fill_n(synthesisMagnitude.begin(), soundingCount, 0.0);
        std::fill_n(synthesisFrequency.begin(), soundingCount, 0.0);
        for (int k = 0; k < bins; ++k)
        {
            const int m = landsOn[size_t(k)];
            if (m < 0)
                continue;
            synthesisMagnitude[size_t(m)] += analysisMagnitude[size_t(k)];
            synthesisFrequency[size_t(m)] = analysisFrequency[size_t(k)] * pitchRatio;
        }
    }

    // Sets the packing for a ratio. The sines and cosines of the phases go through the vector math four at a time
    // as far as whole groups of four go: so that every bin gets them from the same code as with all bins in
    // place, the bins below the last are padded with silent ones to a multiple of four and the last bin, if
    // heard, comes after them on its own. Phases of bins heard before carry over; new ones start at zero.
    void soundingBinsFor(double ratio)
    {
        std::array<bool, bins> heard{};
        for (int k = 0; k < bins; ++k)
        {
            const double target = k * ratio;
            if (target >= 0.0 && target < bins)
                heard[size_t(target)] = true;
        }
        std::array<double, bins> previousPhase{};
        for (int m = 0; m < soundingCount; ++m)
            previousPhase[size_t(soundingBin[size_t(m)])] = sumPhase[size_t(m)];

        int count = 0;
        for (int j = 0; j < bins - 1; ++j)
            if (heard[size_t(j)])
                soundingBin[size_t(count++)] = j;
        for (int j = count == 0 ? 0 : soundingBin[size_t(count - 1)] + 1; count % 4 != 0 && j < bins - 1; ++j)
            if (!heard[size_t(j)])
                soundingBin[size_t(count++)] = j;
        if (heard[size_t(bins - 1)])
            soundingBin[size_t(count++)] = bins - 1;
        soundingCount = count;

        std::array<int, bins> packedIndex;
        packedIndex.fill(-1);
        for (int m = 0; m < count; ++m)
        {
            const int j = soundingBin[size_t(m)];
            packedIndex[size_t(j)] = m;
            soundingBinValue[size_t(m)] = double(j);
            sumPhase[size_t(m)] = previousPhase[size_t(j)];
        }
        for (int k = 0; k < bins; ++k)
        {
            const double target = k * ratio;
            landsOn[size_t(k)] = target >= 0.0 && target < bins ? packedIndex[size_t(target)] : -1;
        }
        soundingRatio = ratio;
    }

    void synthesise(double* re, double* im)
    {
        if (VectorMath::hasAvx2)
            synthesiseAvx2();
        else
            synthesisePortable();
        sinesAndCosines(sumPhase.data(), synthesisSine.data(), synthesisCosine.data(), soundingCount);
        std::fill_n(re, bins, 0.0);
        std::fill_n(im, bins, 0.0);
        for (int m = 0; m < soundingCount; ++m)
        {
            const auto i = size_t(m);
            const auto k = size_t(soundingBin[i]);
            re[k] = synthesisCosine[i] * synthesisMagnitude[i];
            im[k] = synthesisSine[i] * synthesisMagnitude[i];
        }
    }

    AUDIODEV_FFT_STEP void synthesisePhases()
    {
        const double* __restrict frequencies = synthesisFrequency.data();
        const double* __restrict bin = soundingBinValue.data();
        double* __restrict steps = phaseStep.data();
        for (int m = 0; m < soundingCount; ++m)
        {
            const double deviation = (frequencies[m] - bin[m] * binFrequency) / binFrequency;
            steps[m] = 2.0 * pi * deviation / Overlap + bin[m] * expectedPhaseStep;
        }
        accumulatePhases();
    }

    AUDIODEV_FFT_STEP void accumulatePhases()
    {
        double* __restrict phases = sumPhase.data();
        const double* __restrict steps = phaseStep.data();
        for (int m = 0; m < soundingCount; ++m)
        {
            const double sum = phases[m] + steps[m];
            // One bad input sample must not silence or poison this bin for good. (Written as a comparison, which
            // is false for NaN and infinities, so that it goes through vector instructions.)
            phases[m] = std::abs(sum) <= std::numeric_limits<double>::max() ? sum : 0.0;
        }
    }

    std::array<double, bins> analysisPhase{};
    std::array<double, bins> analysisMagnitude{};
    std::array<double, bins> analysisFrequency{};
    const PitchShifterGenericMono* analysisSource = nullptr;

    // The synthesis, packed (see shift()): the ratio the packing is for, the bins in it, each analysis bin's
    // place in it (-1: lands nowhere) and, per place, the bin's number as a double, its magnitude and frequency,
    // its output phase (growing without bound; the precision lost stays far below audibility), how far that
    // moved in the last frame, and the sines and cosines of the phases.
    double soundingRatio = std::numeric_limits<double>::quiet_NaN();
    int soundingCount = 0;
    std::array<int, bins> soundingBin{};
    std::array<int, bins> landsOn{};
    std::array<double, bins> soundingBinValue{};
    std::array<double, bins> synthesisMagnitude{};
    std::array<double, bins> synthesisFrequency{};
    std::array<double, bins> sumPhase{};
    std::array<double, bins> phaseStep{};
    std::array<double, bins> synthesisSine{};
    std::array<double, bins> synthesisCosine{};
};
} // namespace AudioDev::Vocoder
