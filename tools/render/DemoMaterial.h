#pragma once

#include <JuceHeader.h>

namespace DemoMaterial
{
constexpr double kSampleRate = 48000.0;

// Six seconds of stereo material made for hearing a reverb: a drum pattern with plucked notes over it,
// a held chord that stops dead (so the tail is heard on its own), then a second of silence. Synthesised
// from closed-form voices and a fixed seed, so every run produces the same samples.
juce::AudioBuffer<float> create();
} // namespace DemoMaterial
