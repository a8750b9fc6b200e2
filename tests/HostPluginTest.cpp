// Loads the built VST3 and LV2 bundles through JUCE's own plug-in hosting, as a DAW would.
#include <JuceHeader.h>
#include <gtest/gtest.h>

#include "AllowedAssertion.h"
#include "FactoryPresets.h"
#include "HostedLv2.h"
#include "HostedParameters.h"
#include "MessagePump.h"
#include "PluginProcessor.h"
#include "PresetManager.h"
#include "TemporaryFolder.h"
#include "TemporaryHome.h"

#include <cstdlib>
#include <fstream>

namespace
{
// The bundle to load: the built one, or the copy the environment names (the install test points it at one
// that an install put in place).
juce::String bundle(const char* variable, const char* built)
{
    // getenv returns null only when the variable is unset, so a variable set to an empty string
    // still replaces the built path. CharPointer_UTF8 makes the String decode the bytes as UTF-8,
    // which keeps paths with non-ASCII characters intact.
    const char* chosen = std::getenv(variable);
    return juce::CharPointer_UTF8(chosen != nullptr ? chosen : built);
}

// The path is a bundle file for VST3 and a URI for LV2. The function returns a value, so it cannot
// use ASSERT macros: it records a failure and may return null, which each caller must check before
// using the instance.
std::unique_ptr<juce::AudioPluginInstance> loadPlugin(juce::AudioPluginFormat& format, const juce::String& path)
{
    // The array owns the descriptions, so the reference taken from it below is valid only until
    // this function returns.
    juce::OwnedArray<juce::PluginDescription> descriptions;
    format.findAllTypesForFile(descriptions, path);
    if (descriptions.isEmpty())
    {
        ADD_FAILURE() << "no plug-in found in " << path;
        return nullptr;
    }
    EXPECT_EQ(descriptions.size(), 1);
    const auto& description = *descriptions.getFirst();
    EXPECT_EQ(description.name, "Brimvale");
    EXPECT_FALSE(description.isInstrument);

    juce::String error;
    auto instance = format.createInstanceFromDescription(description, 48000.0, 512, error);
    EXPECT_NE(instance, nullptr) << error;
    return instance;
}

juce::Array<juce::AudioProcessorParameter*> ownParameters(juce::AudioPluginInstance& hosted)
{
    juce::Array<juce::AudioProcessorParameter*> ours;
    for (auto* p : hosted.getParameters())
        if (!isWrapperParameter(*p))
            ours.add(p);
    return ours;
}

// The reference table comes from a processor built in this process: the hosted copy must match it.
void expectSameParametersInOrder(juce::AudioPluginInstance& hosted)
{
    Template01AudioProcessor reference;
    const auto& expected = reference.getParameters();
    const auto ours = ownParameters(hosted);
    ASSERT_EQ(ours.size(), expected.size());

    for (int i = 0; i < expected.size(); ++i)
    {
        auto* want = expected[i];
        auto* got = ours[i];
        SCOPED_TRACE(want->getName(100).toStdString());
        EXPECT_EQ(got->getName(100), want->getName(100));
        EXPECT_EQ(got->getLabel(), want->getLabel());
        EXPECT_NEAR(got->getDefaultValue(), want->getDefaultValue(), 1e-6f);
        EXPECT_NEAR(got->getValue(), want->getValue(), 1e-6f);
        for (float normalised : {0.0f, 0.25f, 0.5f, 1.0f})
            EXPECT_EQ(got->getText(normalised, 100), want->getText(normalised, 100)) << normalised;
    }
}

void expectLayouts(juce::AudioPluginInstance& hosted)
{
    using Set = juce::AudioChannelSet;
    // Input and output must have the same width: mono to mono and stereo to stereo are accepted,
    // while a change of channel count is refused in either direction.
    const std::tuple<Set, Set, bool> cases[] = {{Set::stereo(), Set::stereo(), true},
                                                {Set::mono(), Set::mono(), true},
                                                {Set::mono(), Set::stereo(), false},
                                                {Set::stereo(), Set::mono(), false}};
    for (const auto& [in, out, supported] : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add(in);
        layout.outputBuses.add(out);
        EXPECT_EQ(hosted.checkBusesLayoutSupported(layout), supported)
            << in.getDescription() << " -> " << out.getDescription();
    }
}
} // namespace

TEST(HostVST3, LoadsWithItsParametersLatencyAndLayouts)
{
    juce::VST3PluginFormat format;
    auto plugin = loadPlugin(format, bundle("BRIMVALE_VST3_BUNDLE", BRIMVALE_VST3_BUNDLE));
    ASSERT_NE(plugin, nullptr);
    EXPECT_EQ(plugin->getPluginDescription().version, JucePlugin_VersionString) << "the project's version";

    int wrapperParameters = 0;
    for (auto* p : plugin->getParameters())
        wrapperParameters += isWrapperParameter(*p) ? 1 : 0;
    EXPECT_EQ(wrapperParameters, 2) << "the VST3 wrapper adds its own bypass and program parameters";
    EXPECT_EQ(plugin->getParameters().size(), 34);

    expectSameParametersInOrder(*plugin);

    plugin->prepareToPlay(48000.0, 512);
    EXPECT_EQ(plugin->getLatencySamples(), 4096);
    EXPECT_EQ(plugin->getTotalNumInputChannels(), 2);
    EXPECT_EQ(plugin->getTotalNumOutputChannels(), 2);
    plugin->releaseResources();

    expectLayouts(*plugin);
}

// The host learns a change of LATENCY_ID's mode as VST3 tells it, by a restart of the component for its
// latency, from an edit (the host's own parameter call here), a restored state, and back; it offers the
// parameter no automation.
TEST(HostVST3, TheReportedLatencyFollowsTheLatencySetting)
{
    juce::VST3PluginFormat format;
    auto plugin = loadPlugin(format, BRIMVALE_VST3_BUNDLE);
    ASSERT_NE(plugin, nullptr);
    plugin->prepareToPlay(48000.0, 512);
    ASSERT_EQ(plugin->getLatencySamples(), 4096);

    const auto allowed = restartRequestedFromThePluginsOwnThread();
    Template01AudioProcessor reference;
    auto* ours = reference.getValueTreeState().getParameter("LATENCY_ID");
    auto* latency = ownParameters(*plugin)[ours->getParameterIndex()];
    EXPECT_FALSE(latency->isAutomatable());

    const auto expectLatency = [&](int samples, const char* after)
    {
        for (int i = 0; i < 100 && plugin->getLatencySamples() != samples; ++i)
            pumpMessagesFor(10);
        EXPECT_EQ(plugin->getLatencySamples(), samples) << after;
    };
    latency->setValueNotifyingHost(1.0f);
    expectLatency(0, "the host set ZERO");
    juce::MemoryBlock zeroState;
    plugin->getStateInformation(zeroState);
    latency->setValueNotifyingHost(0.0f);
    expectLatency(4096, "the host set 4096");
    plugin->setStateInformation(zeroState.getData(), int(zeroState.getSize()));
    expectLatency(0, "a state saved in ZERO");

    // Prepared again, the plug-in still reports the latency of its mode.
    plugin->releaseResources();
    plugin->prepareToPlay(96000.0, 64);
    EXPECT_EQ(plugin->getLatencySamples(), 0);
    plugin->releaseResources();
}

// The factory presets are the VST3's programs, named and ordered as the preset bar lists them. A program the host
// chooses gives the values of the preset's file, the file the build writes and installs, which the host reads
// back by the time it saves; the session saved then restores them, the preset's name in the bar and the program.
TEST(HostVST3, TheFactoryPresetsAreItsProgramsAndASavedProgramComesBack)
{
    juce::VST3PluginFormat format;
    auto plugin = loadPlugin(format, bundle("BRIMVALE_VST3_BUNDLE", BRIMVALE_VST3_BUNDLE));
    ASSERT_NE(plugin, nullptr);
    // Processors are large (the engine holds its buffers by value): on the heap.
    const auto reference = std::make_unique<Template01AudioProcessor>();
    const auto fromFile = std::make_unique<Template01AudioProcessor>();

    // The bar's list, without files of the user's own: the factory presets, each by its name.
    const auto userFolder = makeUniqueTemporaryFolder("brimvale-programs");
    PresetManager bar(reference->getValueTreeState(), {}, userFolder.getFullPathName().toStdString() + "/",
                      FactoryPresets::files(reference->getParameters()));
    bar.createList();
    const auto& listed = bar.getPresetList();
    ASSERT_EQ(plugin->getNumPrograms(), static_cast<int>(listed.size()));
    ASSERT_EQ(plugin->getNumPrograms(), 11);
    for (int program = 0; program < plugin->getNumPrograms(); ++program)
    {
        EXPECT_EQ(listed[size_t(program)], PresetManager::factoryEntry(bar.getLabelText(listed[size_t(program)])));
        EXPECT_EQ(plugin->getProgramName(program), PresetManager::toText(bar.getLabelText(listed[size_t(program)])));
    }
    userFolder.deleteRecursively();

    plugin->prepareToPlay(48000.0, 512);
    juce::AudioBuffer<float> buffer(2, 512);
    juce::MidiBuffer midi;
    const auto hosted = ownParameters(*plugin);
    for (int program : {5, 0, plugin->getNumPrograms() - 1})
    {
        const auto name = plugin->getProgramName(program);
        SCOPED_TRACE(name.toStdString());
        plugin->setCurrentProgram(program);
        EXPECT_EQ(plugin->getCurrentProgram(), program);

        std::ifstream file(BRIMVALE_BUILD_PRESET_FOLDER + name.toStdString() + ".tvp");
        const auto values = PresetManager::readPreset(file, PresetManager::presetParameters(fromFile->getParameters()));
        ASSERT_TRUE(values.has_value());
        PresetManager::applyPreset(*values, PresetManager::presetParameters(fromFile->getParameters()));

        juce::MemoryBlock hostState;
        plugin->getStateInformation(hostState);
        buffer.clear();
        plugin->processBlock(buffer, midi);
        for (int i = 0; i < fromFile->getParameters().size(); ++i)
            EXPECT_EQ(hosted[i]->getValue(), fromFile->getParameters()[i]->getValue())
                << "the host reads " << fromFile->getParameters()[i]->getName(100);

        const auto document = juce::AudioProcessor::getXmlFromBinary(hostState.getData(), int(hostState.getSize()));
        ASSERT_NE(document, nullptr);
        juce::MemoryBlock pluginState;
        ASSERT_TRUE(pluginState.fromBase64Encoding(document->getChildElementAllSubText("IComponent", {})));
        const auto restored = std::make_unique<Template01AudioProcessor>();
        restored->setStateInformation(pluginState.getData(), int(pluginState.getSize()));
        EXPECT_EQ(restored->getPresetName(), name);
        EXPECT_EQ(restored->getCurrentProgram(), program);
        for (int i = 0; i < fromFile->getParameters().size(); ++i)
            EXPECT_EQ(restored->getParameters()[i]->getValue(), fromFile->getParameters()[i]->getValue())
                << fromFile->getParameters()[i]->getName(100);

        // Another program, then the session restored: the host reads the saved program and values again.
        plugin->setCurrentProgram((program + 3) % plugin->getNumPrograms());
        plugin->setStateInformation(hostState.getData(), int(hostState.getSize()));
        EXPECT_EQ(plugin->getCurrentProgram(), program);
        for (int i = 0; i < fromFile->getParameters().size(); ++i)
            EXPECT_EQ(hosted[i]->getValue(), fromFile->getParameters()[i]->getValue())
                << "restored, the host reads " << fromFile->getParameters()[i]->getName(100);
    }
    plugin->releaseResources();
}

TEST(HostVST3, ReportsTheTailAsItFollowsTailAndPreDelay)
{
    juce::VST3PluginFormat format;
    auto plugin = loadPlugin(format, BRIMVALE_VST3_BUNDLE);
    ASSERT_NE(plugin, nullptr);
    plugin->prepareToPlay(48000.0, 512);
    const double defaults = plugin->getTailLengthSeconds();
    EXPECT_GT(defaults, 2.5) << "the default 2500 ms tail and what the effects add";
    EXPECT_LT(defaults, 2.7);

    // The host sets the parameters as automation does and asks again after the next block.
    Template01AudioProcessor reference;
    const auto hosted = ownParameters(*plugin);
    juce::AudioBuffer<float> buffer(2, 512);
    juce::MidiBuffer midi;
    for (const auto& [tailMs, preDelayMs] : {std::pair{5000.0f, 1000.0f}, std::pair{300.0f, 0.0f}})
    {
        for (const auto& [id, value] : {std::pair{"TAIL_ID", tailMs}, std::pair{"PREDELAY_ID", preDelayMs}})
        {
            auto* ours = reference.getValueTreeState().getParameter(id);
            hosted[ours->getParameterIndex()]->setValueNotifyingHost(ours->convertTo0to1(value));
        }
        buffer.clear();
        plugin->processBlock(buffer, midi);
        // The host counts the tail in whole samples.
        EXPECT_NEAR(plugin->getTailLengthSeconds(), defaults - 2.5 + double(tailMs + preDelayMs) / 1000.0,
                    1.0 / 48000.0)
            << tailMs << " ms tail, " << preDelayMs << " ms pre-delay";
    }
    plugin->releaseResources();
}

TEST(HostLV2, LoadsWithItsParametersAudioAndLatencyPorts)
{
    // LV2 hosts find bundles on a search path and name plug-ins by URI.
    const juce::File lv2Bundle(bundle("BRIMVALE_LV2_BUNDLE", BRIMVALE_LV2_BUNDLE));
    juce::LV2PluginFormat format;
    const auto found = format.searchPathsForPlugins(
        juce::FileSearchPath(lv2Bundle.getParentDirectory().getFullPathName()), true, false);
    EXPECT_TRUE(found.contains(JucePlugin_LV2URI));
    auto plugin = loadPlugin(format, JucePlugin_LV2URI);
    ASSERT_NE(plugin, nullptr);

    // LV2 declares each parameter as an lv2:Parameter with label, default, minimum and maximum in real-world
    // units; the host lists them in its own order and normalises linearly between minimum and maximum.
    Template01AudioProcessor reference;
    const auto hosted = ownParameters(*plugin);
    ASSERT_EQ(hosted.size(), reference.getParameters().size());
    const auto dsp = lv2Bundle.getChildFile("dsp.ttl").loadFileAsString();
    EXPECT_TRUE(dsp.contains("doap:revision \"" JucePlugin_VersionString "\"")) << "the project's version";

    for (auto* p : reference.getParameters())
    {
        auto& want = *dynamic_cast<juce::RangedAudioParameter*>(p);
        const auto& range = want.getNormalisableRange();
        const float defaultValue = range.convertFrom0to1(want.getDefaultValue());
        SCOPED_TRACE(want.getParameterID().toStdString());

        const auto block = dsp.fromFirstOccurrenceOf("plug:" + want.getParameterID() + "\n", false, false)
                               .upToFirstOccurrenceOf(" .\n", false, false);
        EXPECT_TRUE(block.contains("a lv2:Parameter"));
        EXPECT_TRUE(block.contains("rdfs:label \"" + want.getName(100) + "\""));
        EXPECT_FLOAT_EQ(block.fromFirstOccurrenceOf("lv2:default ", false, false).getFloatValue(), defaultValue);
        EXPECT_FLOAT_EQ(block.fromFirstOccurrenceOf("lv2:minimum ", false, false).getFloatValue(), range.start);
        EXPECT_FLOAT_EQ(block.fromFirstOccurrenceOf("lv2:maximum ", false, false).getFloatValue(), range.end);

        const auto* got = std::find_if(hosted.begin(), hosted.end(),
                                       [&](auto* candidate) { return candidate->getName(100) == want.getName(100); });
        ASSERT_NE(got, hosted.end());
        EXPECT_NEAR(range.start + (*got)->getValue() * (range.end - range.start), defaultValue, 1e-2f);
    }

    int audioPorts = 0;
    for (int index = dsp.indexOf("lv2:AudioPort"); index >= 0; index = dsp.indexOf(index + 1, "lv2:AudioPort"))
        ++audioPorts;
    EXPECT_EQ(audioPorts, 4) << "stereo in and out";
    EXPECT_TRUE(dsp.contains("lv2:designation lv2:latency"));

    // Each program, a factory preset, is one of the bundle's presets, under its name in the preset bar.
    const auto manifest = juce::File(BRIMVALE_LV2_BUNDLE).getChildFile("manifest.ttl").loadFileAsString();
    int presets = 0;
    for (int index = manifest.indexOf("a pset:Preset"); index >= 0;
         index = manifest.indexOf(index + 1, "a pset:Preset"))
        ++presets;
    EXPECT_EQ(presets, reference.getNumPrograms());
    for (int program = 0; program < reference.getNumPrograms(); ++program)
    {
        const auto preset = manifest.fromFirstOccurrenceOf(":preset" + juce::String(program + 1) + ">\n", false, false)
                                .upToFirstOccurrenceOf(" .\n", false, false);
        EXPECT_TRUE(preset.contains("rdfs:label \"" + reference.getProgramName(program) + "\""));
        EXPECT_TRUE(preset.contains(":Program> \"" + juce::String(program) + "\"^^xsd:int"));
    }

    // The host learns the latency from the latency port, which the plug-in writes while it runs.
    plugin->prepareToPlay(48000.0, 512);
    juce::AudioBuffer<float> buffer(2, 512);
    buffer.clear();
    juce::MidiBuffer midi;
    plugin->processBlock(buffer, midi);
    EXPECT_EQ(plugin->getLatencySamples(), 4096);
    EXPECT_EQ(plugin->getTotalNumInputChannels(), 2);
    EXPECT_EQ(plugin->getTotalNumOutputChannels(), 2);
    plugin->releaseResources();
}

namespace
{
// Every file and folder under a folder, hidden ones included.
juce::StringArray everythingUnder(const juce::File& folder)
{
    juce::StringArray paths;
    for (const auto& entry : juce::RangedDirectoryIterator(folder, true, "*", juce::File::findFilesAndDirectories))
        paths.add(entry.getFile().getRelativePathFrom(folder));
    return paths;
}

void runToTheEnd(const juce::StringArray& command)
{
    juce::ChildProcess process;
    ASSERT_TRUE(process.start(command, juce::ChildProcess::wantStdErr)) << command.joinIntoString(" ");
    const auto output = process.readAllProcessOutput();
    ASSERT_TRUE(process.waitForProcessToFinish(120000)) << command.joinIntoString(" ");
    EXPECT_EQ(process.getExitCode(), 0u) << command.joinIntoString(" ") << "\n" << output;
}
} // namespace

// Scanning, loading, playing and rendering leave the user's home as it was, and so does the build's step that
// writes the LV2 bundle's description (a program that loads the plug-in): the home here is a fresh one.
TEST(HostUserFolders, LoadingPlayingRenderingAndDescribingWriteNothingIntoHome)
{
    const TemporaryHome home;
    const auto elsewhere = makeUniqueTemporaryFolder("brimvale-elsewhere");
    juce::AudioBuffer<float> block(2, 512);
    juce::MidiBuffer midi;
    for (int load = 0; load < 3; ++load)
    {
        juce::VST3PluginFormat format;
        auto vst3 = loadPlugin(format, BRIMVALE_VST3_BUNDLE);
        auto lv2 = HostedLv2::load(juce::File(BRIMVALE_LV2_BUNDLE));
        ASSERT_NE(vst3, nullptr);
        ASSERT_NE(lv2, nullptr);
        for (auto* plugin : {vst3.get(), lv2.get()})
        {
            plugin->prepareToPlay(48000.0, 512);
            block.clear();
            plugin->processBlock(block, midi);
            juce::MemoryBlock state;
            plugin->getStateInformation(state);
            plugin->setStateInformation(state.getData(), int(state.getSize()));
            plugin->releaseResources();
        }
    }

    runToTheEnd({BRIMVALE_RENDER_PROGRAM, "-o", elsewhere.getChildFile("demo.wav").getFullPathName()});

    // The build runs the helper in its own folder on the bundle's library, and it writes the description there.
    const auto library = juce::File(BRIMVALE_LV2_BUNDLE).getChildFile("libBrimvale.so");
    ASSERT_TRUE(library.copyFileTo(elsewhere.getChildFile("libBrimvale.so")));
    runToTheEnd({"/bin/sh", "-c", "cd \"$0\" && exec \"$1\" \"$0/libBrimvale.so\"", elsewhere.getFullPathName(),
                 BRIMVALE_LV2_HELPER});
    EXPECT_TRUE(elsewhere.getChildFile("manifest.ttl").existsAsFile()) << "the helper described the plug-in";

    EXPECT_EQ(everythingUnder(home.getFolder()).joinIntoString(", "), "");
    elsewhere.deleteRecursively();
}
