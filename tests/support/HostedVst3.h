// The built VST3 bundle loaded through JUCE's VST3 hosting, as a VST3 host would load it, and its parameters set
// through the host interface.
#pragma once

#include <JuceHeader.h>
#include <gtest/gtest.h>

#include "PluginProcessor.h"

#include <memory>

namespace HostedVst3
{
// The first plug-in `format` finds at `identifier`; null when there is none, with a test failure when it cannot be
// instantiated.
inline std::unique_ptr<juce::AudioPluginInstance>
instantiate(juce::AudioPluginFormat& format, const juce::String& identifier, double sampleRate, int blockSize)
{
    juce::OwnedArray<juce::PluginDescription> descriptions;
    format.findAllTypesForFile(descriptions, identifier);
    if (descriptions.isEmpty())
        return nullptr;
    juce::String error;
    auto instance = format.createInstanceFromDescription(*descriptions.getFirst(), sampleRate, blockSize, error);
    EXPECT_NE(instance, nullptr) << error;
    return instance;
}

inline std::unique_ptr<juce::AudioPluginInstance> load(double sampleRate, int blockSize = 512)
{
    juce::VST3PluginFormat format;
    return instantiate(format, BRIMVALE_VST3_BUNDLE, sampleRate, blockSize);
}

// Sets a parameter through the host interface, as one gesture: found by its name, given in its own units.
inline void set(juce::AudioPluginInstance& plugin, const juce::String& id, float value)
{
    Template01AudioProcessor reference;
    auto* wanted = reference.getValueTreeState().getParameter(id);
    ASSERT_NE(wanted, nullptr) << id;
    for (auto* p : plugin.getParameters())
    {
        if (p->getName(100) == wanted->getName(100))
        {
            p->beginChangeGesture();
            p->setValueNotifyingHost(wanted->convertTo0to1(value));
            p->endChangeGesture();
            return;
        }
    }
    ADD_FAILURE() << "no hosted parameter named " << wanted->getName(100);
}
} // namespace HostedVst3
