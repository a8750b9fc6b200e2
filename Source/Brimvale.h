#pragma once

#include <JuceHeader.h>

// The audio engine. Placeholder with the interface the processor calls: it prepares nothing and leaves
// the audio untouched until the signal chain is built.
class Brimvale
{
public:
    Brimvale() = default;
    virtual ~Brimvale() = default;

    void prepare(double sampleRate);
    void processBlock(juce::AudioBuffer<float>& buffer, int numChannels);
};
