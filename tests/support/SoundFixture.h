// The sound fixtures: a whole processor renders an impulse that arrives after half a second of silence,
// offline, and the result is kept as a hash of its float samples plus a coarse energy envelope. The same
// code writes the committed fixture (tests/fixtures/FixtureWriter.cpp) and checks it (SoundFixtureTest).
#pragma once

#include <JuceHeader.h>

#include "AudioDev/FFT.h"
#include "PluginProcessor.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

namespace SoundFixture
{
// How a fixture is rendered; the values are stored with the fixture and read back from it.
struct Setup
{
    double sampleRate = 48000.0;
    int blockSize = 512;
    int impulseAt = 24000;                                                  // 0.5 s of silence first
    int length = 24000 + Template01AudioProcessor::kLatencySamples + 96000; // and 2 s of the impulse's output
    int window = 480;                                                       // 10 ms per envelope value
};

using Values = std::vector<std::pair<juce::String, float>>;

// Stereo render of the setup's impulse with the given parameters (own units) set on a fresh processor.
inline juce::AudioBuffer<float> render(const Setup& setup, const Values& values)
{
    auto processor = std::make_unique<Template01AudioProcessor>();
    for (const auto& [id, value] : values)
    {
        auto* parameter = processor->getValueTreeState().getParameter(id);
        jassert(parameter != nullptr);
        if (parameter != nullptr)
            parameter->setValueNotifyingHost(parameter->convertTo0to1(value));
    }
    // Offline, so every response is in place before the audio reaches it and two renders are identical.
    processor->setNonRealtime(true);
    processor->prepareToPlay(setup.sampleRate, setup.blockSize);

    juce::AudioBuffer<float> audio(2, setup.length);
    audio.clear();
    audio.setSample(0, setup.impulseAt, 1.0f);
    audio.setSample(1, setup.impulseAt, 1.0f);

    juce::MidiBuffer midi;
    for (int start = 0; start < setup.length; start += setup.blockSize)
    {
        const int count = juce::jmin(setup.blockSize, setup.length - start);
        juce::AudioBuffer<float> block(audio.getArrayOfWritePointers(), 2, start, count);
        processor->processBlock(block, midi);
    }
    return audio;
}

// FNV-1a over the samples' bit patterns, left channel then right.
inline std::uint64_t hash(const juce::AudioBuffer<float>& audio)
{
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (int channel = 0; channel < audio.getNumChannels(); ++channel)
        for (int i = 0; i < audio.getNumSamples(); ++i)
        {
            std::uint32_t bits = 0;
            const float sample = audio.getSample(channel, i);
            std::memcpy(&bits, &sample, sizeof bits);
            for (int byte = 0; byte < 4; ++byte)
            {
                h ^= (bits >> (8 * byte)) & 0xffu;
                h *= 0x100000001b3ull;
            }
        }
    return h;
}

// Levels below this carry no sound worth comparing; the envelope is clamped to it.
constexpr double kFloorDb = -160.0;

// Mean-square energy per window of one channel in dB, clamped to kFloorDb.
inline std::vector<double> envelopeDb(const juce::AudioBuffer<float>& audio, int channel, int window)
{
    std::vector<double> levels;
    for (int start = 0; start < audio.getNumSamples(); start += window)
    {
        const int count = juce::jmin(window, audio.getNumSamples() - start);
        double sum = 0.0;
        for (int i = 0; i < count; ++i)
            sum += juce::square(static_cast<double>(audio.getSample(channel, start + i)));
        const double meanSquare = sum / count;
        levels.push_back(meanSquare > 0.0 ? juce::jmax(kFloorDb, 10.0 * std::log10(meanSquare)) : kFloorDb);
    }
    return levels;
}

// The machine code that decides the exact bits: the compiler and the instruction-set paths the transforms, the
// partition products and the vector math library choose at run time. Renders on the same path are identical.
inline juce::String codePath()
{
    juce::String path;
#if defined(__clang__)
    path << "clang " << __clang_major__;
#elif defined(__GNUC__)
    path << "gcc " << __GNUC__;
#else
    path << "other compiler";
#endif
#if defined(__x86_64__)
    path << ", x86-64";
    path << (AudioDev::FFT::hasAvx2AndFma ? " avx2+fma" : " portable");
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f"))
        path << " avx512f";
#else
    path << ", other processor";
#endif
    return path;
}
} // namespace SoundFixture
