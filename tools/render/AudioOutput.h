#pragma once

#include <JuceHeader.h>

#include <memory>
#include <optional>

namespace Render
{
enum class Container
{
    wav,
    flac,
    aiff
};

// An output file's container and sample format: WAV in 32-bit float or 24-bit integers, FLAC in 24 or 16 bits,
// AIFF in 24 or 16 bits.
struct OutputFormat
{
    Container container = Container::wav;
    int bitsPerSample = 32;

    bool isFloat() const { return container == Container::wav && bitsPerSample == 32; }
    // "FLAC", "WAV (32-bit float)" and so on, for messages.
    juce::String describe() const;
};

// The extensions an output may have, for messages: ".wav, .flac or .aiff (.aif)".
extern const char* const kOutputExtensions;

// The container a file name's extension (any letter case) asks for; none for any other extension.
std::optional<Container> containerForFileName(const juce::String& fileName);

// The container named by --format ("wav", "flac", "aiff", "aif").
std::optional<Container> containerForName(const juce::String& name);

juce::String extensionFor(Container container);

// The sample format: `bits` where the container has it (else a usage failure naming the choices), otherwise
// the container's default (WAV float, 24 bits for the others).
OutputFormat outputFormatFor(Container container, std::optional<int> bits);

// Writes an audio file of a fixed channel count and rate. Integer formats round to the nearest step and clip
// at full scale.
class AudioFileWriter
{
public:
    virtual ~AudioFileWriter() = default;

    // Appends numFrames frames from the buffer's first channels; throws Failure on a write error.
    virtual void write(const juce::AudioBuffer<float>& buffer, int start, int numFrames) = 0;

    // Completes the header and flushes the file to the disk; throws Failure.
    virtual void finish() = 0;
};

// A writer into `file` (created empty beforehand); `displayName` names the output in messages. WAV files are
// written here (float ones with the format chunk's extension size and a fact chunk, RF64 past 4 GiB); FLAC and
// AIFF go through JUCE's writers.
std::unique_ptr<AudioFileWriter> createWriter(const OutputFormat& format, const juce::File& file,
                                              const juce::String& displayName, double sampleRate, int numChannels);

// The most frames a file of this format holds, if it has a limit (AIFF's sizes are 32 bits).
std::optional<juce::int64> maximumFrames(const OutputFormat& format, int numChannels);
} // namespace Render
