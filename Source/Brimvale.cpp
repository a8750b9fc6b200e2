#include "Brimvale.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <type_traits>
#include <tuple>
#include <utility>

//==============================================================================
void SpectrumAnalyser::prepare(double fs)
{
    sampleRate.store(fs, std::memory_order_relaxed);
    smoothingRate = fs / kSize;
    analyserCoefficient = AudioDev::Smoothing::onePoleCoefficient(smoothingTimeMs, smoothingRate, logEpsilon);
}

void SpectrumAnalyser::push(double value)
{
    samples[size_t(index)] = value;
    frameHasSound = frameHasSound || value != 0.0;
    if (++index < kSize)
        return;
    index = 0;
    analyseFrame();
}

void SpectrumAnalyser::pushSilence(int count)
{
    // The rest of the frame is zero already: every frame leaves the buffer cleared.
    while (count > 0)
    {
        const int taken = std::min(count, kSize - index);
        count -= taken;
        index += taken;
        if (index < kSize)
            return;
        index = 0;
        analyseFrame();
    }
}

void SpectrumAnalyser::analyseFrame()
{
    if (frameHasSound)
    {
        fft.process(samples.data(), imag.data(), 0);
        for (size_t k = 0; k < size_t(kSize); ++k)
        {
            const double magnitude = std::sqrt(samples[k] * samples[k] + imag[k] * imag[k]);
            samples[k] = imag[k] = 0.0;
            smoothed[k] += (magnitude - smoothed[k]) * analyserCoefficient;
        }
    }
    else
    {
        // What the transform of zeros gives, without it.
        for (size_t k = 0; k < size_t(kSize); ++k)
            smoothed[k] += (0.0 - smoothed[k]) * analyserCoefficient;
    }
    frameHasSound = false;
    for (size_t k = 0; k < size_t(kSize); ++k)
        published[k].store(smoothed[k], std::memory_order_relaxed);
}

float SpectrumAnalyser::magnitudeInDecibel(int bin) const
{
    // The view asks for bins it computed from the rate; a bin outside the table is read at the nearest end
    // rather than outside the array.
    const double value = published[size_t(juce::jlimit(0, kSize - 1, bin))].load(std::memory_order_relaxed);
    if (value < floorLinear)
        return float(floorDb);
    return float(20.0 * std::log10(std::abs(value)));
}

//==============================================================================
Brimvale::Brimvale()
{
    shimmerDownL.setPitchRatio(0.5);
    shimmerDownR.setPitchRatio(0.5);
    shimmerUpL.setPitchRatio(2.0);
    shimmerUpR.setPitchRatio(2.0);
    // Each up shifter is fed the same samples as the down shifter of its channel, right after it (shimmer()).
    shimmerUpL.shareAnalysisOf(&shimmerDownL);
    shimmerUpR.shareAnalysisOf(&shimmerDownR);

    // A frame's work in the order it can run: each up shifter takes its channel's down analysis (stage 1) and
    // has no transform of its own (stage 0).
    size_t next = 0;
    for (auto pair : {std::pair{&shimmerDownL, &shimmerUpL}, std::pair{&shimmerDownR, &shimmerUpR}})
    {
        for (int stage = 0; stage < PitchShifter::effectStages; ++stage)
            shimmerStages[next++] = {pair.first, stage};
        for (int stage = 1; stage < PitchShifter::effectStages; ++stage)
            shimmerStages[next++] = {pair.second, stage};
    }
    jassert(next == shimmerStages.size());
}

// The generator, declared before every other module, is destroyed last: its destructor stops the worker.
Brimvale::~Brimvale() = default;

int Brimvale::getFFTSize(int)
{
    return SpectrumAnalyser::kSize;
}

int Brimvale::getSamplerate(int channel)
{
    return int(analyserFor(channel).sampleRate.load(std::memory_order_relaxed));
}

float Brimvale::getMagnitudeInDecibel(int bin, int channel)
{
    return analyserFor(channel).magnitudeInDecibel(bin);
}

void Brimvale::prepare(double fs)
{
    finishShimmerWork();
    for (auto* smoother : {&mixSmoother, &preDelaySmoother, &widthSmoother, &hpfSmoother, &lpfSmoother})
        smoother->init(fs);

    reverbRoom.init(fs);

    preDelayL.init(fs);
    preDelayR.init(fs);

    hpf.prepare(fs);
    lpf.prepare(fs);

    for (auto* smoother : {&inputGainSmoother, &outputGainSmootherWet, &outputGainSmootherDry})
        smoother->init(fs);

    for (auto* shifter : {&shimmerDownL, &shimmerDownR, &shimmerUpL, &shimmerUpR})
        shifter->init(fs);

    wow.init(fs);
    flutter.init(fs);
    ducker.init(fs);

    dryAnalyser.prepare(fs);
    wetAnalyser.prepare(fs);
}

void Brimvale::jumpToTargets()
{
    mixSmoother.jumpTo(mixTarget);
    preDelaySmoother.jumpTo(preDelayTarget);
    widthSmoother.jumpTo(widthTarget);
    inputGainSmoother.jumpTo(inputGainTarget);
    outputGainSmootherWet.jumpTo(outputGainTargetWet);
    outputGainSmootherDry.jumpTo(outputGainTargetDry);
    // A settled smoother no longer moves, so each filter is given its coefficients for the target here.
    const auto jumpFilter = [](StereoBiquad& biquad, Smoother& smoother, double target)
    {
        smoother.jumpTo(target);
        biquad.setFrequency(target);
    };
    jumpFilter(hpf, hpfSmoother, hpfTarget);
    jumpFilter(lpf, lpfSmoother, lpfTarget);
    wow.jumpToTarget();
    flutter.jumpToTarget();
    ducker.jumpToTargets();
}

void Brimvale::setInput(double dB)
{
    inputGainTarget = std::pow(10.0, dB / 20.0);
}

void Brimvale::setOutput(double dB)
{
    outputGainTargetWet = outputGainTargetDry = std::pow(10.0, dB / 20.0);
}

void Brimvale::setShimmer(double amount)
{
    shimmerZero = amount == 0.0;
    shimmerAmount = amount;
}

void Brimvale::setDetune(double depth)
{
    detuneZero = depth == 0.0;
    wow.setDetuneAmount(depth);
    flutter.setDetuneAmount(depth);
}

void Brimvale::setDetuneSpeed(double speed)
{
    wow.setSpeed(speed);
    flutter.setSpeed(speed);
}

void Brimvale::setDucker(double amount)
{
    duckerZero = amount == 0.0;
    ducker.setAmount(amount);
}

Brimvale::Targets Brimvale::getTargets() const
{
    Targets targets{};
    targets.mix = mixTarget;
    targets.preDelayMs = preDelayTarget;
    targets.width = widthTarget;
    targets.inputGain = inputGainTarget;
    targets.outputGainWet = outputGainTargetWet;
    targets.outputGainDry = outputGainTargetDry;
    targets.highPassHz = hpfTarget;
    targets.lowPassHz = lpfTarget;
    targets.shimmerAmount = shimmerAmount;
    targets.shimmerLow = shimmerLow;
    targets.shimmerHigh = shimmerHigh;
    targets.sourceAmount = sourceAmount;
    targets.shimmerOn = shimmerOn;
    targets.detuneOn = detuneOn;
    targets.duckerOn = duckerOn;
    targets.shimmerZero = shimmerZero;
    targets.detuneZero = detuneZero;
    targets.duckerZero = duckerZero;
    return targets;
}

//==============================================================================
void Brimvale::shimmer(double preL, double preR, double& wetL, double& wetR, std::int64_t convolverIndex)
{
    double downL = preL, downR = preR, upL = preL, upR = preR;
    shimmerDownL.processDeferred(downL);
    shimmerDownR.processDeferred(downR);
    shimmerUpL.processDeferred(upL);
    shimmerUpR.processDeferred(upR);

    const double downGain = shimmerLow * shimmerAmount;
    const double upGain = shimmerHigh * shimmerAmount;
    wetL = wetL * sourceAmount + downL * downGain + upL * upGain;
    wetR = wetR * sourceAmount + downR * downGain + upR * upGain;

    // The last shifter of the schedule is deferred for as long as any of them is.
    if (!shimmerUpR.hasDeferredFrame())
        return;
    const int call = shimmerUpR.deferredFrameCalls() - 1;
    if (call == 0)
        shimmerWorkSamples = 0;
    shimmerCalls[size_t(call)] = {convolverIndex, downGain, upGain};
}

void Brimvale::advanceShimmerWork(Reverb::BlockAccess& reverb)
{
    if (shimmerWorkSamples < 0 || ++shimmerWorkSamples % kShimmerStageSpacing != 0)
        return;
    const int index = shimmerWorkSamples / kShimmerStageSpacing - 1;
    const auto [shifter, stage] = shimmerStages[size_t(index)];
    shifter->doEffectStage(stage, shifter->deferredFrameData());
    if (stage == PitchShifter::effectStages - 1)
        addLateShimmer(*shifter, shifter->completeDeferredFrame(), reverb);
    if (index + 1 == int(shimmerStages.size()))
        shimmerWorkSamples = -1;
}

void Brimvale::finishShimmerWork()
{
    // Preparing runs while no audio flows and the reverb reloads for the new rate; the frame is finished and its
    // overdue part dropped.
    if (shimmerWorkSamples < 0)
        return;
    for (size_t index = size_t(shimmerWorkSamples / kShimmerStageSpacing); index < shimmerStages.size(); ++index)
    {
        const auto [shifter, stage] = shimmerStages[index];
        shifter->doEffectStage(stage, shifter->deferredFrameData());
        if (stage == PitchShifter::effectStages - 1)
            shifter->completeDeferredFrame();
    }
    shimmerWorkSamples = -1;
}

void Brimvale::finishSilentShimmerWork()
{
    // The frame in progress is of zeros, with frames of zeros before it: what is left of its work only moves the
    // output phases (PitchShifterGenericMono::advancePhasesAsSilentFrame()), and its output, due or not, is zeros.
    for (size_t index = size_t(shimmerWorkSamples / kShimmerStageSpacing); index < shimmerStages.size(); ++index)
    {
        const auto [shifter, stage] = shimmerStages[index];
        if (stage == 2)
            shifter->advancePhasesAsSilentFrame();
        if (stage == PitchShifter::effectStages - 1)
            shifter->completeDeferredFrame();
    }
    shimmerWorkSamples = -1;
}

void Brimvale::addLateShimmer(PitchShifter& shifter, int due, Reverb::BlockAccess& reverb)
{
    // In a block whose reverb is silent the convolvers are being loaded outright; this part then goes missing from
    // the few samples of the old response still to play, and is dropped.
    if (!reverb.hasResponse())
        return;
    const bool down = &shifter == &shimmerDownL || &shifter == &shimmerDownR;
    const int channel = &shifter == &shimmerDownL || &shifter == &shimmerUpL ? 0 : 1;
    const double* output = shifter.deferredFrameData();
    for (int i = 0; i < due; ++i)
    {
        const auto& call = shimmerCalls[size_t(i)];
        if (call.convolverIndex >= 0)
            reverb.addLateInput(channel, call.convolverIndex,
                                output[i] * (1.0 / PitchShifter::overlap) * (down ? call.downGain : call.upGain));
    }
}

void Brimvale::filter(StereoBiquad& biquad, Smoother& smoother, double target, double& wetL, double& wetR)
{
    // Coefficients are only recomputed while the cutoff glides; the sample that snaps onto the target keeps
    // the previous set, which is already within rounding of it.
    if (smoother.step(target))
        biquad.setFrequency(smoother.current);
    biquad.process(wetL, wetR);
}

void Brimvale::processBypassed(juce::AudioBuffer<float>& buffer, int numChannels)
{
    const int numSamples = buffer.getNumSamples();
    if (numSamples == 0 || numChannels < 1 || buffer.getNumChannels() < 1)
        return;

    const bool stereo = numChannels >= 2 && buffer.getNumChannels() >= 2;
    float* left = buffer.getWritePointer(0);
    float* right = stereo ? buffer.getWritePointer(1) : nullptr;

    // The chain's own history is frozen, but the bypass line now holds this input.
    silentInput = 0;
    for (int i = 0; i < numSamples; ++i)
    {
        double l = std::isfinite(left[i]) ? double(left[i]) : 0.0;
        double r = stereo ? (std::isfinite(right[i]) ? double(right[i]) : 0.0) : l;
        bypassAlign.process(l, r);
        left[i] = float(l);
        if (stereo)
            right[i] = float(r);
    }
}

void Brimvale::processBlock(juce::AudioBuffer<float>& buffer, int numChannels, bool nonRealtime)
{
    const int numSamples = buffer.getNumSamples();
    if (numSamples == 0 || numChannels < 1 || buffer.getNumChannels() < 1)
        return;
    const bool stereo = numChannels >= 2 && buffer.getNumChannels() >= 2;
    processSamples(buffer.getWritePointer(0), stereo ? buffer.getWritePointer(1) : nullptr, numSamples, nonRealtime);
}

void Brimvale::processBlock(double* left, double* right, int numSamples, bool nonRealtime)
{
    if (numSamples > 0 && left != nullptr)
        processSamples(left, right, numSamples, nonRealtime);
}

namespace
{
// Whether a sample reads as silence: zero of either sign, or not finite. On the bits, so that a whole block of
// samples is tested in vector registers: the magnitude's bits are those of 0 or of an infinity or NaN.
template <typename Sample> bool soundsAt(const Sample* samples, int i)
{
    using Bits = std::conditional_t<sizeof(Sample) == 4, std::uint32_t, std::uint64_t>;
    constexpr Bits magnitude = ~Bits(0) >> 1;
    constexpr Bits largestFinite = std::is_same_v<Sample, float> ? Bits(0x7f7fffffu) : Bits(0x7fefffffffffffffull);
    Bits bits;
    std::memcpy(&bits, samples + i, sizeof bits);
    return Bits((bits & magnitude) - 1) < largestFinite;
}

template <typename Sample> bool anySound(const Sample* samples, int count)
{
    int sounding = 0; // counted rather than or-ed, which the compiler keeps in vector registers
    for (int i = 0; i < count; ++i)
        sounding += soundsAt(samples, i) ? 1 : 0;
    return sounding != 0;
}
} // namespace

template <typename Sample> int Brimvale::countTrailingSilence(const Sample* left, const Sample* right, int numSamples)
{
    const bool stereo = right != nullptr;
    // Music ends a block with sound; silence is scanned whole, a block at a time, before it is counted.
    if (soundsAt(left, numSamples - 1) || (stereo && soundsAt(right, numSamples - 1)))
        return 0;
    if (!anySound(left, numSamples) && (!stereo || !anySound(right, numSamples)))
        return numSamples;
    int trailing = 0;
    while (!soundsAt(left, numSamples - 1 - trailing) && (!stereo || !soundsAt(right, numSamples - 1 - trailing)))
        ++trailing;
    return trailing;
}

template <typename Sample> void Brimvale::processSamples(Sample* left, Sample* right, int numSamples, bool nonRealtime)
{
    // Offline, the changes delivered for this block are built into the response here, on this thread, before the
    // block plays (unless the last response is still being crossed to), so that a render does not depend on how
    // the threads run. In real time the worker builds them beside the audio.
    reverbRoom.setOffline(nonRealtime);
    if (nonRealtime)
        reverbRoom.loadPendingNow();
    // The response lock is tried once for the whole block (waited for offline): only preparing holds it, while it
    // loads the convolvers, and a block that finds it held has a silent reverb from its first sample to its last.
    Reverb::BlockAccess reverb(reverbRoom, nonRealtime);
    const bool stereo = right != nullptr;

    // The stage switches only change between blocks, in the parameter mapping.
    const bool shimmerActive = shimmerOn && !shimmerZero;
    const bool detuneActive = detuneOn && !detuneZero;
    const bool duckerActive = duckerOn && !duckerZero;

    // A NaN or infinite sample from the host would stay in the filters, delay lines and convolvers for good (NaN
    // or silence from then on); it reads as silence instead. So does -0, which the shifters' analysis would
    // otherwise tell from 0: silence is always the same silence.
    const auto read = [](Sample x) { return std::isfinite(x) ? double(x) + 0.0 : 0.0; };
    const int trailingSilence = countTrailingSilence(left, right, numSamples);
    idle = trailingSilence == numSamples && hasDecayed(reverb, shimmerActive, detuneActive);
    if (idle)
    {
        skipSilence(numSamples, reverb, shimmerActive, detuneActive, duckerActive);
        std::fill_n(left, numSamples, Sample(0));
        if (stereo)
            std::fill_n(right, numSamples, Sample(0));
        return;
    }
    silentInput = trailingSilence == numSamples ? std::min(kLongSilence, silentInput + numSamples) : trailingSilence;

    // The chain runs in chunks, stage by stage where a stage is cheaper a chunk at a time (the detune's sweeps and
    // the ducker's gains go through the vector math); each module still sees its samples one by one, in order.
    for (int offset = 0; offset < numSamples; offset += kChunk)
    {
        const int count = std::min(kChunk, numSamples - offset);
        Chunk chunk;
        for (int i = 0; i < count; ++i)
        {
            double inL = read(left[offset + i]);
            double inR = stereo ? read(right[offset + i]) : inL;

            double bypassL = inL, bypassR = inR;
            bypassAlign.process(bypassL, bypassR);

            const double inputGain = inputGainSmoother.next(inputGainTarget);
            inL *= inputGain;
            inR *= inputGain;

            double dryL = inL, dryR = inR;
            dryAlign.process(dryL, dryR);

            const double preDelayMs = preDelaySmoother.next(preDelayTarget);
            preDelayL.setDelay(preDelayMs);
            preDelayR.setDelay(preDelayMs);
            double preL = inL, preR = inR;
            preDelayL.process(preL);
            preDelayR.process(preR);

            double wetL = preL, wetR = preR;
            wetAlign.process(wetL, wetR);

            // A frame in progress goes on while the shimmer is switched off: its overdue part is still owed.
            advanceShimmerWork(reverb);
            if (shimmerActive)
            {
                silentShimmerInput = preL == 0.0 && preR == 0.0 ? std::min(kLongSilence, silentShimmerInput + 1) : 0;
                shimmer(preL, preR, wetL, wetR, reverb.nextInputIndex());
            }

            reverb.process(wetL, wetR);

            const auto n = size_t(i);
            chunk.dryL[n] = dryL;
            chunk.dryR[n] = dryR;
            chunk.wetL[n] = wetL;
            chunk.wetR[n] = wetR;
        }

        if (detuneActive)
        {
            for (int i = 0; i < count; ++i)
            {
                const bool silent = chunk.wetL[size_t(i)] == 0.0 && chunk.wetR[size_t(i)] == 0.0;
                silentDetuneInput = silent ? std::min(kLongSilence, silentDetuneInput + 1) : 0;
            }
            wow.process(chunk.wetL.data(), chunk.wetR.data(), count);
            flutter.process(chunk.wetL.data(), chunk.wetR.data(), count);
        }

        if (duckerActive)
        {
            // The side-chain is the aligned dry input.
            std::array<double, kChunk> key;
            for (size_t n = 0; n < size_t(count); ++n)
                key[n] = (chunk.dryL[n] + chunk.dryR[n]) * 0.5;
            ducker.computeGains(key.data(), chunk.duckerGain.data(), count);
        }

        for (int i = 0; i < count; ++i)
        {
            const auto n = size_t(i);
            double wetL = chunk.wetL[n], wetR = chunk.wetR[n];
            const double dryL = chunk.dryL[n], dryR = chunk.dryR[n];

            filter(hpf, hpfSmoother, hpfTarget, wetL, wetR);
            filter(lpf, lpfSmoother, lpfTarget, wetL, wetR);

            const double width = widthSmoother.next(widthTarget);
            const double mid = (wetL + wetR) * 0.5;
            wetL = (1.0 - width) * mid + width * wetL;
            wetR = (1.0 - width) * mid + width * wetR;

            if (duckerActive)
                ducker.applyGain(chunk.duckerGain[n], wetL, wetR);

            const double mix = mixSmoother.next(mixTarget);
            const double gainWet = outputGainSmootherWet.next(outputGainTargetWet);
            const double gainDry = outputGainSmootherDry.next(outputGainTargetDry);
            const double wetOutL = gainWet * (mix * wetL);
            const double wetOutR = gainWet * (mix * wetR);
            const double dryOutL = gainDry * ((1.0 - mix) * dryL);
            const double dryOutR = gainDry * ((1.0 - mix) * dryR);

            wetAnalyser.push((wetOutL + wetOutR) * 0.5);
            dryAnalyser.push((dryOutL + dryOutR) * 0.5);

            left[offset + i] = Sample(dryOutL + wetOutL);
            if (stereo)
                right[offset + i] = Sample(dryOutR + wetOutR);
        }
    }
}

bool Brimvale::hasDecayed(Reverb::BlockAccess& reverb, bool shimmerActive, bool detuneActive) const
{
    // The alignment lines hold only zeros, and so do the pre-delay's outputs for this block (its delay, if it
    // glides, moves towards the target) and what the wet alignment has of them.
    const int preDelayLookBack =
        std::max(preDelayL.lookBack(preDelaySmoother.current), preDelayL.lookBack(preDelayTarget));
    if (silentInput < std::max(kDryAlignSamples, preDelayLookBack + kWetAlignSamples))
        return false;

    // A shimmer frame in progress must be one of zeros, after frames of zeros, even while the stage is off.
    if ((shimmerActive || shimmerWorkSamples >= 0) && silentShimmerInput < kShimmerSilenceToSteady)
        return false;
    if (!reverb.isDecayed())
        return false;
    if (detuneActive && silentDetuneInput < wow.silenceToClear() + flutter.silenceToClear())
        return false;

    // What is left in the filters (their input is zero by now) would never reach 1e-12 at the output, even
    // through the highest output gain; it is cleared.
    constexpr double negligible = 1e-20;
    return hpf.holdsAtMost(negligible) && lpf.holdsAtMost(negligible);
}

void Brimvale::skipSilence(int numSamples, Reverb::BlockAccess& reverb, bool shimmerActive, bool detuneActive,
                           bool duckerActive)
{
    // Everything is zero, so the smoothers' values change nothing now; they still glide as they would, and what
    // hangs on their last value (the pre-delay's read position, the filters' coefficients) is set from it.
    for (const auto& [smoother, target] : {std::pair{&inputGainSmoother, inputGainTarget},
                                           {&mixSmoother, mixTarget},
                                           {&widthSmoother, widthTarget},
                                           {&outputGainSmootherWet, outputGainTargetWet},
                                           {&outputGainSmootherDry, outputGainTargetDry}})
        smoother->skip(target, numSamples);
    for (auto [biquad, smoother, target] :
         {std::tuple{&hpf, &hpfSmoother, hpfTarget}, std::tuple{&lpf, &lpfSmoother, lpfTarget}})
    {
        // The coefficients follow every step that moves the cutoff (filter()), so they are those of the last one.
        std::optional<double> lastMoved;
        for (int i = 0; i < numSamples && !smoother->isSettledAt(target); ++i)
            if (smoother->step(target))
                lastMoved = smoother->current;
        if (lastMoved)
            biquad->setFrequency(*lastMoved);
        biquad->reset();
    }

    // The alignment lines hold zeros and give zeros; where they stand in their cycle makes no difference.
    preDelaySmoother.skip(preDelayTarget, numSamples);
    for (auto* line : {&preDelayL, &preDelayR})
    {
        line->skipSilence(numSamples);
        line->setDelay(preDelaySmoother.current);
    }

    if (shimmerWorkSamples >= 0)
        finishSilentShimmerWork();
    if (shimmerActive)
    {
        for (auto* shifter : {&shimmerDownL, &shimmerDownR, &shimmerUpL, &shimmerUpR})
            shifter->skipSilence(numSamples);
        silentShimmerInput = std::min(kLongSilence, silentShimmerInput + numSamples);
    }

    reverb.skipSilence(numSamples);

    if (detuneActive)
    {
        wow.skipSilence(numSamples);
        flutter.skipSilence(numSamples);
        silentDetuneInput = std::min(kLongSilence, silentDetuneInput + numSamples);
    }

    if (duckerActive)
        ducker.processSilence(numSamples);

    wetAnalyser.pushSilence(numSamples);
    dryAnalyser.pushSilence(numSamples);
    silentInput = std::min(kLongSilence, silentInput + numSamples);
}
