#pragma once

#include "AudioDev/FFT.h"

#include <array>
#include <cmath>

namespace AudioDev::Vocoder
{
// Sample-by-sample short-time framing: Overlap frames of FrameSize samples, each starting FrameSize / Overlap
// samples after the previous one. Whenever a frame is full it is handed to doEffect, which turns it in place
// into output samples; the output is the mean of the frames and lags the input by FrameSize samples.
// Audio thread; the frames are members, so nothing allocates after construction.
template <int FrameSize, int Overlap> class OverlapAddMono
{
public:
    static_assert(FrameSize > 0 && Overlap > 0 && FrameSize % Overlap == 0, "frames must split into whole hops");
    static constexpr int hop = FrameSize / Overlap;

    virtual ~OverlapAddMono() = default;

    // Turns one full frame of input into one frame of output, in place.
    virtual void doEffect(double* frame) = 0;

    void process(double& x)
    {
        if (position % hop == 0)
            doEffect(frames[size_t(position / hop)].data());

        double sum = 0.0;
        for (int k = 0; k < Overlap; ++k)
        {
            int framePosition = position - hop * k;
            if (framePosition < 0)
                framePosition += FrameSize;
            double& slot = frames[size_t(k)][size_t(framePosition)];
            sum += slot; // the processed sample leaves before the new input takes its place
            slot = x;
        }
        x = sum * (1.0 / Overlap);

        if (++position >= FrameSize)
            position = 0;
    }

    int position = 0;
    std::array<std::array<double, FrameSize>, Overlap> frames{};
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
        const auto& window = windows[size_t(windowType)];
        for (size_t n = 0; n < size_t(FrameSize); ++n)
            frame[n] *= window[n];
        fft.process(frame, imag.data(), fft.forward);
        doEffect(frame, imag.data());
        resynthesise(frame);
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
        if (analysisSource == nullptr)
        {
            PhaseVocoderMono<FrameSize, Overlap>::doEffect(frame);
            return;
        }
        lastPhase = analysisSource->lastPhase;
        analysisMagnitude = analysisSource->analysisMagnitude;
        analysisFrequency = analysisSource->analysisFrequency;
        shift();
        synthesise(frame, this->imag.data());
        this->resynthesise(frame);
    }

    void doEffect(double* re, double* im) override
    {
        analyse(re, im);
        shift();
        synthesise(re, im);
    }

    double pitchRatio = 1.0;
    double binFrequency = 44100.0 / FrameSize;
    std::array<double, bins> lastPhase{};
    std::array<double, bins> sumPhase{}; // grows without bound; the precision lost stays far below audibility
    double pi = 3.14159265359;
    double expectedPhaseStep = 2.0 * pi / Overlap; // phase a bin-centred sinusoid advances in one hop, per bin

private:
    void analyse(const double* re, const double* im)
    {
        for (int k = 0; k < bins; ++k)
        {
            const auto i = size_t(k);
            const double phase = std::atan2(im[i], re[i]);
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
            sumPhase[i] += 2.0 * pi * deviation / Overlap + k * expectedPhaseStep;
            // One bad input sample must not silence or poison this bin for good.
            if (!std::isfinite(sumPhase[i]))
                sumPhase[i] = 0.0;
            re[i] = synthesisMagnitude[i] * std::cos(sumPhase[i]);
            im[i] = synthesisMagnitude[i] * std::sin(sumPhase[i]);
        }
    }

    std::array<double, bins> analysisMagnitude{};
    std::array<double, bins> analysisFrequency{};
    std::array<double, bins> synthesisMagnitude{};
    std::array<double, bins> synthesisFrequency{};
    const PitchShifterGenericMono* analysisSource = nullptr;
};
} // namespace AudioDev::Vocoder
