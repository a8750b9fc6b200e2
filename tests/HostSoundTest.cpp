// The built plug-in bundles played by real hosts: the LV2 through JUCE's lilv-based LV2 hosting with its default
// parameters, the VST3 through JUCE's VST3 hosting with parameters set and state saved and restored through the
// host interface.
#include <JuceHeader.h>
#include <gtest/gtest.h>

#include "PluginProcessor.h"
#include "HostedVst3.h"
#include "SoundMeasures.h"

using namespace SoundMeasures;

namespace
{
constexpr double kRate = 22050.0;
constexpr int kLatency = Template01AudioProcessor::kLatencySamples;

// Silence, then a unit impulse on both channels, then room for the response.
juce::AudioBuffer<float> impulseAfter(int leadIn, int after)
{
    juce::AudioBuffer<float> buffer(2, leadIn + after);
    buffer.clear();
    buffer.setSample(0, leadIn, 1.0f);
    buffer.setSample(1, leadIn, 1.0f);
    return buffer;
}

void expectNaturalDecay(const float* wet, int onset, double tailMs, double rate)
{
    const double slope = decaySlopeDbPerSecond(wet, onset + int(0.1 * tailMs * 0.001 * rate),
                                               onset + int(0.8 * tailMs * 0.001 * rate), rate);
    EXPECT_NEAR(slope * tailMs / 1000.0, -96.0, 96.0 * 0.08);
}
} // namespace

namespace
{
std::unique_ptr<juce::AudioPluginInstance> loadVst3()
{
    return HostedVst3::load(kRate);
}

std::unique_ptr<juce::AudioPluginInstance> loadLv2()
{
    juce::LV2PluginFormat format;
    format.searchPathsForPlugins(
        juce::FileSearchPath(juce::File(BRIMVALE_LV2_BUNDLE).getParentDirectory().getFullPathName()), true, false);
    return HostedVst3::instantiate(format, JucePlugin_LV2URI, kRate, 512);
}

// Plays the audio through the plug-in in blocks of 512. The first pacedSamples come no faster than a sound card
// would ask for them, so the worker builds its response in the time it would have in a session.
juce::AudioBuffer<float> play(juce::AudioPluginInstance& plugin, juce::AudioBuffer<float> audio, int pacedSamples = 0)
{
    juce::MidiBuffer midi;
    for (int start = 0; start < audio.getNumSamples(); start += 512)
    {
        const int length = juce::jmin(512, audio.getNumSamples() - start);
        juce::AudioBuffer<float> block(audio.getArrayOfWritePointers(), 2, start, length);
        plugin.processBlock(block, midi);
        if (start < pacedSamples)
            juce::Thread::sleep(int(1000.0 * length / kRate));
    }
    return audio;
}
} // namespace

TEST(HostLV2, DefaultsDelayTheDryImpulseByTheLatencyAndDecayOverTheTail)
{
    // No parameters are set: mix 50 %, tail 2500 ms, natural curve. In real time the impulse follows a second
    // of silence, time enough for the first response; as an offline bounce (the host's freewheeling port) the
    // plug-in waits for its response instead.
    const int leadIn = int(1.0 * kRate);
    const auto input = impulseAfter(leadIn, kLatency + int(2.8 * kRate));
    for (const bool offline : {false, true})
    {
        SCOPED_TRACE(offline ? "offline" : "real time");
        auto plugin = loadLv2();
        ASSERT_NE(plugin, nullptr);
        plugin->setNonRealtime(offline);
        plugin->prepareToPlay(kRate, 512);
        const auto output = play(*plugin, input, offline ? 0 : leadIn);
        EXPECT_EQ(plugin->getLatencySamples(), kLatency);

        for (int channel = 0; channel < 2; ++channel)
        {
            const float* x = output.getReadPointer(channel);
            // Nothing before the delayed impulse but the transform's rounding noise (the block that holds the
            // impulse is convolved as a whole).
            EXPECT_LT(energy(x, 0, leadIn + kLatency), 1e-20);
            // Half of the dry impulse, and the first sample of the reverb on top of it.
            EXPECT_NEAR(x[leadIn + kLatency], 0.5f, 0.1f);
        }
        expectNaturalDecay(output.getReadPointer(0), leadIn + kLatency + 1, 2500.0, kRate);
    }
}

TEST(HostVST3, ParametersSetByTheHostGiveLatencyDecayAndAStateThatRestores)
{
    auto plugin = loadVst3();
    ASSERT_NE(plugin, nullptr);
    HostedVst3::set(*plugin, "MIX_ID", 0);
    plugin->setNonRealtime(true); // an offline bounce: every response is in place before audio reaches it
    plugin->prepareToPlay(kRate, 512);
    EXPECT_EQ(plugin->getLatencySamples(), kLatency);

    // Mix 0: the impulse comes back unchanged, exactly one latency late.
    const auto dry = play(*plugin, impulseAfter(0, 2 * kLatency));
    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < dry.getNumSamples(); ++i)
            ASSERT_EQ(dry.getSample(channel, i), i == kLatency ? 1.0f : 0.0f) << channel << ", " << i;

    // Mix 100 with a 1000 ms natural tail.
    HostedVst3::set(*plugin, "MIX_ID", 100);
    HostedVst3::set(*plugin, "TAIL_ID", 1000);
    HostedVst3::set(*plugin, "WIDTH_ID", 70);
    HostedVst3::set(*plugin, "RANDOM_ID", 12);
    // Silence first, so the mix glide has settled and the new response is in place (cutting the old tail).
    juce::AudioBuffer<float> silent(2, int(0.1 * kRate));
    silent.clear();
    play(*plugin, silent);
    const auto input = impulseAfter(0, kLatency + int(1.2 * kRate));
    const auto wet = play(*plugin, input);
    expectNaturalDecay(wet.getReadPointer(0), kLatency, 1000.0, kRate);

    // The host saves the state and opens it in a new instance, which renders the same audio to the bit.
    juce::MemoryBlock state;
    plugin->getStateInformation(state);
    plugin->releaseResources();

    auto reopened = loadVst3();
    ASSERT_NE(reopened, nullptr);
    reopened->setStateInformation(state.getData(), int(state.getSize()));
    for (int i = 0; i < plugin->getParameters().size(); ++i)
        EXPECT_EQ(reopened->getParameters()[i]->getValue(), plugin->getParameters()[i]->getValue())
            << plugin->getParameters()[i]->getName(100);

    auto fresh = loadVst3();
    ASSERT_NE(fresh, nullptr);
    fresh->setStateInformation(state.getData(), int(state.getSize()));
    for (auto* instance : {reopened.get(), fresh.get()})
    {
        instance->setNonRealtime(true);
        instance->prepareToPlay(kRate, 512);
    }
    const auto first = play(*reopened, input);
    const auto second = play(*fresh, input);
    EXPECT_GT(energy(first.getReadPointer(0), kLatency, 2048), 0.0);
    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < first.getNumSamples(); ++i)
            ASSERT_EQ(first.getSample(channel, i), second.getSample(channel, i)) << channel << ", " << i;
    expectNaturalDecay(first.getReadPointer(0), kLatency, 1000.0, kRate);
}
