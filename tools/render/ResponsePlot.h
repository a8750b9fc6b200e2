#pragma once

#include <JuceHeader.h>

#include <array>
#include <optional>
#include <vector>

namespace Render
{
// How an impulse response decays and what it holds, per channel.
struct ChannelAnalysis
{
    // Schroeder's backward-integrated energy in dB below its start, at kDecayPoints evenly spaced times.
    std::vector<double> decayDb;
    // The energy of each 10 ms window in dB below the loudest one.
    std::vector<double> windowDb;
    // The decay time from a straight line fitted to the Schroeder curve from -5 to -35 dB (none when the curve
    // does not fall that far): -60 dB over the line's slope.
    std::optional<double> t60;
    double fitStartSeconds = 0.0;
    double fitStartDb = 0.0;
    double fitSlopeDbPerSecond = 0.0;
    // The response's energy in each octave band of ResponseAnalysis::bandCentres, in dB.
    std::vector<double> bandDb;
};

struct ResponseAnalysis
{
    static constexpr int kDecayPoints = 1000;
    static constexpr double kWindowSeconds = 0.01;

    double sampleRate = 0.0;
    double seconds = 0.0;
    std::vector<double> bandCentres; // octave bands 31.5 Hz to 16 kHz, those below the Nyquist frequency
    std::array<ChannelAnalysis, 2> channels;
};

// Analyses a two-channel response.
ResponseAnalysis analyseResponse(const juce::AudioBuffer<float>& response, double sampleRate);

// Draws the energy decay of both channels in dB over time, with the fitted lines and the decay times, above their
// octave-band spectrum. Uses JUCE's software renderer and the plug-in's own typeface: no display is needed.
juce::Image drawResponsePlot(const ResponseAnalysis& analysis);
} // namespace Render
