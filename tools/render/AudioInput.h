#pragma once

#include <JuceHeader.h>

#include <memory>

namespace Render
{
// What an input file holds, as its header tells and as far as its data really goes.
struct AudioInputInfo
{
    juce::String formatName; // "WAV", "AIFF", "FLAC" and so on
    int numChannels = 0;
    double sampleRate = 0.0;
    juce::int64 declaredFrames = 0; // the length the header gives
    juce::int64 presentFrames = 0;  // the frames really in the file: fewer when it was cut short or is damaged
    juce::String damage;            // what ended a FLAC stream early, if an error did (empty when it just ends)
};

// An audio file opened for reading, by what its bytes say it is and never by its name. Files are only ever opened
// for reading.
class AudioInput
{
public:
    virtual ~AudioInput() = default;

    const AudioInputInfo& getInfo() const { return info; }

    // Reads the next numFrames frames, from the first on, into the buffer's channels from `start`: the file's
    // first channels, as many as the buffer has (a mono file fills channel 0 only). Frames past the present ones
    // read as silence. Throws Failure on a read error.
    virtual void read(juce::AudioBuffer<float>& buffer, int start, int numFrames) = 0;

protected:
    AudioInputInfo info;
};

// Opens WAV (integer PCM, 32- and 64-bit float, WAVE_FORMAT_EXTENSIBLE), RF64 and BW64, Wave64, AIFF and AIFC
// (PCM, either byte order, 32- and 64-bit float), FLAC and Ogg Vorbis. Throws Failure, naming the file and the
// reason, for any other content, a damaged header or a file without channels.
std::unique_ptr<AudioInput> openAudioInput(const juce::File& file);
} // namespace Render
