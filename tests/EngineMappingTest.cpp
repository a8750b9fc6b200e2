// Parameter values reaching the engine: every mapped parameter against the engine field it drives, the stage
// bypasses, and the engine's own state before and after preparation.
#include <JuceHeader.h>
#include <gtest/gtest.h>

#include "ProcessorSupport.h"

#include <algorithm>
#include <functional>

using namespace ProcessorSupport;

namespace
{
struct MappingCase
{
    Param param;
    float value;
    std::function<double(const Brimvale&)> read;
    double expected;
};

// The value each mapped parameter is set to and the engine setting it must produce.
const MappingCase kCases[] = {
    {Param::mix, 37, [](const Brimvale& e) { return e.getTargets().mix; }, 0.37},
    {Param::predelay, 250, [](const Brimvale& e) { return e.getTargets().preDelayMs; }, 250},
    {Param::width, 40, [](const Brimvale& e) { return e.getTargets().width; }, 0.4},
    {Param::input, -6, [](const Brimvale& e) { return e.getTargets().inputGain; }, std::pow(10.0, -6.0 / 20.0)},
    {Param::output, 12, [](const Brimvale& e) { return e.getTargets().outputGainWet; }, std::pow(10.0, 12.0 / 20.0)},
    {Param::output, 12, [](const Brimvale& e) { return e.getTargets().outputGainDry; }, std::pow(10.0, 12.0 / 20.0)},
    {Param::output, 0, [](const Brimvale& e) { return e.getTargets().outputGainDry; }, 1.0},
    {Param::hpf, 440, [](const Brimvale& e) { return e.getTargets().highPassHz; }, 440},
    {Param::lpf, 3000, [](const Brimvale& e) { return e.getTargets().lowPassHz; }, 3000},
    {Param::shimmer, 25, [](const Brimvale& e) { return e.getTargets().shimmerAmount; }, 0.25},
    {Param::shimmer, 25, [](const Brimvale& e) { return double(e.getTargets().shimmerZero); }, 0},
    {Param::shimmer, 0, [](const Brimvale& e) { return double(e.getTargets().shimmerZero); }, 1},
    {Param::shimmerLow, 100, [](const Brimvale& e) { return e.getTargets().shimmerLow; }, 2.0},
    {Param::shimmerHigh, 30, [](const Brimvale& e) { return e.getTargets().shimmerHigh; }, 0.6},
    {Param::shimmerPower, 0, [](const Brimvale& e) { return double(e.getTargets().shimmerOn); }, 0},
    {Param::source, 50, [](const Brimvale& e) { return e.getTargets().sourceAmount; }, 0.5},
    {Param::detune, 60, [](const Brimvale& e) { return e.getWow().getDetuneAmount(); }, 60.0 / 3.0 * 0.5 / 100.0},
    {Param::detune, 60, [](const Brimvale& e) { return e.getFlutter().getDetuneAmount(); }, 60.0 / 3.0 * 0.5 / 100.0},
    {Param::detune, 0, [](const Brimvale& e) { return double(e.getTargets().detuneZero); }, 1},
    {Param::detuneWow, 80, [](const Brimvale& e) { return e.getWow().getAmount(); }, 0.8},
    {Param::detuneShake, 10, [](const Brimvale& e) { return e.getFlutter().getAmount(); }, 0.1},
    {Param::detuneSpeed, 0, [](const Brimvale& e) { return e.getWow().stage1Left.rateHz; }, 0.235 * 3.0},
    {Param::detuneSpeed, 100, [](const Brimvale& e) { return e.getWow().stage3Right.rateHz; }, 0.545 * 3.0 * 4.0},
    {Param::detuneSpeed, 100, [](const Brimvale& e) { return e.getFlutter().stage2Left.rateHz; }, 3.7449 * 3.0 * 2.0},
    {Param::detunePower, 0, [](const Brimvale& e) { return double(e.getTargets().detuneOn); }, 0},
    {Param::ducker, 45, [](const Brimvale& e) { return e.getDucker().getAmountTarget(); }, 0.45},
    {Param::ducker, 45, [](const Brimvale& e) { return double(e.getTargets().duckerZero); }, 0},
    {Param::duckerThreshold, -12.5f, [](const Brimvale& e) { return e.getDucker().getThresholdTarget(); }, -12.5},
    {Param::duckerRatio, 4.5f, [](const Brimvale& e) { return e.getDucker().getRatioTarget(); }, 4.5},
    {Param::duckerAttack, 0, [](const Brimvale& e) { return e.getDucker().attackCoefficient; }, 1.0},
    {Param::duckerAttack, 20, [](const Brimvale& e) { return e.getDucker().attackCoefficient; },
     1.0 - std::exp(-4.605 / (20.0 * 0.001 * 48000.0))},
    {Param::duckerHold, 10, [](const Brimvale& e) { return double(e.getDucker().holdSamples); }, 480},
    {Param::duckerRelease, 0, [](const Brimvale& e) { return e.getDucker().releaseCoefficient; }, 1.0},
    {Param::duckerRelease, 500, [](const Brimvale& e) { return e.getDucker().releaseCoefficient; },
     1.0 - std::exp(-4.605 / (500.0 * 0.001 * 48000.0))},
    {Param::duckerPower, 0, [](const Brimvale& e) { return double(e.getTargets().duckerOn); }, 0},
};

// The parameters that shape the impulse response, with a value each that differs from its default.
const std::pair<Param, float> kReverbShapeChanges[] = {{Param::tail, 1000}, {Param::curve, 2},  {Param::split, 0},
                                                       {Param::flip, 1},    {Param::random, 9}, {Param::type, 3}};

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
    auto processor = makeProcessor();
    processor->prepareToPlay(48000.0, 512);
    for (const auto& c : kCases)
    {
        SCOPED_TRACE(testing::Message() << idOf(c.param) << " = " << c.value);
        set(*processor, idOf(c.param), c.value);
        deliver(*processor);
        EXPECT_NEAR(c.read(processor->getEngine()), c.expected, 1e-12 * std::max(1.0, std::abs(c.expected)));
    }
}

TEST(EngineMapping, DefaultsReachTheEngineInPrepare)
{
    auto processor = makeProcessor();
    const auto& e = processor->getEngine();
    EXPECT_EQ(e.getTargets().mix, 0.0) << "nothing is delivered before preparation";
    processor->prepareToPlay(44100.0, 512);
    const auto targets = e.getTargets();

    EXPECT_DOUBLE_EQ(targets.mix, 0.5);
    EXPECT_DOUBLE_EQ(targets.width, 1.0);
    EXPECT_DOUBLE_EQ(targets.highPassHz, 80.0);
    EXPECT_DOUBLE_EQ(targets.lowPassHz, 7500.0);
    EXPECT_DOUBLE_EQ(targets.shimmerLow, 1.0);
    EXPECT_DOUBLE_EQ(targets.sourceAmount, 1.0);
    EXPECT_TRUE(targets.shimmerZero && targets.detuneZero && targets.duckerZero);
    EXPECT_TRUE(targets.shimmerOn && targets.detuneOn && targets.duckerOn);
    EXPECT_DOUBLE_EQ(e.getDucker().getRatioTarget(), 6.0);
    EXPECT_DOUBLE_EQ(e.getDucker().getThresholdTarget(), -24.0);
    EXPECT_EQ(e.getDucker().holdSamples, 441);
    EXPECT_DOUBLE_EQ(e.getWow().stage1Left.rateHz, 0.235 * 3.0 * std::pow(2.0, 0.5));
    EXPECT_EQ(e.getReverbRoom().getNoiseType(), 0) << "FLAT is white noise";
}

TEST(EngineMapping, ReverbShapeParametersReachTheGenerator)
{
    auto processor = makeProcessor();
    processor->prepareToPlay(22050.0, 512);
    const auto& room = processor->getEngine().getReverbRoom();
    ASSERT_TRUE(processor->waitForReverb(10000));

    const std::pair<float, int> types[] = {{0, 2}, {1, 4}, {2, 0}, {3, 3}, {4, 1}};
    for (const auto& [choice, noiseType] : types)
    {
        set(*processor, "TYPE_ID", choice);
        deliver(*processor);
        EXPECT_EQ(room.getNoiseType(), noiseType) << "choice " << choice;
    }

    // Each change wakes the worker for a new response.
    for (const auto& [param, value] : kReverbShapeChanges)
    {
        SCOPED_TRACE(idOf(param));
        ASSERT_TRUE(processor->waitForReverb(10000));
        const int passes = room.getPassCount();
        set(*processor, idOf(param), value);
        deliver(*processor);
        EXPECT_TRUE(processor->waitForReverb(10000));
        EXPECT_GT(room.getPassCount(), passes);
    }
}

TEST(EngineMapping, EveryParameterThatReachesTheEngineHasACase)
{
    // A parameter added to the table with a way into the engine needs its case above.
    for (const auto& row : ParameterTable::all())
    {
        const bool inCases = std::any_of(std::begin(kCases), std::end(kCases),
                                         [&row](const MappingCase& c) { return c.param == row.param; });
        const bool inShape = std::any_of(std::begin(kReverbShapeChanges), std::end(kReverbShapeChanges),
                                         [&row](const auto& change) { return change.first == row.param; });
        EXPECT_EQ(inCases || inShape, row.apply != nullptr) << row.id;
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
    auto& e = processor->getSpectrumDataSource();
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
    const auto& e = processor->getEngine();
    EXPECT_EQ(e.getReverbRoom().getIrLength(), 241664);
    EXPECT_DOUBLE_EQ(e.getDucker().sampleRate, 48000.0);
    EXPECT_EQ(processor->getSpectrumDataSource().getSamplerate(0), 48000);
    // The filters run at the new rate too: the reference test compares the whole chain at 48 kHz with filters of
    // its own prepared for that rate. (The shimmer's shifters are also prepared, but their bin frequency cancels
    // out of every result, so no output shows it.)
}

TEST(EnginePrepare, PreDelayHoldsItsLongestTimeAtTheNewRate)
{
    // A second of pre-delay at 48 kHz puts the reverb's onset 48000 samples after the dry signal's. The impulse
    // comes once the pre-delay and mix have glided to their targets.
    constexpr int impulseAt = 8192;
    constexpr int onset = impulseAt + 48000 + Template01AudioProcessor::kLatencySamples;
    auto processor = makeProcessor();
    set(*processor, "MIX_ID", 100);
    set(*processor, "PREDELAY_ID", 1000);
    processor->setNonRealtime(true);
    processor->prepareToPlay(48000.0, 512);
    const auto output = render(*processor, impulse(onset + 4096, impulseAt), 512);
    EXPECT_LT(output.getMagnitude(0, 0, onset), 1e-6f);
    EXPECT_GT(output.getMagnitude(0, onset, 2048), 1e-3f);
}
