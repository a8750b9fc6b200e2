// Host-style validation of the built VST3 and LV2 bundles through JUCE's own hosting: what a demanding host
// (or a plug-in validator) does to a plug-in, within seconds. Instances come and go, rates run from 22050 to
// 192000 Hz, blocks from 0 to 8192 samples change size between calls, layouts switch between mono and stereo,
// parameters jump to random values and to their extremes, the state makes round trips at random moments,
// and the editor opens and closes while audio runs. The output must stay finite throughout; the sanitizer
// build (scripts/reliability.sh) runs the same test to keep the process clean.
#include <JuceHeader.h>
#include <gtest/gtest.h>

#include "AllowedAssertion.h"
#include "ProcessorStress.h"
#include "TemporaryHome.h"

#include <cmath>
#include <random>

namespace
{
constexpr int kLargestBlock = 8192;
const double kSampleRates[] = {22050.0, 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0};

struct HostedFormat
{
    std::unique_ptr<juce::AudioPluginFormat> format;
    juce::String identifier; // file for VST3, URI for LV2
    bool isVST3 = false;
};

HostedFormat vst3()
{
    return {std::make_unique<juce::VST3PluginFormat>(), BRIMVALE_VST3_BUNDLE, true};
}

HostedFormat lv2()
{
    auto format = std::make_unique<juce::LV2PluginFormat>();
    // LV2 hosts know bundles from their search path.
    format->searchPathsForPlugins(
        juce::FileSearchPath(juce::File(BRIMVALE_LV2_BUNDLE).getParentDirectory().getFullPathName()), true, false);
    return {std::move(format), JucePlugin_LV2URI, false};
}

std::unique_ptr<juce::AudioPluginInstance> instantiate(HostedFormat& hosted, double sampleRate, int blockSize)
{
    juce::OwnedArray<juce::PluginDescription> found;
    hosted.format->findAllTypesForFile(found, hosted.identifier);
    if (found.isEmpty())
        return nullptr;
    juce::String error;
    auto instance = hosted.format->createInstanceFromDescription(*found.getFirst(), sampleRate, blockSize, error);
    EXPECT_NE(instance, nullptr) << error;
    return instance;
}

bool setLayout(juce::AudioPluginInstance& plugin, const juce::AudioChannelSet& set)
{
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add(set);
    layout.outputBuses.add(set);
    return plugin.setBusesLayout(layout);
}

long long countNonFinite(const juce::AudioBuffer<float>& buffer, int channels, int numSamples)
{
    long long count = 0;
    for (int channel = 0; channel < channels; ++channel)
        for (int i = 0; i < numSamples; ++i)
            if (!std::isfinite(buffer.getSample(channel, i)))
                ++count;
    return count;
}

// One block of noise (or of nothing, for size 0) through the plug-in; returns the non-finite output samples.
long long processNoise(juce::AudioPluginInstance& plugin, juce::AudioBuffer<float>& storage, int numSamples,
                       std::mt19937& random)
{
    const int channels = juce::jmax(plugin.getTotalNumInputChannels(), plugin.getTotalNumOutputChannels());
    juce::AudioBuffer<float> block(storage.getArrayOfWritePointers(), channels, numSamples);
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    for (int channel = 0; channel < channels; ++channel)
        for (int i = 0; i < numSamples; ++i)
            block.setSample(channel, i, uniform(random));
    juce::MidiBuffer midi;
    plugin.processBlock(block, midi);
    return countNonFinite(block, plugin.getTotalNumOutputChannels(), numSamples);
}

void setRandomParameters(juce::AudioPluginInstance& plugin, std::mt19937& random)
{
    std::uniform_real_distribution<float> uniform(0.0f, 1.0f);
    for (auto* parameter : plugin.getParameters())
    {
        const auto choice = random() % 4;
        parameter->setValueNotifyingHost(choice == 0 ? 0.0f : choice == 1 ? 1.0f : uniform(random));
    }
}

void roundTripState(juce::AudioPluginInstance& plugin)
{
    juce::MemoryBlock state;
    plugin.getStateInformation(state);
    ASSERT_GT(state.getSize(), 0u);
    plugin.setStateInformation(state.getData(), static_cast<int>(state.getSize()));
}

// Many short lives: created at a random rate, prepared, run for a block or two, and destroyed, sometimes
// without releaseResources first, the way hosts tear plug-ins down while scanning or closing a project.
void instantiateAndDestroyMany(HostedFormat& hosted)
{
    std::mt19937 random(11);
    juce::AudioBuffer<float> storage(2, kLargestBlock);
    for (int life = 0; life < 8; ++life)
    {
        const double rate = kSampleRates[random() % std::size(kSampleRates)];
        auto plugin = instantiate(hosted, rate, 512);
        ASSERT_NE(plugin, nullptr);
        if (life % 3 == 2)
            continue; // destroyed before it was ever prepared
        plugin->prepareToPlay(rate, 512);
        EXPECT_EQ(processNoise(*plugin, storage, 1 + static_cast<int>(random() % 512), random), 0);
        if (life % 2 == 0)
            plugin->releaseResources();
    }
}

// Every rate in both layouts, block sizes from 0 to 8192 changing on every call, parameters and state
// changed between blocks.
void runRatesLayoutsAndBlockSizes(HostedFormat& hosted)
{
    auto plugin = instantiate(hosted, 48000.0, kLargestBlock);
    ASSERT_NE(plugin, nullptr);
    std::mt19937 random(12);
    juce::AudioBuffer<float> storage(2, kLargestBlock);
    const int edgeSizes[] = {0, 1, 2, 3, 31, 64, 127, 128, 129, 1000, 2047, 2048, 4095, 4096, 8191, 8192};

    // The LV2 bundle declares stereo ports only; VST3 offers mono too.
    juce::Array<juce::AudioChannelSet> layouts{juce::AudioChannelSet::stereo()};
    juce::AudioProcessor::BusesLayout mono;
    mono.inputBuses.add(juce::AudioChannelSet::mono());
    mono.outputBuses.add(juce::AudioChannelSet::mono());
    if (plugin->checkBusesLayoutSupported(mono))
        layouts.add(juce::AudioChannelSet::mono());

    for (const double rate : kSampleRates)
        for (const auto& set : layouts)
        {
            SCOPED_TRACE(juce::String(rate) + " Hz, " + set.getDescription());
            plugin->releaseResources();
            ASSERT_TRUE(setLayout(*plugin, set));
            plugin->prepareToPlay(rate, kLargestBlock);
            EXPECT_EQ(plugin->getTotalNumOutputChannels(), set.size());

            long long nonFinite = 0;
            for (size_t call = 0; call < std::size(edgeSizes); ++call)
            {
                const int size = call % 2 == 0 ? edgeSizes[call] : static_cast<int>(random() % (kLargestBlock + 1));
                if (random() % 3 == 0)
                    setRandomParameters(*plugin, random);
                if (random() % 5 == 0)
                    roundTripState(*plugin);
                nonFinite += processNoise(*plugin, storage, size, random);
            }
            EXPECT_EQ(nonFinite, 0);
        }
    plugin->releaseResources();
}

// Audio on its own thread at changing rates and layouts while automation, state round trips (on the
// message thread, as the plug-in formats have them) and the editor come and go.
void runWhileTheEditorOpensAndCloses(HostedFormat& hosted)
{
    auto plugin = instantiate(hosted, 48000.0, kLargestBlock);
    ASSERT_NE(plugin, nullptr);
    plugin->prepareToPlay(48000.0, kLargestBlock);

    ProcessorStress::Options options;
    options.seconds = 2.0;
    options.minimumBlockSize = 0;
    options.maximumBlockSize = kLargestBlock;
    options.hostCallsOnOwnThreads = false;
    options.minimumRounds = 12;
    // Through VST3 the host's editor window asks the plug-in for its view, which builds our editor, and
    // deleting the window deletes it. Embedding it needs a display, and with a display JUCE hosting a JUCE
    // plug-in in one process fails inside X11; JUCE's LV2 hosting cannot create an editor without a display
    // at all. So the editor comes and goes headless, through VST3.
    options.openEditor = hosted.isVST3 && juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr;
    const auto result = ProcessorStress::run(*plugin, options);

    EXPECT_EQ(result.nonFiniteOutputSamples, 0);
    EXPECT_GT(result.blocks, 10);
    EXPECT_GT(result.preparations, 1);
    EXPECT_GT(result.statesRestored, 1);
    if (options.openEditor)
    {
        EXPECT_GT(result.editorsOpened, 1);
    }
    plugin->releaseResources();
}
} // namespace

class HostValidation : public testing::TestWithParam<const char*>
{
protected:
    HostedFormat hosted() { return juce::String(GetParam()) == "VST3" ? vst3() : lv2(); }
    TemporaryHome home; // anything the instances write
    // The random parameters change the latency too.
    const AllowedAssertion allowed = restartRequestedFromThePluginsOwnThread();
};

TEST_P(HostValidation, InstancesComeAndGo)
{
    auto format = hosted();
    instantiateAndDestroyMany(format);
}

TEST_P(HostValidation, AllRatesLayoutsAndBlockSizesWithParameterAndStateChanges)
{
    auto format = hosted();
    runRatesLayoutsAndBlockSizes(format);
}

TEST_P(HostValidation, AudioKeepsRunningWhileEditorAutomationAndStateChange)
{
    auto format = hosted();
    runWhileTheEditorOpensAndCloses(format);
}

INSTANTIATE_TEST_SUITE_P(Formats, HostValidation, testing::Values("VST3", "LV2"),
                         [](const auto& testInfo) { return std::string(testInfo.param); });
