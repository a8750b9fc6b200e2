// The first sound after preparing, and after a state restored while the host plays, is the settings' own sound:
// every smoothed setting starts on its target, so a hit at sample 0 renders exactly like the same hit later.
// Changes while playing still glide.
//
// The renders run at 96 kHz, where the plug-in's 4096 samples of latency last only 43 ms: a glide from the
// construction values would still be under way when the hit reaches the mix and the output gain.
#include <JuceHeader.h>
#include <gtest/gtest.h>

#include "ProcessorSupport.h"

#include <set>
#include <string>
#include <vector>

using namespace ProcessorSupport;

namespace
{
constexpr double kRate = 96000.0;
constexpr int kBlock = 512;
// The later hit: about half a second in, a whole number of convolver partitions and shimmer hops, so that the
// hit meets the block-wise stages where the first one did.
constexpr int kLater = 48 * 1024;
// The hit's whole sound: latency, the longest pre-delay and tail below, and some margin.
constexpr int kHitLength = 74 * kBlock;
constexpr float kTolerance = 1.0e-6f;

struct Setting
{
    const char* id;
    float value;
};

// Every render has a short tail.
const std::vector<Setting> kBase = {{"TAIL_ID", 200}};

struct Row
{
    Setting setting;           // away from its default
    std::vector<Setting> with; // what makes it heard (the effect it belongs to switched in)
    // The effect keeps moving while it is on, silence or not (the detune's sweeps), so a hit half a second
    // later meets it elsewhere; then only the restore, which switches it on, starts it where preparing does.
    bool movesWhileOn = false;
};

const Row kRows[] = {
    {{"SHIMMER_ID", 60}, {}},
    {{"SHIMMER_LO_ID", 20}, {{"SHIMMER_ID", 60}}},
    {{"SHIMMER_HI_ID", 90}, {{"SHIMMER_ID", 60}}},
    {{"SHIMMER_POWER_ID", 0}, {{"SHIMMER_ID", 60}}},
    {{"SOURCE_ID", 40}, {{"SHIMMER_ID", 60}}},
    {{"DETUNE_ID", 70}, {}, true},
    {{"DETUNE_WOW_ID", 90}, {{"DETUNE_ID", 70}}, true},
    {{"DETUNE_SHAKE_ID", 10}, {{"DETUNE_ID", 70}}, true},
    {{"DETUNE_SPEED_ID", 80}, {{"DETUNE_ID", 70}}, true},
    {{"DETUNE_POWER_ID", 0}, {{"DETUNE_ID", 70}}},
    {{"DUCKER_ID", 80}, {}},
    {{"DUCKER_THRESHOLD_ID", -40}, {{"DUCKER_ID", 80}}},
    {{"DUCKER_RATIO_ID", 2}, {{"DUCKER_ID", 80}}},
    {{"DUCKER_ATTACK_ID", 5}, {{"DUCKER_ID", 80}}},
    {{"DUCKER_HOLD_ID", 50}, {{"DUCKER_ID", 80}}},
    {{"DUCKER_RELEASE_ID", 200}, {{"DUCKER_ID", 80}}},
    {{"DUCKER_POWER_ID", 0}, {{"DUCKER_ID", 80}}},
    {{"CURVE_ID", 1}, {}},
    {{"TYPE_ID", 3}, {}},
    {{"SPLIT_ID", 0}, {}},
    {{"FLIP_ID", 1}, {}},
    {{"MIX_ID", 80}, {}},
    {{"PREDELAY_ID", 100}, {}},
    {{"TAIL_ID", 150}, {}},
    {{"WIDTH_ID", 30}, {}},
    {{"INPUT_ID", -12}, {}},
    {{"OUTPUT_ID", 6}, {}},
    {{"HPF_ID", 400}, {}},
    {{"LPF_ID", 3000}, {}},
    {{"RANDOM_ID", 37}, {}},
};

std::unique_ptr<Template01AudioProcessor> processorWith(const std::vector<Setting>& settings)
{
    auto processor = makeProcessor();
    for (const auto& [id, value] : settings)
        set(*processor, id, value);
    // Offline, so every response is in place when the audio reaches it.
    processor->setNonRealtime(true);
    return processor;
}

std::vector<Setting> settingsOf(const Row& row)
{
    auto settings = kBase;
    settings.insert(settings.end(), row.with.begin(), row.with.end());
    settings.push_back(row.setting);
    return settings;
}

// The processor's output for a unit impulse on both channels at `at`, `length` samples in all.
juce::AudioBuffer<float> hitAt(Template01AudioProcessor& processor, int at, int length)
{
    return render(processor, impulse(length, at), kBlock);
}

// Largest difference between `first` and `later` shifted back by `shift` samples, over the first hit's length.
float largestDifference(const juce::AudioBuffer<float>& first, const juce::AudioBuffer<float>& later, int shift)
{
    float largest = 0.0f;
    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < kHitLength; ++i)
            largest = std::max(largest, std::abs(first.getSample(channel, i) - later.getSample(channel, i + shift)));
    return largest;
}
} // namespace

// Each row sets one parameter away from its default. The hit at sample 0 after preparing must sound like a hit half
// a second later in the same settings, and like a hit right after those settings were restored, as a state, into a
// processor that had been playing the defaults for half a second.
TEST(FirstSample, AHitAtSampleZeroSoundsLikeTheSameHitLater)
{
    for (const auto& row : kRows)
    {
        SCOPED_TRACE(std::string(row.setting.id) + " = " + std::to_string(row.setting.value));
        const auto settings = settingsOf(row);

        auto first = processorWith(settings);
        first->prepareToPlay(kRate, kBlock);
        const auto atZero = hitAt(*first, 0, kHitLength);
        ASSERT_GT(atZero.getMagnitude(0, kHitLength), 0.01f);

        if (!row.movesWhileOn)
        {
            auto same = processorWith(settings);
            same->prepareToPlay(kRate, kBlock);
            EXPECT_LE(largestDifference(atZero, hitAt(*same, kLater, kLater + kHitLength), kLater), kTolerance)
                << "a hit half a second after preparing";
        }

        auto restored = processorWith(kBase);
        restored->prepareToPlay(kRate, kBlock);
        juce::AudioBuffer<float> silence(2, kLater);
        silence.clear();
        (void)render(*restored, silence, kBlock);
        restoreState(*restored, saveState(*processorWith(settings)));
        auto afterRestore = hitAt(*restored, 0, kHitLength);
        EXPECT_LE(largestDifference(atZero, afterRestore, 0), kTolerance) << "a hit right after a restore";
    }
}

// The table covers every parameter that reaches the engine, so one added later is tested from its first sample too.
TEST(FirstSample, TheTableCoversEveryParameterOfTheEngine)
{
    std::set<std::string> inTable;
    for (const auto& row : kRows)
        inTable.insert(row.setting.id);
    for (const auto& tableRow : ParameterTable::all())
        if (tableRow.apply != nullptr)
        {
            EXPECT_EQ(inTable.count(tableRow.id), 1u) << tableRow.id;
        }
}

// A change while the host plays still glides: the input gain moves from 0 dB towards -12 dB over about 20 ms
// (99 % of the step), starting from where it was, rather than jumping.
TEST(FirstSample, ChangesWhilePlayingStillGlide)
{
    auto processor = processorWith({{"MIX_ID", 0}});
    processor->prepareToPlay(kRate, kBlock);
    const int latency = Template01AudioProcessor::kLatencySamples;
    juce::AudioBuffer<float> level(2, 8 * latency);
    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < level.getNumSamples(); ++i)
            level.setSample(channel, i, 0.5f);

    juce::AudioBuffer<float> before(level);
    (void)render(*processor, before, kBlock);
    set(*processor, "INPUT_ID", -12.0f);
    auto after = render(*processor, level, kBlock);

    // The dry path is the gained input one latency late.
    const auto gainAt = [&](int samplesAfterChange) { return after.getSample(0, latency + samplesAfterChange) / 0.5f; };
    const float target = std::pow(10.0f, -12.0f / 20.0f);
    EXPECT_NEAR(gainAt(0), 1.0f, 0.01f) << "the first sample after the change is near the old gain";
    EXPECT_GT(gainAt(int(0.005 * kRate)), gainAt(int(0.015 * kRate)));
    EXPECT_NEAR(gainAt(int(0.020 * kRate)), target, 0.011f * (1.0f - target)) << "99 % of the way after 20 ms";
    EXPECT_FLOAT_EQ(gainAt(int(0.2 * kRate)), target);
}

// A host that plays as fast as it can right after preparing, or right after restoring a state into a prepared
// processor, without saying it renders offline, hears the reverb from the first sample: the response is built
// before prepareToPlay() and setStateInformation() return. Its first second of noise is within 0.5 dB, per 50 ms,
// of the offline render.
TEST(FirstSample, ARealTimeHostHearsTheReverbFromTheFirstBlock)
{
    const std::vector<Setting> settings = {{"MIX_ID", 100}, {"TAIL_ID", 1800}, {"TYPE_ID", 3}, {"RANDOM_ID", 12}};
    for (double rate : {48000.0, 96000.0})
        for (bool restore : {false, true})
        {
            SCOPED_TRACE(testing::Message() << rate << (restore ? " after a restore" : " after preparing"));
            const int length = int(rate);
            juce::AudioBuffer<float> noise(2, length);
            juce::Random random(77);
            for (int channel = 0; channel < 2; ++channel)
                for (int i = 0; i < length; ++i)
                    noise.setSample(channel, i, 0.5f * (random.nextFloat() - 0.5f));

            auto offline = processorWith(settings);
            offline->prepareToPlay(rate, kBlock);
            const auto reference = render(*offline, noise, kBlock);

            auto live = makeProcessor();
            if (restore)
            {
                live->prepareToPlay(rate, kBlock);
                restoreState(*live, saveState(*processorWith(settings)));
            }
            else
            {
                for (const auto& [id, value] : settings)
                    set(*live, id, value);
                live->prepareToPlay(rate, kBlock);
            }
            const auto played = render(*live, noise, kBlock);

            const int window = int(0.05 * rate);
            for (int start = Template01AudioProcessor::kLatencySamples; start + window <= length; start += window)
            {
                const auto levelDb = [&](const juce::AudioBuffer<float>& b)
                { return 20.0 * std::log10(double(b.getRMSLevel(0, start, window)) + 1e-30); };
                ASSERT_NEAR(levelDb(played), levelDb(reference), 0.5) << "at " << start;
            }
        }
}
