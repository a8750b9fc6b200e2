// The whole processor against the straightforward chain. The engine spreads the convolution over the samples of
// the following blocks, spreads each shimmer frame over the samples after it falls due (adding the overdue part to
// the convolver input late) and lets each up shifter take the analysis of its channel's down shifter; here the
// engine runs in double precision beside the chain built from the plain modules of tests/support/ReferenceDSP.h,
// over enough audio to cross many partition boundaries and shimmer frames, with the effects off and on.
#include <JuceHeader.h>
#include <gtest/gtest.h>

#include "ProcessorSupport.h"
#include "RandomSignal.h"
#include "ReferenceDSP.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <initializer_list>
#include <memory>
#include <tuple>
#include <utility>
#include <vector>

using namespace ProcessorSupport;

namespace
{
constexpr double kRate = 48000.0;
constexpr int kBlock = 64;
// 19 partition boundaries and 78 shimmer frames per channel.
constexpr int kLength = 40000;

struct Output
{
    std::vector<double> left, right;
};

std::unique_ptr<Template01AudioProcessor>
preparedProcessor(bool effectsOn, std::initializer_list<std::pair<const char*, float>> settings = {})
{
    auto processor = makeProcessor();
    set(*processor, "MIX_ID", 50.0f);
    set(*processor, "TYPE_ID", 2.0f); // white noise: every processor builds the same response from the same seed
    for (const auto& [id, value] : settings)
        set(*processor, id, value);
    if (effectsOn)
        for (const char* id : {"SHIMMER_ID", "DETUNE_ID", "DUCKER_ID"})
            set(*processor, id, 50.0f);
    processor->prepareToPlay(kRate, kBlock);
    EXPECT_TRUE(processor->waitForReverb(10000));
    return processor;
}

juce::AudioBuffer<float> programme()
{
    juce::AudioBuffer<float> buffer(2, kLength);
    for (int channel = 0; channel < 2; ++channel)
    {
        const auto noise = randomSignal(size_t(kLength), 70u + unsigned(channel));
        for (int i = 0; i < kLength; ++i)
            buffer.setSample(channel, i, 0.5f * float(noise[size_t(i)]));
    }
    return buffer;
}

// The parameters' effect on the chain, restated from their documented meaning rather than taken from the
// engine: each module is built and prepared for the rate as the engine's are, then set from the processor's values.
struct ReferenceChain
{
    using Smoother = Brimvale::Smoother;

    explicit ReferenceChain(Template01AudioProcessor& processor)
    {
        for (auto* smoother : {&mix, &preDelay, &width, &hpfSmoother, &lpfSmoother, &inputGain, &outputWet, &outputDry})
            smoother->init(kRate);
        preDelayL.init(kRate);
        preDelayR.init(kRate);
        hpf.prepare(kRate);
        lpf.prepare(kRate);
        wow.init(kRate);
        flutter.init(kRate);
        ducker.init(kRate);

        takeSettings(processor);

        // A prepared engine starts with every smoothed setting on its target.
        for (auto [smoother, target] : {std::pair{&mix, mixTarget},
                                        {&preDelay, preDelayTarget},
                                        {&width, widthTarget},
                                        {&inputGain, inputGainTarget},
                                        {&outputWet, outputGainTarget},
                                        {&outputDry, outputGainTarget},
                                        {&hpfSmoother, hpfTarget},
                                        {&lpfSmoother, lpfTarget}})
            smoother->jumpTo(target);
        hpf.setFrequency(hpfTarget);
        lpf.setFrequency(lpfTarget);
        wow.depthSmoother.jumpTo(wow.getAmount() * wow.getDetuneAmount() * 100.0);
        flutter.depthSmoother.jumpTo(flutter.getAmount() * flutter.getDetuneAmount() * 100.0);
        ducker.ratioSmoother.jumpTo(ducker.getRatioTarget());
        ducker.thresholdSmoother.jumpTo(ducker.getThresholdTarget());
        ducker.amountSmoother.jumpTo(ducker.getAmountTarget());
    }

    // The processor's current values as targets and switches; the smoothed settings glide to them from here on.
    void takeSettings(Template01AudioProcessor& processor)
    {
        auto value = [&processor](Param param) { return double(get(processor, idOf(param))); };
        auto isOn = [&value](Param param) { return value(param) >= 0.5; };

        mixTarget = value(Param::mix) / 100.0;
        preDelayTarget = value(Param::predelay);
        widthTarget = value(Param::width) / 100.0;
        hpfTarget = value(Param::hpf);
        lpfTarget = value(Param::lpf);
        inputGainTarget = std::pow(10.0, value(Param::input) / 20.0);
        outputGainTarget = std::pow(10.0, value(Param::output) / 20.0);

        shimmerActive = isOn(Param::shimmerPower) && value(Param::shimmer) != 0.0;
        shimmerAmount = value(Param::shimmer) / 100.0;
        shimmerLow = 2.0 * value(Param::shimmerLow) / 100.0;
        shimmerHigh = 2.0 * value(Param::shimmerHigh) / 100.0;
        sourceAmount = value(Param::source) / 100.0;

        detuneActive = isOn(Param::detunePower) && value(Param::detune) != 0.0;
        wow.setDetuneAmount(value(Param::detune) / 3.0 * 0.5 / 100.0);
        flutter.setDetuneAmount(value(Param::detune) / 3.0 * 0.5 / 100.0);
        wow.setAmount(value(Param::detuneWow) / 100.0);
        flutter.setAmount(value(Param::detuneShake) / 100.0);
        wow.setSpeed(value(Param::detuneSpeed));
        flutter.setSpeed(value(Param::detuneSpeed));

        duckerActive = isOn(Param::duckerPower) && value(Param::ducker) != 0.0;
        ducker.setAmount(value(Param::ducker) / 100.0);
        ducker.setThreshold(value(Param::duckerThreshold));
        ducker.setRatio(value(Param::duckerRatio));
        ducker.setAttackMs(value(Param::duckerAttack));
        ducker.setHoldMs(value(Param::duckerHold));
        ducker.setReleaseMs(value(Param::duckerRelease));
    }

    void mixShimmer(double& wet, double down, double up) const
    {
        wet = wet * sourceAmount + down * shimmerLow * shimmerAmount + up * shimmerHigh * shimmerAmount;
    }

    static void filter(StereoBiquad& biquad, Smoother& smoother, double target, double& l, double& r)
    {
        if (smoother.step(target))
        {
            biquad.setFrequency(smoother.current);
        }
        biquad.process(l, r);
    }

    Smoother mix{20.0, 0.0}, preDelay{50.0, 0.0}, width{20.0, 0.0}, hpfSmoother{20.0, 0.0}, lpfSmoother{20.0, 0.0};
    Smoother inputGain{20.0, 1.0}, outputWet{20.0, 1.0}, outputDry{20.0, 1.0};
    AudioDev::Delay::DelayInSamplesStaticStereo<Brimvale::kDryAlignSamples> dryAlign;
    AudioDev::Delay::DelayInSamplesStaticStereo<Brimvale::kWetAlignSamples> wetAlign;
    AudioDev::Delay::Delay<1100> preDelayL, preDelayR;
    StereoBiquad hpf{AudioDev::FilterIIR::BiquadRBJ::highPass, 20.0};
    StereoBiquad lpf{AudioDev::FilterIIR::BiquadRBJ::lowPass, 20000.0};
    AudioDev::Modulation::Wow wow;
    AudioDev::Modulation::Flutter flutter;
    AudioDev::Compression::DuckerStereo ducker;

    double mixTarget = 0.0, preDelayTarget = 0.0, widthTarget = 0.0, hpfTarget = 0.0, lpfTarget = 0.0;
    double inputGainTarget = 1.0, outputGainTarget = 1.0;
    double shimmerAmount = 0.0, shimmerLow = 0.0, shimmerHigh = 0.0, sourceAmount = 1.0;
    bool shimmerActive = false, detuneActive = false, duckerActive = false;
};

// The engine's per-sample chain stage by stage in double precision, with the shimmer's four shifters and the two
// convolvers supplied by the caller and every other module taken from `e`: samples begin ... end-1 of the input
// into the same samples of `out`.
template <typename Shifter, typename Convolver>
void runChain(ReferenceChain& e, const juce::AudioBuffer<float>& input, int begin, int end, Shifter& downL,
              Shifter& downR, Shifter& upL, Shifter& upR, Convolver& convolverL, Convolver& convolverR, Output& out)
{
    for (int i = begin; i < end; ++i)
    {
        double inL = double(input.getSample(0, i)), inR = double(input.getSample(1, i));
        const double inputGain = e.inputGain.next(e.inputGainTarget);
        inL *= inputGain;
        inR *= inputGain;
        double dryL = inL, dryR = inR;
        e.dryAlign.process(dryL, dryR);

        const double preDelayMs = e.preDelay.next(e.preDelayTarget);
        e.preDelayL.setDelay(preDelayMs);
        e.preDelayR.setDelay(preDelayMs);
        double preL = inL, preR = inR;
        e.preDelayL.process(preL);
        e.preDelayR.process(preR);
        double wetL = preL, wetR = preR;
        e.wetAlign.process(wetL, wetR);

        if (e.shimmerActive)
        {
            double dL = preL, dR = preR, uL = preL, uR = preR;
            downL.process(dL);
            downR.process(dR);
            upL.process(uL);
            upR.process(uR);
            e.mixShimmer(wetL, dL, uL);
            e.mixShimmer(wetR, dR, uR);
        }

        convolverL.process(wetL);
        convolverR.process(wetR);

        if (e.detuneActive)
        {
            e.wow.process(wetL, wetR);
            e.flutter.process(wetL, wetR);
        }
        ReferenceChain::filter(e.hpf, e.hpfSmoother, e.hpfTarget, wetL, wetR);
        ReferenceChain::filter(e.lpf, e.lpfSmoother, e.lpfTarget, wetL, wetR);

        const double width = e.width.next(e.widthTarget);
        const double mid = (wetL + wetR) * 0.5;
        wetL = (1.0 - width) * mid + width * wetL;
        wetR = (1.0 - width) * mid + width * wetR;
        if (e.duckerActive)
            e.ducker.process((dryL + dryR) * 0.5, wetL, wetR);

        const double mix = e.mix.next(e.mixTarget);
        const double gainWet = e.outputWet.next(e.outputGainTarget);
        const double gainDry = e.outputDry.next(e.outputGainTarget);
        out.left[size_t(i)] = gainDry * ((1.0 - mix) * dryL) + gainWet * (mix * wetL);
        out.right[size_t(i)] = gainDry * ((1.0 - mix) * dryR) + gainWet * (mix * wetR);
    }
}

// The engine's own block processing in double precision, in host-sized blocks.
Output runEngineInDouble(Template01AudioProcessor& processor, const juce::AudioBuffer<float>& input)
{
    Output out{std::vector<double>(size_t(kLength)), std::vector<double>(size_t(kLength))};
    for (int i = 0; i < kLength; ++i)
    {
        out.left[size_t(i)] = double(input.getSample(0, i));
        out.right[size_t(i)] = double(input.getSample(1, i));
    }
    for (int start = 0; start < kLength; start += kBlock)
        processor.processBlockInDouble(out.left.data() + start, out.right.data() + start,
                                       std::min(kBlock, kLength - start));
    return out;
}

Output runWithReferenceModules(Template01AudioProcessor& processor, const juce::AudioBuffer<float>& input,
                               const std::vector<double>& irLeft, const std::vector<double>& irRight)
{
    auto chain = std::make_unique<ReferenceChain>(processor);
    using Shifter = ReferenceDSP::PitchShifter<2048>;
    auto shifters = std::make_unique<std::array<Shifter, 4>>();
    for (int k = 0; k < 4; ++k)
    {
        (*shifters)[size_t(k)].pitchRatio = k < 2 ? 0.5 : 2.0;
        (*shifters)[size_t(k)].binFrequency = kRate / 2048;
    }
    auto convolvers = std::make_unique<std::array<ReferenceDSP::Convolver<2048>, 2>>();
    (*convolvers)[0].loadIR(irLeft.data(), int(irLeft.size()));
    (*convolvers)[1].loadIR(irRight.data(), int(irRight.size()));
    auto& s = *shifters;
    Output out{std::vector<double>(size_t(kLength)), std::vector<double>(size_t(kLength))};
    runChain(*chain, input, 0, kLength, s[0], s[1], s[2], s[3], (*convolvers)[0], (*convolvers)[1], out);
    return out;
}
} // namespace

// Two identically set processors: one plays the audio through processBlock in host blocks, the other runs its
// engine in double precision; beside them the chain above runs on the reference modules with the same response and
// the same parameter values. The first two must agree to the last bit of the float output, the engine and the
// reference chain within 1e-9.
TEST(EngineReference, WholeProcessorMatchesTheStraightforwardChain)
{
    const auto input = programme();
    for (bool effectsOn : {false, true})
    {
        SCOPED_TRACE(effectsOn ? "effects on" : "effects off");
        auto played = preparedProcessor(effectsOn);
        auto ours = preparedProcessor(effectsOn);
        if (effectsOn)
        {
            const auto targets = ours->getEngine().getTargets();
            ASSERT_TRUE(targets.shimmerOn && !targets.shimmerZero && !targets.detuneZero && !targets.duckerZero);
        }

        std::vector<double> irLeft, irRight;
        ours->getEngine().getReverbRoom().copyImpulseResponse(irLeft, irRight);
        ASSERT_EQ(irLeft.size(), size_t(241664));

        const auto host = render(*played, input, kBlock);
        const auto inDouble = runEngineInDouble(*ours, input);
        const auto plain = runWithReferenceModules(*ours, input, irLeft, irRight);

        double wetPeak = 0.0;
        for (int i = 0; i < kLength; ++i)
        {
            const auto n = size_t(i);
            ASSERT_EQ(host.getSample(0, i), float(inDouble.left[n])) << i;
            ASSERT_EQ(host.getSample(1, i), float(inDouble.right[n])) << i;
            ASSERT_NEAR(inDouble.left[n], plain.left[n], 1e-9) << i;
            ASSERT_NEAR(inDouble.right[n], plain.right[n], 1e-9) << i;
            // Once the mix has settled at one half, what is not the delayed input's half is the reverb's.
            if (i >= 2 * Template01AudioProcessor::kLatencySamples)
                wetPeak = std::max(wetPeak, std::abs(plain.left[n] - 0.5 * double(input.getSample(0, i - 4096))));
        }
        // The comparison means something only if the reverb (and what the effects add) is really heard.
        EXPECT_GT(wetPeak, 0.01);
    }
}

namespace
{
struct Change
{
    int at;
    const char* id;
    float value;
};

} // namespace

// Silence that finds everything decayed is played without running the chain: the engine is idle. Beside the chain
// run plainly with the production convolvers and shifters (every sample computed, every frame at once), the output
// stays the same within 1e-12 through idle stretches, parameter changes made while idle (a pre-delay long enough
// to replay audio from before the silence, effects switched off and on) and an onset in mid-block. The tails are
// short enough to go idle while the pre-delay line still holds the first burst (250 ms), and long enough for the
// convolver's longest blocks to go idle with old spectra left in their delay line (400 ms), which turn round it
// while idle.
TEST(EngineReference, IdleSilenceMatchesTheChainAndLosesNoOnset)
{
    constexpr int length = 560000;
    constexpr int kOnset = 530017; // in mid-block, after silence long enough for a whole turn of the delay lines
    juce::AudioBuffer<float> input(2, length);
    input.clear();
    for (auto [start, count] : {std::pair{0, 30000}, {200000, 4000}})
        for (int channel = 0; channel < 2; ++channel)
        {
            const auto noise = randomSignal(size_t(count), unsigned(80 + start + channel));
            for (int i = 0; i < count; ++i)
                input.setSample(channel, start + i, 0.5f * float(noise[size_t(i)]));
        }
    input.setSample(0, kOnset, 1.0f);
    input.setSample(1, kOnset, -0.75f);
    const Change changes[] = {{75000, "PREDELAY_ID", 1000.0f},   {140000, "PREDELAY_ID", 0.0f},
                              {150000, "DETUNE_POWER_ID", 0.0f}, {155000, "DETUNE_POWER_ID", 1.0f},
                              {160000, "SHIMMER_ID", 0.0f},      {165000, "SHIMMER_ID", 50.0f},
                              {170000, "DUCKER_ID", 20.0f}};

    for (auto [effectsOn, tailMs] : {std::pair{false, 250.0f}, {true, 250.0f}, {true, 400.0f}})
    {
        SCOPED_TRACE(testing::Message() << (effectsOn ? "effects on, tail " : "effects off, tail ") << tailMs);
        auto idling = preparedProcessor(effectsOn, {{"TAIL_ID", tailMs}, {"HPF_ID", 200.0f}});
        auto reference = preparedProcessor(effectsOn, {{"TAIL_ID", tailMs}, {"HPF_ID", 200.0f}});

        auto plain = std::make_unique<ReferenceChain>(*reference);
        std::vector<double> irLeft, irRight;
        reference->getEngine().getReverbRoom().copyImpulseResponse(irLeft, irRight);
        using Convolver = AudioDev::Convolution::Convolver<2048>;
        auto convolverL = std::make_unique<Convolver>(), convolverR = std::make_unique<Convolver>(true);
        convolverL->loadIR(irLeft.data(), int(irLeft.size()));
        convolverR->loadIR(irRight.data(), int(irRight.size()));
        using Shifter = Brimvale::PitchShifter;
        auto shifters = std::make_unique<std::array<Shifter, 4>>();
        for (size_t k = 0; k < 4; ++k)
        {
            (*shifters)[k].init(kRate);
            (*shifters)[k].setPitchRatio(k < 2 ? 0.5 : 2.0);
        }
        auto& s = *shifters;

        Output ours{std::vector<double>(size_t(length)), std::vector<double>(size_t(length))};
        Output chain = ours;
        for (int i = 0; i < length; ++i)
        {
            ours.left[size_t(i)] = double(input.getSample(0, i));
            ours.right[size_t(i)] = double(input.getSample(1, i));
        }
        int idleBlocks = 0;
        bool idleBeforeOnset = false;
        size_t nextChange = 0;
        for (int start = 0; start < length; start += kBlock)
        {
            for (; nextChange < std::size(changes) && changes[nextChange].at <= start; ++nextChange)
            {
                set(*idling, changes[nextChange].id, changes[nextChange].value);
                set(*reference, changes[nextChange].id, changes[nextChange].value);
                plain->takeSettings(*reference);
            }
            const int count = std::min(kBlock, length - start);
            idling->processBlockInDouble(ours.left.data() + start, ours.right.data() + start, count);
            idleBlocks += idling->getEngine().isIdle() ? 1 : 0;
            if (start + kBlock <= kOnset && kOnset < start + 2 * kBlock)
                idleBeforeOnset = idling->getEngine().isIdle();
            runChain(*plain, input, start, start + count, s[0], s[1], s[2], s[3], *convolverL, *convolverR, chain);
        }

        double wetPeak = 0.0;
        for (int i = 0; i < length; ++i)
        {
            const auto n = size_t(i);
            ASSERT_NEAR(ours.left[n], chain.left[n], 1e-12) << i;
            ASSERT_NEAR(ours.right[n], chain.right[n], 1e-12) << i;
            if (i >= 2 * Template01AudioProcessor::kLatencySamples)
                wetPeak = std::max(wetPeak, std::abs(chain.left[n] - 0.5 * double(input.getSample(0, i - 4096))));
        }
        EXPECT_GT(wetPeak, 0.01);
        // Much of the silence was idle, up to the block before the onset, which the comparison shows came out in
        // full.
        EXPECT_GT(idleBlocks * kBlock, length / 3);
        EXPECT_TRUE(idleBeforeOnset);
    }
}
