/*
 * Renders audio offline through the plug-in's processor and writes the result, or extracts the
 * impulse response that the processor synthesises. Input is pulled block by block through a common
 * reading interface, processed in place in one buffer, stripped of the leading latency and handed
 * to a format writer. Each render or extraction builds and configures its own processor, so no
 * state passes between calls. Output goes into a temporary file that is committed only after the
 * writer has finished, and an exception before that leaves the target untouched.
 */
#include "Renderer.h"

#include "AudioInput.h"
#include "DemoMaterial.h"
#include "Failure.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace Render
{
namespace
{
// Audio to render: a file or the demo material, read block by block in order into the buffer's first
// numChannels channels.
class Source
{
public:
    // Virtual because renderJob() destroys the concrete source through a pointer to this base.
    virtual ~Source() = default;
    // Consecutive calls continue where the last one stopped. The caller must not ask for more than
    // remains of length, and must supply a buffer with at least numChannels channels.
    virtual void read(juce::AudioBuffer<float>& buffer, int numSamples) = 0;

    // The derived constructors fill these three fields, and renderJob() relies on them before the
    // first read.
    int numChannels = 0;
    double sampleRate = 0.0;
    juce::int64 length = 0;
};

class FileSource : public Source
{
public:
    // Opens the input by its content. A file with fewer frames than its header promises is refused, unless
    // --allow-truncated asks for the frames that are there.
    FileSource(const juce::File& file, bool allowTruncated, Console& console) : input(openAudioInput(file))
    {
        const auto& info = input->getInfo();
        const auto path = file.getFullPathName();
        // At 44100 Hz, a count of 4410 gives "4410 frames (0.100 s)".
        const auto frames = [&info](juce::int64 count) {
            return juce::String(count) + " frames (" + juce::String(static_cast<double>(count) / info.sampleRate, 3) +
                   " s)";
        };

        if (info.presentFrames < info.declaredFrames)
        {
            const auto cause =
                (info.damage.isEmpty() ? juce::String("the file is cut short")
                                       : "damaged or cut-off " + info.formatName + " data (" + info.damage + ")") +
                ": " + frames(info.declaredFrames - info.presentFrames) + " of " + juce::String(info.declaredFrames) +
                " are missing";
            // With no frames present there is nothing to salvage, so even allowTruncated does not
            // help and the message leaves out the hint about the option.
            if (!allowTruncated || info.presentFrames == 0)
                throw Failure{"cannot read input '" + path + "': " + cause +
                              (info.presentFrames > 0
                                   ? "; --allow-truncated renders the " + juce::String(info.presentFrames) + " there"
                                   : juce::String())};
            console.note("input '" + path + "': " + cause + "; rendering the " + frames(info.presentFrames) + " there");
        }
        // Reached with zero frames only when the header promised none either; a promised but
        // absent stream has already been refused above.
        if (info.presentFrames == 0)
            throw Failure{"cannot read input '" + path + "': it holds no audio (no frames)"};
        if (info.numChannels > 2)
            console.note("input '" + path + "' has " + juce::String(info.numChannels) +
                         " channels; rendering the first two");

        numChannels = info.numChannels == 1 ? 1 : 2;
        sampleRate = info.sampleRate;
        length = info.presentFrames;
    }

    void read(juce::AudioBuffer<float>& buffer, int numSamples) override { input->read(buffer, 0, numSamples); }

private:
    std::unique_ptr<AudioInput> input;
};

class DemoSource : public Source
{
public:
    DemoSource() : material(DemoMaterial::create())
    {
        numChannels = material.getNumChannels();
        sampleRate = DemoMaterial::kSampleRate;
        length = material.getNumSamples();
    }

    void read(juce::AudioBuffer<float>& buffer, int numSamples) override
    {
        // The position moves on only after the loop, so both channels are copied from the same
        // stretch of the material.
        for (int channel = 0; channel < numChannels; ++channel)
            buffer.copyFrom(channel, 0, material, channel, position, numSamples);
        position += numSamples;
    }

private:
    const juce::AudioBuffer<float> material;
    int position = 0;
};

// Reads the parameter's current value, so settings.configure must have run on the processor first.
float parameterValue(Template01AudioProcessor& processor, Param param)
{
    return processor.getValueTreeState().getRawParameterValue(idOf(param))->load();
}

// Input and output get the same channel set. This has to happen before prepareToPlay(), which sets
// the processor up for the layout in force.
void setLayout(Template01AudioProcessor& processor, const juce::AudioChannelSet& channels)
{
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add(channels);
    layout.outputBuses.add(channels);
    if (!processor.setBusesLayout(layout))
        throw Failure{"the processor refused the " + channels.getDescription() + " layout"};
}

// Offline, the processor waits for a new impulse response instead of muting while it is built.
void prepareOffline(Template01AudioProcessor& processor, double sampleRate, int blockSize)
{
    processor.setNonRealtime(true);
    // JUCE's getSampleRate() and getBlockSize() return what is stored here; calling
    // prepareToPlay() alone would not update them.
    processor.setRateAndBufferSizeDetails(sampleRate, blockSize);
    processor.prepareToPlay(sampleRate, blockSize);
}

void noteClipping(Console& console, const OutputTarget& target, const OutputFormat& format, float peak)
{
    // A peak of exactly 1.0 is not reported. A peak of 2.0 reads as +6.0 dBFS.
    if (!format.isFloat() && peak > 1.0f)
        console.note("output '" + target.describe() + "' peaks at +" +
                     juce::String(juce::Decibels::gainToDecibels(peak), 1) + " dBFS and was clipped in " +
                     juce::String(format.bitsPerSample) + " bits; a float WAV (.wav, --bits 32) keeps it");
}
} // namespace

// Everything that can be refused from the settings and the source alone is checked before the
// temporary file is created.
void renderJob(const RenderJob& job, const RenderSettings& settings, Console& console, int jobNumber)
{
    Template01AudioProcessor processor;
    settings.configure(processor);

    std::unique_ptr<Source> source;
    if (job.input == juce::File())
        source = std::make_unique<DemoSource>();
    else
        source = std::make_unique<FileSource>(job.input, settings.allowTruncated, console);
    if (source->sampleRate < kMinSampleRate || source->sampleRate > kMaxSampleRate)
        throw Failure{"cannot render '" + job.input.getFullPathName() + "': unsupported sample rate " +
                      juce::String(source->sampleRate) + " Hz"};

    // A mono source feeds both inputs of the stereo reverb, so width and split still make its stereo image.
    const bool monoOutput = source->numChannels == 1 && settings.mono;
    // The mono setting matters only for a one-channel source; a two-channel one is rendered in
    // stereo regardless.
    const auto channels = monoOutput ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    setLayout(processor, channels);

    // By default the tail the plug-in reports to its host for these settings at this rate.
    const double tailSeconds = settings.tailSeconds.value_or(TailReporter::tailSecondsFor(
        static_cast<double>(parameterValue(processor, Param::tail)),
        static_cast<double>(parameterValue(processor, Param::predelay)), source->sampleRate));
    // Rounded to the nearest frame: 2.5 s at 44100 Hz adds 110250 frames.
    const auto tailSamples = static_cast<juce::int64>(std::llround(tailSeconds * source->sampleRate));
    const juce::int64 outputLength = source->length + tailSamples;
    // An empty result means that the format sets no limit to check.
    const auto longest = maximumFrames(settings.format, channels.size());
    if (longest && outputLength > *longest)
        throw Failure{"cannot write output '" + job.target.describe() + "': " + juce::String(outputLength) +
                      " frames are more than " + settings.format.describe() + " holds; use .wav or .flac"};

    // Declared before the writer, so if something throws, the writer is destroyed first and the
    // file is removed after it.
    TemporaryOutput temporary(job.target);
    const auto writer =
        createWriter(settings.format, temporary.getFile(), job.target.describe(), source->sampleRate, channels.size());

    prepareOffline(processor, source->sampleRate, settings.blockSize);

    // Read after preparation, because a JUCE processor may set its latency in prepareToPlay().
    const juce::int64 latency = processor.getLatencySamples();
    const juce::int64 totalToProcess = outputLength + latency;
    juce::AudioBuffer<float> buffer(channels.size(), settings.blockSize);
    juce::MidiBuffer midi;
    console.started(jobNumber, totalToProcess, source->sampleRate);
    float peak = 0.0f;

    // Example: 1000 source frames, a 500-frame tail, latency 100 and blocks of 512 make 1600
    // frames to process, in blocks of 512, 512, 512 and 64. The reads take 512 and 488 frames,
    // then none. The first block loses 100 frames, so 412 + 512 + 512 + 64 = 1500 are written. The
    // block size must be positive, or the loop would not advance.
    for (juce::int64 processed = 0; processed < totalToProcess;)
    {
        const auto numSamples = static_cast<int>(std::min<juce::int64>(settings.blockSize, totalToProcess - processed));
        // The last argument keeps the existing allocation when the final block is shorter.
        buffer.setSize(channels.size(), numSamples, false, false, true);
        // The buffer still holds the previous block's output. Without clearing, it would be fed
        // back in as input wherever the source no longer fills the block.
        buffer.clear();
        if (processed < source->length)
        {
            const auto count = static_cast<int>(std::min<juce::int64>(numSamples, source->length - processed));
            source->read(buffer, count);
            if (source->numChannels == 1 && !monoOutput)
                buffer.copyFrom(1, 0, buffer, 0, 0, count);
        }

        processor.processBlock(buffer, midi);

        // The first latency samples of output precede the input's first sample.
        const auto skip = static_cast<int>(std::clamp<juce::int64>(latency - processed, 0, numSamples));
        // A block lying wholly within the latency has skip equal to numSamples and writes nothing.
        if (skip < numSamples)
        {
            // Only samples that reach the file count towards the peak.
            peak = juce::jmax(peak, buffer.getMagnitude(skip, numSamples - skip));
            writer->write(buffer, skip, numSamples - skip);
        }
        // Progress includes the latency frames, matching the total given to started().
        processed += numSamples;
        console.advanced(jobNumber, processed);
    }
    processor.releaseResources();

    // The file must be complete before commit(), which renames or copies it as it stands on disk.
    writer->finish();
    temporary.commit();

    noteClipping(console, job.target, settings.format, peak);
    if (!job.target.standardOutput)
        console.printOutputPath(job.output.getFullPathName());
}

// Runs no audio through the processor: preparing it starts the synthesis, and the finished
// response is copied out of the engine.
juce::AudioBuffer<float> synthesisedResponse(const RenderSettings& settings, double sampleRate)
{
    Template01AudioProcessor processor;
    settings.configure(processor);
    setLayout(processor, juce::AudioChannelSet::stereo());
    prepareOffline(processor, sampleRate, settings.blockSize);

    // The copy below must wait for this, or it could read a response that is not yet built.
    if (!processor.waitForReverb(Brimvale::kOfflineRegenerationTimeoutMs))
        throw Failure{"the impulse response was not synthesised within " +
                      juce::String(Brimvale::kOfflineRegenerationTimeoutMs / 1000) + " s"};
    std::vector<double> left, right;
    processor.getEngine().getReverbRoom().copyImpulseResponse(left, right);
    processor.releaseResources();

    // The response buffers are sized for the longest tail; past this one's end they are silent.
    auto length = left.size();
    // Both channels must be exactly zero for a frame to go, so they stay equally long: if the left
    // ends after 900 frames and the right after 950, 950 are kept.
    while (length > 0 && left[length - 1] == 0.0 && right[length - 1] == 0.0)
        --length;
    if (length == 0)
        throw Failure{"the response is silent: its tail is 0 ms long"};
    juce::AudioBuffer<float> response(2, static_cast<int>(length));
    for (size_t i = 0; i < length; ++i)
    {
        // The engine's doubles are narrowed to the float samples that the writers take.
        response.setSample(0, static_cast<int>(i), static_cast<float>(left[i]));
        response.setSample(1, static_cast<int>(i), static_cast<float>(right[i]));
    }
    return response;
}

void writeAudioFile(const juce::AudioBuffer<float>& audio, double sampleRate, const OutputTarget& target,
                    const OutputFormat& format, Console& console)
{
    TemporaryOutput temporary(target);
    const auto writer =
        createWriter(format, temporary.getFile(), target.describe(), sampleRate, audio.getNumChannels());
    writer->write(audio, 0, audio.getNumSamples());
    writer->finish();
    temporary.commit();
    // Measured over all channels, and noted only once the output is in place.
    noteClipping(console, target, format, audio.getMagnitude(0, audio.getNumSamples()));
}
} // namespace Render
