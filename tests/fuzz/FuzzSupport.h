// Shared pieces of the libFuzzer targets: one processor for the whole run (JUCE initialised, HOME a
// temporary folder), a fixed non-default state that every input starts from, and the checks that hold for
// whatever the input was.
#pragma once

#include <JuceHeader.h>

#include "PluginProcessor.h"
#include "TemporaryHome.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace FuzzSupport
{
[[noreturn]] inline void fail(const char* what)
{
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
}

class Harness
{
public:
    Harness()
    {
        // The lowest rate hosts use keeps each new impulse response (and the wait for it) short.
        processor.setRateAndBufferSizeDetails(22050.0, 256);
        processor.prepareToPlay(22050.0, 256);

        // Not the defaults, so that a reset to defaults shows as a change.
        const auto& parameters = processor.getParameters();
        for (int i = 0; i < parameters.size(); ++i)
            parameters[i]->setValueNotifyingHost(static_cast<float>((i * 7) % 11) / 10.0f);
        processor.setPresetName("Baseline");
        processor.getStateInformation(baseline);
    }

    // Every input starts from the same state, so a crash reproduces from its input alone.
    void resetToBaseline()
    {
        processor.setStateInformation(baseline.getData(), static_cast<int>(baseline.getSize()));
        if (snapshot() != baselineSnapshot())
            fail("the baseline state does not restore to itself");
    }

    // Everything a rejected input must leave alone: the whole parameter tree (values and the editor's
    // scale) and the preset name.
    juce::String snapshot()
    {
        return processor.getValueTreeState().copyState().toXmlString() + "\n" + processor.getPresetName();
    }

    // Whatever was loaded, each parameter holds a finite value inside its range, and (when asked, as it
    // costs a new impulse response) the engine turns it into finite audio.
    void expectSaneParameters(bool andAudio)
    {
        for (auto* parameter : processor.getParameters())
        {
            auto& ranged = dynamic_cast<juce::RangedAudioParameter&>(*parameter);
            const float value = ranged.convertFrom0to1(ranged.getValue());
            const auto& range = ranged.getNormalisableRange();
            if (!std::isfinite(ranged.getValue()) || !std::isfinite(value) || value < range.start || value > range.end)
                fail("a parameter left its range");
        }

        if (!andAudio)
            return;

        juce::AudioBuffer<float> buffer(2, 256);
        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                buffer.setSample(channel, i, static_cast<float>(((i * 37 + channel * 11) % 64) - 32) / 32.0f);
        juce::MidiBuffer midi;
        processor.processBlock(buffer, midi);
        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                if (!std::isfinite(buffer.getSample(channel, i)))
                    fail("the output is not finite");
    }

private:
    const juce::String& baselineSnapshot()
    {
        if (baselineText.isEmpty())
            baselineText = snapshot();
        return baselineText;
    }

    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    TemporaryHome home;

public:
    Template01AudioProcessor processor;

private:
    juce::MemoryBlock baseline;
    juce::String baselineText;
};
} // namespace FuzzSupport
