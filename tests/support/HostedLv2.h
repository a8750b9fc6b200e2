// The built LV2 bundle loaded through JUCE's LV2 hosting, as an LV2 host would load it.
#pragma once

#include <JuceHeader.h>

#include <memory>

namespace HostedLv2
{
// Null when the bundle cannot be found or instantiated.
inline std::unique_ptr<juce::AudioPluginInstance> load(const juce::File& bundle, double sampleRate = 48000.0,
                                                       int blockSize = 512)
{
    juce::LV2PluginFormat format;
    format.searchPathsForPlugins(juce::FileSearchPath(bundle.getParentDirectory().getFullPathName()), true, false);
    juce::OwnedArray<juce::PluginDescription> descriptions;
    format.findAllTypesForFile(descriptions, JucePlugin_LV2URI);
    if (descriptions.isEmpty())
        return nullptr;
    juce::String error;
    return format.createInstanceFromDescription(*descriptions.getFirst(), sampleRate, blockSize, error);
}

// JUCE's LV2 hosting learns restored parameter values only when the plug-in runs.
inline void processOneBlock(juce::AudioPluginInstance& plugin, int blockSize = 512)
{
    juce::AudioBuffer<float> block(2, blockSize);
    block.clear();
    juce::MidiBuffer midi;
    plugin.processBlock(block, midi);
}
} // namespace HostedLv2
