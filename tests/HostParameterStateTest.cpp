// What a host reads back after a state round trip, through JUCE's VST3 hosting of the built bundle: every
// parameter is set to a random, unsnapped normalised value, as a validator or an automation curve would; the
// host reads them, saves the state, moves them elsewhere and restores; it must read what it read before.
#include <JuceHeader.h>
#include <gtest/gtest.h>

#include "AllowedAssertion.h"
#include "HostedParameters.h"
#include "MessagePump.h"
#include "PluginProcessor.h"
#include "TemporaryHome.h"

#include <algorithm>
#include <random>
#include <thread>

namespace
{
std::unique_ptr<juce::AudioPluginInstance> loadVst3()
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> descriptions;
    format.findAllTypesForFile(descriptions, BRIMVALE_VST3_BUNDLE);
    if (descriptions.isEmpty())
        return nullptr;
    juce::String error;
    auto instance = format.createInstanceFromDescription(*descriptions.getFirst(), 48000.0, 512, error);
    EXPECT_NE(instance, nullptr) << error;
    return instance;
}

// Prepares the plug-in for 48 kHz in blocks of 512 and lists its own parameters, in its order (the wrapper's
// bypass and program parameters come last).
std::vector<juce::AudioProcessorParameter*> prepareWithOwnParameters(juce::AudioPluginInstance& plugin)
{
    plugin.prepareToPlay(48000.0, 512);
    std::vector<juce::AudioProcessorParameter*> ours;
    for (auto* parameter : plugin.getParameters())
        if (!isWrapperParameter(*parameter))
            ours.push_back(parameter);
    EXPECT_EQ(ours.size(), size_t(Template01AudioProcessor::kNumParameters));
    return ours;
}

void processSilence(juce::AudioPluginInstance& plugin, int blocks)
{
    juce::AudioBuffer<float> buffer(2, 512);
    juce::MidiBuffer midi;
    for (int i = 0; i < blocks; ++i)
    {
        buffer.clear();
        plugin.processBlock(buffer, midi);
    }
}

void setRandomly(const std::vector<juce::AudioProcessorParameter*>& parameters, std::mt19937& random)
{
    std::uniform_real_distribution<float> uniform(0.0f, 1.0f);
    for (auto* parameter : parameters)
    {
        parameter->beginChangeGesture();
        parameter->setValueNotifyingHost(uniform(random));
        parameter->endChangeGesture();
    }
}

bool isSelectorOrSwitch(const juce::RangedAudioParameter& parameter)
{
    const auto& range = parameter.getNormalisableRange();
    return (range.end - range.start) / range.interval < float(ParameterManager::kMostSelectorPositions);
}

// Runs the host's message loop until every selector and switch reads one of its positions (the plug-in answers
// a value between them on its message thread), or a second has passed on a loaded machine.
void letSelectorsAnswer(const std::vector<juce::AudioProcessorParameter*>& parameters,
                        Template01AudioProcessor& reference)
{
    const auto deadline = juce::Time::getMillisecondCounter() + 1000;
    auto allOnPositions = [&]
    {
        for (size_t i = 0; i < parameters.size(); ++i)
        {
            const auto& own = dynamic_cast<juce::RangedAudioParameter&>(*reference.getParameters()[int(i)]);
            const float value = parameters[i]->getValue();
            if (isSelectorOrSwitch(own) && own.convertTo0to1(own.convertFrom0to1(value)) != value)
                return false;
        }
        return true;
    };
    do
        pumpMessagesFor(10);
    while (!allOnPositions() && juce::Time::getMillisecondCounter() < deadline);
}

std::vector<float> read(const std::vector<juce::AudioProcessorParameter*>& parameters)
{
    std::vector<float> values;
    for (auto* parameter : parameters)
        values.push_back(parameter->getValue());
    return values;
}
} // namespace

TEST(HostParameterState, RestoredStateReadsWhatTheHostReadBeforeTheSave)
{
    const TemporaryHome home;
    // The random parameters change the latency too.
    const auto allowed = restartRequestedFromThePluginsOwnThread();
    auto plugin = loadVst3();
    ASSERT_NE(plugin, nullptr);
    const auto parameters = prepareWithOwnParameters(*plugin);

    Template01AudioProcessor reference;
    std::mt19937 random(5);
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    for (int round = 0; round < 20; ++round)
    {
        SCOPED_TRACE("round " + juce::String(round));
        // The second half with the editor open, whose controls and timer follow the panel parameter. Without a
        // display the host builds it headless; with one, JUCE hosting a JUCE editor in one process fails in X11.
        if (round == 10 && juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        {
            editor.reset(plugin->createEditorIfNeeded());
            ASSERT_NE(editor, nullptr);
        }
        setRandomly(parameters, random);
        processSilence(*plugin, 2);
        letSelectorsAnswer(parameters, reference);
        const auto before = read(parameters);

        juce::MemoryBlock state;
        plugin->getStateInformation(state);
        setRandomly(parameters, random);
        processSilence(*plugin, 2);
        pumpMessagesFor(50);
        plugin->setStateInformation(state.getData(), int(state.getSize()));
        processSilence(*plugin, 2);
        pumpMessagesFor(50);
        const auto after = read(parameters);

        for (size_t i = 0; i < parameters.size(); ++i)
        {
            const auto& own = dynamic_cast<juce::RangedAudioParameter&>(*reference.getParameters()[int(i)]);
            SCOPED_TRACE(own.getParameterID());
            // What the state holds is the parameter's position nearest to the host's value.
            const float position = own.convertTo0to1(own.convertFrom0to1(before[i]));
            EXPECT_NEAR(after[i], position, 1e-6f);
            // A selector or switch has told the host that position before the save. A continuous parameter
            // keeps the host's value to within half its step in its own units (1 Hz, 1 ms, 0.1 dB ...).
            const auto& range = own.getNormalisableRange();
            if (isSelectorOrSwitch(own))
                EXPECT_EQ(after[i], before[i]);
            else
                EXPECT_NEAR(range.convertFrom0to1(after[i]), range.convertFrom0to1(before[i]),
                            0.5f * range.interval * 1.001f);
        }
    }
    editor.reset();
    plugin->releaseResources();
}

// As a validator runs its tests one after the other: an earlier test leaves every selector and switch on a value
// between its positions, set by the host on its message thread or sent with a block; the next one saves at once,
// reads every value, moves them all and restores, with no message loop in between, and expects what it read.
TEST(HostParameterState, SelectorsReadBackTheirPositionRightAfterASave)
{
    const TemporaryHome home;
    // The latency is one of the switches.
    const auto allowed = restartRequestedFromThePluginsOwnThread();
    auto plugin = loadVst3();
    ASSERT_NE(plugin, nullptr);
    const auto parameters = prepareWithOwnParameters(*plugin);

    Template01AudioProcessor reference;
    std::vector<size_t> stepped;
    for (size_t i = 0; i < parameters.size(); ++i)
        if (isSelectorOrSwitch(dynamic_cast<juce::RangedAudioParameter&>(*reference.getParameters()[int(i)])))
            stepped.push_back(i);
    ASSERT_FALSE(stepped.empty());

    std::mt19937 random(11);
    std::uniform_real_distribution<float> uniform(0.0f, 1.0f);
    for (int round = 0; round < 40; ++round)
    {
        const bool withBlock = round % 2 == 1;
        SCOPED_TRACE("round " + juce::String(round) + (withBlock ? ", sent with a block" : ", set directly"));
        for (auto i : stepped)
            parameters[i]->setValue(uniform(random));
        if (withBlock)
            processSilence(*plugin, 1);

        juce::MemoryBlock state;
        plugin->getStateInformation(state);
        const auto before = read(parameters);
        for (auto* parameter : parameters)
            parameter->setValue(uniform(random));
        plugin->setStateInformation(state.getData(), int(state.getSize()));
        const auto after = read(parameters);

        for (auto i : stepped)
        {
            SCOPED_TRACE(parameters[i]->getName(100));
            EXPECT_EQ(after[i], before[i]);
        }
    }
    plugin->releaseResources();
}

// A validator's state-restoration test with the wrapper's program parameter among the parameters it sets (every
// automatable one but the bypass): it saves, reads every value, sets each to a random one and restores at once,
// with no message loop in between, and expects what it read, and the same state from the next save. It sets the
// values on the host's message thread, or on a thread of its own, whose values the host hands on to the plug-in
// as its state call begins (the program first loads the preset it names, then the restore follows). Blocks and
// the message loop afterwards leave the restored values as they are.
TEST(HostParameterState, TheProgramParameterReadsBackWithTheRestAfterARestore)
{
    const TemporaryHome home;
    // The random parameters change the latency too.
    const auto allowed = restartRequestedFromThePluginsOwnThread();
    auto plugin = loadVst3();
    ASSERT_NE(plugin, nullptr);
    prepareWithOwnParameters(*plugin);
    std::vector<juce::AudioProcessorParameter*> parameters;
    for (auto* parameter : plugin->getParameters())
        if (parameter->isAutomatable() && parameter->getName(100) != "Bypass")
            parameters.push_back(parameter);
    ASSERT_EQ(std::count_if(parameters.begin(), parameters.end(),
                            [](auto* parameter) { return parameter->getName(100) == "Program"; }),
              1);

    std::mt19937 random(3);
    std::uniform_real_distribution<float> uniform(0.0f, 1.0f);
    const auto setRandomValues = [&]
    {
        for (auto* parameter : parameters)
            parameter->setValue(uniform(random));
    };
    for (int round = 0; round < 24; ++round)
    {
        const bool fromOwnThread = round % 2 == 1;
        SCOPED_TRACE("round " + juce::String(round) + (fromOwnThread ? ", set on another thread" : ", set here"));
        juce::MemoryBlock state;
        plugin->getStateInformation(state);
        const auto before = read(parameters);
        if (fromOwnThread)
            std::thread(setRandomValues).join();
        else
            setRandomValues();
        plugin->setStateInformation(state.getData(), int(state.getSize()));

        const auto expectRestored = [&](const char* when)
        {
            const auto after = read(parameters);
            for (size_t i = 0; i < parameters.size(); ++i)
                EXPECT_EQ(after[i], before[i]) << parameters[i]->getName(100) << " " << when;
            juce::MemoryBlock again;
            plugin->getStateInformation(again);
            EXPECT_TRUE(again == state) << "the next save " << when;
        };
        expectRestored("right after the restore");
        // Every few rounds, what the plug-in or the host posted meanwhile arrives.
        if (round % 4 >= 2)
        {
            processSilence(*plugin, 2);
            pumpMessagesFor(150);
            processSilence(*plugin, 2);
            expectRestored("after blocks and the message loop");
        }
    }
    plugin->releaseResources();
}
