// Driving a whole Template01AudioProcessor from a test as a host would: parameters in their own units,
// blocks of audio, saved state.
#pragma once

#include <JuceHeader.h>

#include "PluginProcessor.h"

#include <memory>
#include <vector>

namespace ProcessorSupport
{
// The engine holds several hundred kilobytes of buffers, so processors live on the heap.
inline std::unique_ptr<Template01AudioProcessor> makeProcessor()
{
    return std::make_unique<Template01AudioProcessor>();
}

inline juce::RangedAudioParameter& parameter(Template01AudioProcessor& processor, const juce::String& id)
{
    auto* found = processor.getValueTreeState().getParameter(id);
    jassert(found != nullptr);
    return *found;
}

// Sets a parameter in its own units (percent, ms, Hz, dB ...) through the host-facing interface.
inline void set(Template01AudioProcessor& processor, const juce::String& id, float value)
{
    auto& p = parameter(processor, id);
    p.setValueNotifyingHost(p.convertTo0to1(value));
}

inline float get(Template01AudioProcessor& processor, const juce::String& id)
{
    return processor.getValueTreeState().getRawParameterValue(id)->load();
}

inline juce::MemoryBlock saveState(Template01AudioProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation(block);
    return block;
}

inline void restoreState(Template01AudioProcessor& processor, const juce::MemoryBlock& block)
{
    processor.setStateInformation(block.getData(), static_cast<int>(block.getSize()));
}

// Runs `input` (channels x samples) through the processor in blocks of blockSize and returns the output.
inline juce::AudioBuffer<float> render(Template01AudioProcessor& processor, const juce::AudioBuffer<float>& input,
                                       int blockSize)
{
    juce::AudioBuffer<float> output(input);
    juce::MidiBuffer midi;
    for (int start = 0; start < output.getNumSamples(); start += blockSize)
    {
        const int length = juce::jmin(blockSize, output.getNumSamples() - start);
        juce::AudioBuffer<float> block(output.getArrayOfWritePointers(), output.getNumChannels(), start, length);
        processor.processBlock(block, midi);
    }
    return output;
}

// Stereo buffer of silence with a unit impulse on both channels at `at`.
inline juce::AudioBuffer<float> impulse(int numSamples, int at, int numChannels = 2)
{
    juce::AudioBuffer<float> buffer(numChannels, numSamples);
    buffer.clear();
    for (int channel = 0; channel < numChannels; ++channel)
        buffer.setSample(channel, at, 1.0f);
    return buffer;
}
} // namespace ProcessorSupport
