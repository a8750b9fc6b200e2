#pragma once

#include <JuceHeader.h>

#include "AudioDev/Compression.h"
#include "AudioDev/Delay.h"
#include "AudioDev/FFT.h"
#include "AudioDev/FilterIIR.h"
#include "AudioDev/Modulation.h"
#include "AudioDev/ReverbRoom.h"
#include "AudioDev/Smoothing.h"
#include "AudioDev/Vocoder.h"
#include "SpectrumDataSource.h"

#include <array>
#include <atomic>
#include <cstdint>

// A high- or low-pass filter for both channels: one coefficient set, copied into both channel filters so they
// always agree. Audio thread, but for prepare().
class StereoBiquad
{
public:
    using Type = AudioDev::FilterIIR::BiquadRBJ::Type;

    StereoBiquad(Type filterType, double hertz) : type(filterType), frequency(hertz) { updateCoefficients(); }

    // Takes the rate and forgets what both channels remember.
    void prepare(double fs)
    {
        sampleRate = fs;
        reset();
        updateCoefficients();
    }

    // Moves the cutoff; the filter states are left alone, so a gliding cutoff does not click.
    void setFrequency(double hertz)
    {
        frequency = hertz;
        updateCoefficients();
    }

    void reset()
    {
        left.reset();
        right.reset();
    }

    // Whether every input and output both channels remember is within `negligible` of zero.
    bool holdsAtMost(double negligible) const { return left.holdsAtMost(negligible) && right.holdsAtMost(negligible); }

    void process(double& l, double& r)
    {
        left.process(l);
        right.process(r);
    }

private:
    void updateCoefficients()
    {
        left.coefficients.calcCoeffs(type, frequency, q, gainDb, sampleRate);
        right.coefficients = left.coefficients;
    }

    AudioDev::FilterIIR::BiquadChannel left;
    AudioDev::FilterIIR::BiquadChannel right;
    Type type;
    double frequency;
    double sampleRate = 44100.0;
    double q = 0.5;
    double gainDb = 0.0;
};

// Magnitude spectrum of one signal for the spectrum view: every 1024 samples one unwindowed 1024-point
// transform, smoothed per bin with a one-pole of 1000 ms and published for the message thread.
// push() runs on the audio thread and allocates nothing; readers on other threads see each bin atomically
// (a frame being copied may show a mixture of two consecutive frames, which the view does not mind).
struct SpectrumAnalyser
{
    static constexpr int kSize = 1024;

    std::atomic<double> sampleRate{44100.0};
    std::array<double, kSize> samples{};
    std::array<double, kSize> imag{};
    std::array<std::atomic<double>, kSize> published{};
    int index = 0;
    AudioDev::FFT::FFTReal<kSize, true> fft;
    std::array<double, kSize> smoothed{};
    double smoothingRate = 44100.0;
    double smoothingTimeMs = 1000.0;
    double analyserCoefficient = 1.0;
    double logEpsilon = AudioDev::Smoothing::kLogEpsilon;
    double floorDb = -96.0;
    double floorLinear = 1.584893192461114e-05; // 10^(-96/20)

    void prepare(double fs);
    void push(double value);
    // The same as `count` calls of push(0.0).
    void pushSilence(int count);
    float magnitudeInDecibel(int bin) const;

private:
    void analyseFrame();

    // Whether the frame being collected has a sample that is not zero; a frame of zeros has a zero spectrum and
    // needs no transform.
    bool frameHasSound = false;
};

// The audio engine: owns every DSP module of the plug-in, their targets and smoothers, the impulse-response
// generator with its worker thread, and the two spectrum analysers.
// Threads: construction, destruction and prepare() on the host's preparing thread; processBlock() and the
// setters on the audio thread (the setters are reached through the parameter mapping at the top of a block);
// the DataSource functions on the message thread.
class Brimvale : public SpectrumDataSource
{
public:
    // The delay the plug-in reports: the wet path's alignment and then the convolver's partition, which the dry
    // path waits for.
    static constexpr int kLatencySamples = 4096;
    static constexpr int kPartitionLength = 2048;
    static constexpr int kWetAlignSamples = 2048;
    static constexpr int kDryAlignSamples = kLatencySamples;
    static_assert(kWetAlignSamples + kPartitionLength == kLatencySamples,
                  "the wet path must be as long as the latency the dry path is delayed by");
    // The longest tail and pre-delay the parameters reach; the generator and the delay lines hold them.
    static constexpr int kLongestTailMs = 5000;
    static constexpr int kLongestPreDelayMs = 1000;
    // A caller that waits for a new impulse response (waitUntilIdle()) waits this long at most; a pass takes
    // well under a second even at 192 kHz, so only a worker that cannot run reaches it.
    static constexpr int kOfflineRegenerationTimeoutMs = 10000;

    Brimvale();
    ~Brimvale() override;

    int getFFTSize(int channel) override;
    int getSamplerate(int channel) override;
    float getMagnitudeInDecibel(int bin, int channel) override;

    // Sizes everything that depends on the rate (allocates) and loads the impulse response for the settings the
    // generator has, before it returns.
    void prepare(double sampleRate);

    // Builds the impulse response for settings that reached the generator since (a restored state, the values
    // delivered at the end of preparing), before it returns, so that the next block plays it from its first
    // sample. From any thread but the audio thread.
    void loadPendingResponse() { reverbRoom.loadPendingNow(); }

    // Puts every smoothed setting (gains, mix, width, pre-delay, cutoffs, detune depth, the ducker's ratio,
    // threshold and amount) on its target at once, settled, so that the next sample sounds as if the targets had
    // always been there. For the start of playback and a restored state; changes while playing glide instead.
    void jumpToTargets();

    // Runs channels 0 (and 1 when numChannels is 2) of the buffer through the chain in place. In real time a
    // regeneration of the impulse response runs beside the audio, which plays the old response until the new one
    // is published and then crosses to it; an offline block builds the new response itself before it plays, so
    // that two bounces of one project are identical.
    void processBlock(juce::AudioBuffer<float>& buffer, int numChannels, bool nonRealtime);

    // The same chain on double-precision samples (right == nullptr for mono), e.g. for a renderer or a test that
    // wants the engine's output before it is rounded to float.
    void processBlock(double* left, double* right, int numSamples, bool nonRealtime);

    // The host's bypass: the input comes out unchanged but still delayed by the plug-in's latency, so switching
    // bypass never shifts the audio in time. The chain itself is frozen meanwhile.
    void processBypassed(juce::AudioBuffer<float>& buffer, int numChannels);

    // Whether the last block was silence that found everything already decayed, and so was played without running
    // the chain: its output is the chain's (zeros) to well within 1e-12, the state moved on as the chain would
    // have moved it, and the next sample that is not zero goes through the chain in full.
    bool isIdle() const { return idle; }

    // The parameter mapping's way in, on the audio thread at the top of a block (or at the end of prepare). Each
    // stores a target or a switch that the chain takes up from its next sample on. Amounts are fractions (1 is
    // 100 %), times milliseconds.
    void setMix(double amount) { mixTarget = amount; }
    void setPreDelay(double ms) { preDelayTarget = ms; }
    void setWidth(double amount) { widthTarget = amount; }
    void setInput(double dB);
    void setOutput(double dB);
    void setHighPass(double hertz) { hpfTarget = hertz; }
    void setLowPass(double hertz) { lpfTarget = hertz; }
    // An effect whose amount is exactly 0 is skipped altogether, whatever its switch says.
    void setShimmer(double amount);
    void setShimmerLow(double level) { shimmerLow = level; }        // the octave-down voice, 0 to 2
    void setShimmerHigh(double level) { shimmerHigh = level; }      // the octave-up voice, 0 to 2
    void setShimmerSource(double amount) { sourceAmount = amount; } // the unshifted signal inside the shimmer stage
    void setShimmerOn(bool on) { shimmerOn = on; }
    void setDetune(double depth); // the depth both modulators are scaled by
    // The Detune knob at 100 % scales the modulators to this fraction of their full depth: 1 / kDetuneDepthDivisor.
    static constexpr double kDetuneDepthDivisor = 6.0;
    void setDetuneWow(double amount) { wow.setAmount(amount); }
    void setDetuneShake(double amount) { flutter.setAmount(amount); }
    void setDetuneSpeed(double speed);
    void setDetuneOn(bool on) { detuneOn = on; }
    void setDucker(double amount);
    void setDuckerThreshold(double dB) { ducker.setThreshold(dB); }
    void setDuckerRatio(double ratio) { ducker.setRatio(ratio); }
    void setDuckerAttack(double ms) { ducker.setAttackMs(ms); }
    void setDuckerHold(double ms) { ducker.setHoldMs(ms); }
    void setDuckerRelease(double ms) { ducker.setReleaseMs(ms); }
    void setDuckerOn(bool on) { duckerOn = on; }
    // The impulse response's settings go to the generator, which builds a new response on its worker thread.
    void setTail(double ms) { reverbRoom.setTail(ms); }
    void setReverbNoiseSeedValue(int seed) { reverbRoom.setSeed(seed); }
    void setCurve(int curve) { reverbRoom.setCurve(curve); }
    void setNoiseTypeChoice(int choice) { reverbRoom.setType(choice); }
    void setSplit(bool split) { reverbRoom.setSplit(split); }
    void setFlip(bool flip) { reverbRoom.setFlip(flip); }

    // The targets and switches the setters above last stored, for callers that check or show them.
    struct Targets
    {
        double mix, preDelayMs, width, inputGain, outputGainWet, outputGainDry, highPassHz, lowPassHz;
        double shimmerAmount, shimmerLow, shimmerHigh, sourceAmount;
        bool shimmerOn, detuneOn, duckerOn;
        // The effect's amount is exactly 0, so its stage is skipped.
        bool shimmerZero, detuneZero, duckerZero;
    };
    Targets getTargets() const;

    // Read-only views of the modules that keep their own settings.
    const AudioDev::Modulation::Wow& getWow() const { return wow; }
    const AudioDev::Modulation::Flutter& getFlutter() const { return flutter; }
    const AudioDev::Compression::DuckerStereo& getDucker() const { return ducker; }

    // The impulse-response generator: its state, and waiting for it (offline rendering, tests).
    using Reverb = AudioDev::ReverbRoom<kLongestTailMs, kPartitionLength>;
    Reverb& getReverbRoom() { return reverbRoom; }
    const Reverb& getReverbRoom() const { return reverbRoom; }

    using Smoother = AudioDev::Smoothing::SmootherGeneric<double>;
    using PitchShifter = AudioDev::Vocoder::PitchShifterGenericMono<2048, 4>;

private:
    double mixTarget = 0.0;
    double preDelayTarget = 0.0;
    double widthTarget = 0.0;
    double hpfTarget = 20.0;
    double lpfTarget = 20000.0;
    double shimmerAmount = 0.0;
    double shimmerLow = 0.0;
    double shimmerHigh = 0.0;
    double sourceAmount = 1.0;
    bool shimmerOn = true;
    bool detuneOn = true;
    bool duckerOn = true;
    bool shimmerZero = true;
    bool detuneZero = true;
    bool duckerZero = true;

    Smoother mixSmoother{20.0, 0.0};
    Smoother preDelaySmoother{50.0, 0.0};
    Smoother widthSmoother{20.0, 0.0};
    Smoother hpfSmoother{20.0, 0.0};
    Smoother lpfSmoother{20.0, 0.0};

    Reverb reverbRoom;

    AudioDev::Delay::DelayInSamplesStaticStereo<kDryAlignSamples> dryAlign;
    // The ungained input of the last kLatencySamples samples, kept in step in every block so bypass starts seamlessly.
    AudioDev::Delay::DelayInSamplesStaticStereo<kDryAlignSamples> bypassAlign;
    AudioDev::Delay::DelayInSamplesStaticStereo<kWetAlignSamples> wetAlign;
    // One millisecond beyond the longest pre-delay holds the older sample the interpolation reads at it, at any
    // rate from 1 kHz up.
    static constexpr int kPreDelayLineMs = kLongestPreDelayMs + 1;
    static_assert(kPreDelayLineMs > kLongestPreDelayMs, "the pre-delay line must hold the longest pre-delay");
    AudioDev::Delay::Delay<kPreDelayLineMs> preDelayL;
    AudioDev::Delay::Delay<kPreDelayLineMs> preDelayR;
    StereoBiquad hpf{AudioDev::FilterIIR::BiquadRBJ::highPass, 20.0};
    StereoBiquad lpf{AudioDev::FilterIIR::BiquadRBJ::lowPass, 20000.0};

    double inputGainTarget = 1.0;
    Smoother inputGainSmoother{20.0, 1.0};
    double outputGainTargetWet = 1.0;
    Smoother outputGainSmootherWet{20.0, 1.0};
    double outputGainTargetDry = 1.0;
    Smoother outputGainSmootherDry{20.0, 1.0};

    PitchShifter shimmerDownL;
    PitchShifter shimmerDownR;
    PitchShifter shimmerUpL;
    PitchShifter shimmerUpR;

    AudioDev::Compression::DuckerStereo ducker;
    AudioDev::Modulation::Wow wow;
    AudioDev::Modulation::Flutter flutter;

    SpectrumAnalyser dryAnalyser;
    SpectrumAnalyser wetAnalyser;

    // The Shimmer shifters do not run a frame on the sample it falls due: its work goes in stages over the
    // following samples (kShimmerStageSpacing apart), and the part of its output that fell due meanwhile is added
    // afterwards to the convolver input those samples went to. The shimmer reaches the output only through the
    // convolvers, which accept such late input for Convolver::lateInputWindow samples, so the sound is the same
    // as with the whole frame done at once.
    struct ShimmerStage
    {
        PitchShifter* shifter;
        int stage;
    };
    static constexpr int kShimmerStageSpacing = 32;
    // Per channel four stages for the down shifter, three for the up shifter (it has no analysis of its own).
    static constexpr int kShimmerStageCount = 2 * (2 * PitchShifter::effectStages - 1);
    static constexpr int kShimmerHop = PitchShifter::hop;
    // For every shifter call since the frame fell due: the convolver input index its sample went to (-1: the
    // reverb was silent in that block and dropped it) and the gains the down and up shifters' outputs were mixed
    // with.
    struct ShimmerCall
    {
        std::int64_t convolverIndex = -1;
        double downGain = 0.0;
        double upGain = 0.0;
    };

    // Samples the chain takes at a time (processSamples()).
    static constexpr int kChunk = 64;
    static_assert(kChunk <= AudioDev::Modulation::Wow::maxBlock && kChunk <= AudioDev::Modulation::Flutter::maxBlock &&
                      kChunk <= AudioDev::Compression::DuckerStereo::maxBlock,
                  "the chunk must fit the modules' blocks");
    struct Chunk
    {
        std::array<double, kChunk> dryL, dryR, wetL, wetR, duckerGain;
    };

    template <typename Sample> void processSamples(Sample* left, Sample* right, int numSamples, bool nonRealtime);
    // Samples at the end of the block that read as silence (zero, or not finite).
    template <typename Sample> static int countTrailingSilence(const Sample* left, const Sample* right, int numSamples);
    bool hasDecayed(Reverb::BlockAccess& reverb, bool shimmerActive, bool detuneActive) const;
    void skipSilence(int numSamples, Reverb::BlockAccess& reverb, bool shimmerActive, bool detuneActive,
                     bool duckerActive);
    void finishSilentShimmerWork();
    void advanceShimmerWork(Reverb::BlockAccess& reverb);
    void finishShimmerWork();
    void addLateShimmer(PitchShifter& shifter, int due, Reverb::BlockAccess& reverb);
    const SpectrumAnalyser& analyserFor(int channel) const { return channel == 0 ? dryAnalyser : wetAnalyser; }

    void shimmer(double preL, double preR, double& wetL, double& wetR, std::int64_t convolverIndex);
    static void filter(StereoBiquad& biquad, Smoother& smoother, double target, double& wetL, double& wetR);

    std::array<ShimmerStage, kShimmerStageCount> shimmerStages{};
    // The frame is done before the next one falls due, and its overdue part is still taken by the convolvers.
    static_assert(kShimmerStageSpacing * kShimmerStageCount < kShimmerHop, "a frame's stages must end within its hop");
    static_assert(kShimmerStageSpacing * kShimmerStageCount <= Reverb::ConvolverType::lateInputWindow,
                  "the overdue part must reach the convolvers in time");
    int shimmerWorkSamples = -1; // samples since the frame in progress fell due, -1 when none is
    std::array<ShimmerCall, kShimmerHop> shimmerCalls{};

    // Silence, counted in samples up to the start of the next block (saturating): of the input, of the shifters'
    // input while they run, and of the detune stages' input while they run.
    static constexpr int kLongSilence = 1 << 30;
    int silentInput = 0;
    int silentShimmerInput = 0;
    int silentDetuneInput = 0;
    // Once the shifters have had zeros for this long, every frame and every frame's analysis is of zeros: a
    // frame's length to clear the input, and four frames, each analysed against a frame of zeros before it, plus
    // the hop in which the last one is worked on.
    static constexpr int kShimmerSilenceToSteady = PitchShifter::frameSize + 5 * kShimmerHop;
    bool idle = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(Brimvale)
};
