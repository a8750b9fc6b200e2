#include "DemoMaterial.h"

#include <algorithm>
#include <cmath>

namespace DemoMaterial
{
namespace
{
constexpr double kSeconds = 6.0;
constexpr double kBeatSeconds = 0.5; // 120 beats per minute
constexpr int kBeats = 8;
constexpr float kPeak = 0.5f; // leaves headroom for the reverb added on top
constexpr double kTwoPi = juce::MathConstants<double>::twoPi;

double midiToHertz(int note)
{
    return 440.0 * std::pow(2.0, (note - 69) / 12.0);
}

// Adds voice(t), t in seconds from the event's start, for the given duration; pan 0 is left, 1 right,
// at equal power.
template <typename Voice>
void addEvent(juce::AudioBuffer<float>& buffer, double startSeconds, double seconds, double pan, Voice&& voice)
{
    const auto start = static_cast<int>(startSeconds * kSampleRate);
    const auto count = juce::jmin(static_cast<int>(seconds * kSampleRate), buffer.getNumSamples() - start);
    const double leftGain = std::cos(pan * kTwoPi / 4.0);
    const double rightGain = std::sin(pan * kTwoPi / 4.0);

    for (int i = 0; i < count; ++i)
    {
        const double value = voice(i / kSampleRate);
        buffer.addSample(0, start + i, static_cast<float>(leftGain * value));
        buffer.addSample(1, start + i, static_cast<float>(rightGain * value));
    }
}

// A sine whose pitch falls from 150 Hz to 50 Hz; the phase is the integral of that frequency.
double kick(double t)
{
    constexpr double sweepTime = 0.03;
    const double phase = kTwoPi * (50.0 * t + 100.0 * sweepTime * (1.0 - std::exp(-t / sweepTime)));
    return std::sin(phase) * std::exp(-t / 0.12);
}

// Harmonics fading faster the higher they are, like a plucked string.
double pluck(double t, double frequency)
{
    double value = 0.0;
    for (int harmonic = 1; harmonic <= 6; ++harmonic)
        value += std::sin(kTwoPi * harmonic * frequency * t) * std::exp(-t * (1.5 + harmonic)) / harmonic;
    return value * juce::jmin(1.0, t / 0.002);
}
} // namespace

juce::AudioBuffer<float> create()
{
    juce::AudioBuffer<float> buffer(2, static_cast<int>(kSeconds * kSampleRate));
    buffer.clear();
    juce::Random random(20261222);
    const auto noise = [&random] { return random.nextDouble() * 2.0 - 1.0; };

    for (int beat = 0; beat < kBeats; ++beat)
    {
        const double when = beat * kBeatSeconds;
        addEvent(buffer, when, 1.0, 0.5, kick);

        // Snare on the back beats: a noise burst over a short 190 Hz body.
        if (beat % 2 == 1)
            addEvent(buffer, when, 0.3, 0.45,
                     [&](double t) {
                         return 0.6 * noise() * std::exp(-t / 0.05) +
                                0.4 * std::sin(kTwoPi * 190.0 * t) * std::exp(-t / 0.03);
                     });

        // Hi-hat on the off beats: differenced noise is brighter than plain noise.
        double previous = 0.0;
        addEvent(buffer, when + kBeatSeconds / 2.0, 0.08, beat % 2 == 0 ? 0.3 : 0.7,
                 [&](double t)
                 {
                     const double current = noise();
                     const double value = (current - previous) * std::exp(-t / 0.012);
                     previous = current;
                     return 0.25 * value;
                 });
    }

    // An A minor arpeggio in eighth notes, alternating between the sides.
    const int arpeggio[] = {57, 60, 64, 69, 72, 69, 64, 60};
    for (int step = 0; step < 2 * kBeats; ++step)
    {
        const double frequency = midiToHertz(arpeggio[step % 8]);
        addEvent(buffer, step * kBeatSeconds / 2.0, 3.0, step % 2 == 0 ? 0.2 : 0.8,
                 [frequency](double t) { return 0.35 * pluck(t, frequency); });
    }

    // The held chord swells in and stops within 5 ms, leaving the reverb's tail alone.
    const double chordStart = kBeats * kBeatSeconds;
    const int chord[] = {45, 57, 64, 69, 72};
    for (int voice = 0; voice < 5; ++voice)
    {
        const double frequency = midiToHertz(chord[voice]);
        addEvent(buffer, chordStart, 1.0, 0.2 + 0.15 * voice,
                 [frequency](double t)
                 {
                     const double envelope = std::min({1.0, t / 0.05, (1.0 - t) / 0.005});
                     return 0.15 * envelope *
                            (std::sin(kTwoPi * frequency * t) + 0.3 * std::sin(kTwoPi * 2.0 * frequency * t));
                 });
    }

    buffer.applyGain(kPeak / buffer.getMagnitude(0, buffer.getNumSamples()));
    return buffer;
}
} // namespace DemoMaterial
