// Parameter values reaching the engine: every mapped parameter against the engine field it drives, the stage
// bypasses, and the engine's own state before and after preparation.
#include <JuceHeader.h>
#include <gtest/gtest.h>

#include "ProcessorSupport.h"

#include <functional>

using namespace ProcessorSupport;

namespace
{
struct MappingCase
{
    const char* id;
    float value;
    std::function<double(Brimvale&)> read;
    double expected;
};

// Delivers queued changes the way the audio thread does, with a block of no samples.
void deliver(Template01AudioProcessor& processor)
{
    juce::AudioBuffer<float> empty(2, 0);
    juce::MidiBuffer midi;
    processor.processBlock(empty, midi);
}
} // namespace

TEST(EngineMapping, EveryParameterReachesItsEngineSetting)
{
    const MappingCase cases[] = {
        {"MIX_ID", 37, [](Brimvale& e) { return e.mixTarget; }, 0.37},
        {"PREDELAY_ID", 250, [](Brimvale& e) { return e.preDelayTarget; }, 250},
        {"WIDTH_ID", 40, [](Brimvale& e) { return e.widthTarget; }, 0.4},
        {"INPUT_ID", -6, [](Brimvale& e) { return e.inputGainTarget; }, std::pow(10.0, -6.0 / 20.0)},
        {"OUTPUT_ID", 12, [](Brimvale& e) { return e.outputGainTargetWet; }, std::pow(10.0, 12.0 / 20.0)},
        {"OUTPUT_ID", 12, [](Brimvale& e) { return e.outputGainTargetDry; }, std::pow(10.0, 12.0 / 20.0)},
        {"OUTPUT_ID", 0, [](Brimvale& e) { return e.outputGainTargetDry; }, 1.0},
        {"HPF_ID", 440, [](Brimvale& e) { return e.hpfTarget; }, 440},
        {"LPF_ID", 3000, [](Brimvale& e) { return e.lpfTarget; }, 3000},
        {"SHIMMER_ID", 25, [](Brimvale& e) { return e.shimmerAmount; }, 0.25},
        {"SHIMMER_ID", 25, [](Brimvale& e) { return double(e.shimmerZero); }, 0},
        {"SHIMMER_ID", 0, [](Brimvale& e) { return double(e.shimmerZero); }, 1},
        {"SHIMMER_LO_ID", 100, [](Brimvale& e) { return e.shimmerLow; }, 2.0},
        {"SHIMMER_HI_ID", 30, [](Brimvale& e) { return e.shimmerHigh; }, 0.6},
        {"SHIMMER_POWER_ID", 0, [](Brimvale& e) { return double(e.shimmerOn); }, 0},
        {"SOURCE_ID", 50, [](Brimvale& e) { return e.sourceAmount; }, 0.5},
        {"DETUNE_ID", 60, [](Brimvale& e) { return e.wow.detuneAmount; }, 60.0 / 3.0 * 0.5 / 100.0},
        {"DETUNE_ID", 60, [](Brimvale& e) { return e.flutter.detuneAmount; }, 60.0 / 3.0 * 0.5 / 100.0},
        {"DETUNE_ID", 0, [](Brimvale& e) { return double(e.detuneZero); }, 1},
        {"DETUNE_WOW_ID", 80, [](Brimvale& e) { return e.wow.amount; }, 0.8},
        {"DETUNE_SHAKE_ID", 10, [](Brimvale& e) { return e.flutter.amount; }, 0.1},
        {"DETUNE_SPEED_ID", 0, [](Brimvale& e) { return e.wow.stage1Left.rateHz; }, 0.235 * 3.0},
        {"DETUNE_SPEED_ID", 100, [](Brimvale& e) { return e.wow.stage3Right.rateHz; }, 0.545 * 3.0 * 4.0},
        {"DETUNE_SPEED_ID", 100, [](Brimvale& e) { return e.flutter.stage2Left.rateHz; }, 3.7449 * 3.0 * 2.0},
        {"DETUNE_POWER_ID", 0, [](Brimvale& e) { return double(e.detuneOn); }, 0},
        {"DUCKER_ID", 45, [](Brimvale& e) { return e.ducker.amountTarget; }, 0.45},
        {"DUCKER_ID", 45, [](Brimvale& e) { return double(e.duckerZero); }, 0},
        {"DUCKER_THRESHOLD_ID", -12.5f, [](Brimvale& e) { return e.ducker.thresholdTarget; }, -12.5},
        {"DUCKER_RATIO_ID", 4.5f, [](Brimvale& e) { return e.ducker.ratioTarget; }, 4.5},
        {"DUCKER_ATTACK_ID", 0, [](Brimvale& e) { return e.ducker.attackCoefficient; }, 1.0},
        {"DUCKER_ATTACK_ID", 20, [](Brimvale& e) { return e.ducker.attackCoefficient; },
         1.0 - std::exp(-4.605 / (20.0 * 0.001 * 48000.0))},
        {"DUCKER_HOLD_ID", 10, [](Brimvale& e) { return double(e.ducker.holdSamples); }, 480},
        {"DUCKER_RELEASE_ID", 0, [](Brimvale& e) { return e.ducker.releaseCoefficient; }, 1.0},
        {"DUCKER_RELEASE_ID", 500, [](Brimvale& e) { return e.ducker.releaseCoefficient; },
         1.0 - std::exp(-4.605 / (500.0 * 0.001 * 48000.0))},
        {"DUCKER_POWER_ID", 0, [](Brimvale& e) { return double(e.duckerOn); }, 0},
    };

    auto processor = makeProcessor();
    processor->prepareToPlay(48000.0, 512);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.id << " = " << c.value);
        set(*processor, c.id, c.value);
        deliver(*processor);
        EXPECT_NEAR(c.read(processor->engine), c.expected, 1e-12 * std::max(1.0, std::abs(c.expected)));
    }
}

TEST(EngineMapping, DefaultsReachTheEngineInPrepare)
{
    auto processor = makeProcessor();
    auto& e = processor->engine;
    EXPECT_EQ(e.mixTarget, 0.0) << "nothing is delivered before preparation";
    processor->prepareToPlay(44100.0, 512);

    EXPECT_DOUBLE_EQ(e.mixTarget, 0.5);
    EXPECT_DOUBLE_EQ(e.widthTarget, 1.0);
    EXPECT_DOUBLE_EQ(e.hpfTarget, 80.0);
    EXPECT_DOUBLE_EQ(e.lpfTarget, 7500.0);
    EXPECT_DOUBLE_EQ(e.shimmerLow, 1.0);
    EXPECT_DOUBLE_EQ(e.sourceAmount, 1.0);
    EXPECT_TRUE(e.shimmerZero && e.detuneZero && e.duckerZero);
    EXPECT_TRUE(e.shimmerOn && e.detuneOn && e.duckerOn);
    EXPECT_DOUBLE_EQ(e.ducker.ratioTarget, 6.0);
    EXPECT_DOUBLE_EQ(e.ducker.thresholdTarget, -24.0);
    EXPECT_EQ(e.ducker.holdSamples, 441);
    EXPECT_DOUBLE_EQ(e.wow.stage1Left.rateHz, 0.235 * 3.0 * std::pow(2.0, 0.5));
    EXPECT_EQ(e.reverbRoom.getNoiseType(), 0) << "FLAT is white noise";
}

TEST(EngineMapping, ReverbShapeParametersReachTheGenerator)
{
    auto processor = makeProcessor();
    processor->prepareToPlay(22050.0, 512);
    auto& room = processor->engine.reverbRoom;
    ASSERT_TRUE(room.waitUntilIdle(10000));

    const std::pair<float, int> types[] = {{0, 2}, {1, 4}, {2, 0}, {3, 3}, {4, 1}};
    for (const auto& [choice, noiseType] : types)
    {
        set(*processor, "TYPE_ID", choice);
        deliver(*processor);
        EXPECT_EQ(room.getNoiseType(), noiseType) << "choice " << choice;
    }

    // Each change wakes the worker for a new response.
    for (const auto& [id, value] : {std::pair<const char*, float>{"TAIL_ID", 1000},
                                    {"CURVE_ID", 2},
                                    {"SPLIT_ID", 0},
                                    {"FLIP_ID", 1},
                                    {"RANDOM_ID", 9},
                                    {"TYPE_ID", 3}})
    {
        SCOPED_TRACE(id);
        ASSERT_TRUE(room.waitUntilIdle(10000));
        const int passes = room.getPassCount();
        set(*processor, id, value);
        deliver(*processor);
        EXPECT_TRUE(room.waitUntilIdle(10000));
        EXPECT_GT(room.getPassCount(), passes);
    }
}

TEST(EngineMapping, ZeroAmountBypassesTheShimmerStageWholly)
{
    // With the source at 50 % the stage halves the reverb's input; at an amount of exactly 0 the stage and its
    // source level are skipped, so the wet level jumps back to full.
    auto wetLevel = [](float shimmer)
    {
        auto processor = makeProcessor();
        for (const auto& [id, value] : {std::pair<const char*, float>{"MIX_ID", 100},
                                        {"TAIL_ID", 300},
                                        {"SOURCE_ID", 50},
                                        {"SHIMMER_ID", shimmer},
                                        {"SHIMMER_LO_ID", 0},
                                        {"SHIMMER_HI_ID", 0}})
            set(*processor, id, value);
        processor->setNonRealtime(true);
        processor->prepareToPlay(22050.0, 512);
        const auto output = render(*processor, impulse(8192, 0), 512);
        return output.getRMSLevel(0, 4096, 4096);
    };
    EXPECT_NEAR(wetLevel(1) / wetLevel(0), 0.5, 1e-3);
}

TEST(EngineSpectrum, ServesTheAnalysedDryAndWetParts)
{
    auto processor = makeProcessor();
    auto& e = processor->engine;
    EXPECT_EQ(e.getSamplerate(0), 44100);
    EXPECT_EQ(e.getSamplerate(1), 44100);
    EXPECT_EQ(e.getFFTSize(0), 1024);
    for (int bin : {0, 100, 1023})
        EXPECT_EQ(e.getMagnitudeInDecibel(bin, 0), -96.0f);

    set(*processor, "MIX_ID", 0);
    processor->prepareToPlay(48000.0, 1024);
    EXPECT_EQ(e.getSamplerate(0), 48000);
    EXPECT_EQ(e.getSamplerate(5), 48000);

    // A full-scale sine on bin 64 of the analyser's 1024 points: the dry tap sees it once the dry path has
    // delivered it, the wet tap (mix 0) sees nothing; frames are published every 1024 samples only.
    juce::AudioBuffer<float> sine(2, 1024);
    for (int i = 0; i < 1024; ++i)
        for (int channel = 0; channel < 2; ++channel)
            sine.setSample(channel, i, float(std::sin(2.0 * juce::MathConstants<double>::pi * 64.0 * i / 1024.0)));

    juce::MidiBuffer midi;
    for (int block = 0; block < 5; ++block)
    {
        auto buffer = sine;
        processor->processBlock(buffer, midi);
    }
    auto partial = sine;
    juce::AudioBuffer<float> part(partial.getArrayOfWritePointers(), 2, 0, 1023);
    const float before = e.getMagnitudeInDecibel(64, 0);
    processor->processBlock(part, midi);
    EXPECT_EQ(e.getMagnitudeInDecibel(64, 0), before) << "no new frame before the 1024th sample";

    // One frame of amplitude 1 through the one-pole of 1000 ms at 46.875 frames per second.
    const double coefficient = 1.0 - std::exp(-4.605 / 46.875);
    const double afterOneFrame = coefficient; // the first frames before the dry signal arrived were silent
    EXPECT_NEAR(before, 20.0 * std::log10(afterOneFrame), 0.05);
    EXPECT_EQ(e.getMagnitudeInDecibel(64, 1), -96.0f) << "mix 0: nothing in the wet part";
    EXPECT_LT(e.getMagnitudeInDecibel(300, 0), before - 60.0f) << "a bin away from the tone";
}

TEST(EngineSpectrum, LevelsBelowMinusNinetySixDecibelsReadAsTheFloor)
{
    SpectrumAnalyser analyser;
    analyser.published[3].store(analyser.floorLinear);
    analyser.published[4].store(analyser.floorLinear * 0.999);
    analyser.published[5].store(0.5);
    EXPECT_NEAR(analyser.magnitudeInDecibel(3), -96.0f, 1e-4f);
    EXPECT_EQ(analyser.magnitudeInDecibel(4), -96.0f);
    EXPECT_NEAR(analyser.magnitudeInDecibel(5), -6.0206f, 1e-4f);
    EXPECT_EQ(analyser.magnitudeInDecibel(5000), -96.0f) << "a bin past the table reads its last entry";
}

TEST(EnginePrepare, SizesTheRateDependentBuffers)
{
    auto processor = makeProcessor();
    processor->prepareToPlay(48000.0, 512);
    EXPECT_EQ(processor->engine.reverbRoom.getIrLength(), 241664);
    EXPECT_EQ(processor->engine.preDelayL.length, 52800);
    EXPECT_EQ(processor->engine.preDelayR.length, 52800);
    EXPECT_DOUBLE_EQ(processor->engine.shimmerUpL.binFrequency, 48000.0 / 2048.0);
    EXPECT_DOUBLE_EQ(processor->engine.hpf.sampleRate, 48000.0);
    EXPECT_DOUBLE_EQ(processor->engine.ducker.sampleRate, 48000.0);
}
