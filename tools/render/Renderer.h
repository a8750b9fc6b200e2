#pragma once

#include <JuceHeader.h>

#include "AudioOutput.h"
#include "Batch.h"
#include "OutputFiles.h"
#include "PluginProcessor.h"

#include <functional>
#include <optional>

namespace Render
{
constexpr double kMinSampleRate = 8000.0;
constexpr double kMaxSampleRate = 384000.0;

// How every file of a run is rendered.
struct RenderSettings
{
    std::optional<double> tailSeconds; // none: the tail the plug-in reports (TAIL_ID, PREDELAY_ID, the effects)
    int blockSize = 0;
    OutputFormat format;
    bool allowTruncated = false;
    bool mono = false;
    // Sets a fresh processor's parameters as the options ask.
    std::function<void(Template01AudioProcessor&)> configure;
};

// One input (none: the demo material) and where its render goes.
struct RenderJob
{
    juce::File input;
    juce::File output; // as the user named it; unused for standard output
    OutputTarget target;
    juce::String name() const { return input == juce::File() ? juce::String("demo") : input.getFileName(); }
};

// Renders the job through a processor of its own, configured by the settings: the input and then the tail's
// silence, with the plug-in's latency removed, into a temporary file that replaces the target only when complete.
// Notes and progress go to the console under the job's number, and so does the output path when done. Throws
// Failure.
void renderJob(const RenderJob& job, const RenderSettings& settings, Console& console, int jobNumber);

// The stereo impulse response that a processor configured by the settings synthesises at this rate: read back
// from the engine, it is what the left and the right convolver hold (the seeded noise under its decay envelope),
// without the pre-delay, filters, width, mix, gains and effects around them, and without the trailing silence.
// Throws Failure.
juce::AudioBuffer<float> synthesisedResponse(const RenderSettings& settings, double sampleRate);

// Writes audio to the target in the settings' format, through a temporary file; notes clipping. Throws Failure.
void writeAudioFile(const juce::AudioBuffer<float>& audio, double sampleRate, const OutputTarget& target,
                    const OutputFormat& format, Console& console);
} // namespace Render
