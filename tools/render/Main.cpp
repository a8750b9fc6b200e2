// brimvale-render: renders an audio file through the plug-in's own processor, offline, and writes a WAV
// file whose samples line up with the input.

#include <JuceHeader.h>

#include "DemoMaterial.h"
#include "PluginProcessor.h"
#include "PresetManager.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <optional>
#include <unistd.h>
#include <utility>
#include <vector>

namespace
{
constexpr int kDefaultBlockSize = 512;
constexpr int kMaxBlockSize = 65536;
constexpr double kMaxTailSeconds = 600.0;
constexpr double kMinSampleRate = 8000.0;
constexpr double kMaxSampleRate = 384000.0;
// Renders of files shorter than this finish too quickly for progress to be worth printing.
constexpr double kProgressAfterSeconds = 20.0;
constexpr int kUsageExitCode = 2;
constexpr int kFailureExitCode = 1;
const char* const kProgramName = "brimvale-render";
const char* const kDemoFileName = "brimvale-demo.wav";

const char* const kUsage = R"(Usage: brimvale-render [input] [options]

Renders input (WAV, AIFF or FLAC; mono or stereo, at its own sample rate) through Brimvale and writes a
WAV file that lines up sample for sample with the input (the plug-in's latency is removed). Without an
input it renders built-in demo material to ./brimvale-demo.wav. The output path is printed on stdout.

Options:
  -o, --output FILE     output WAV (default: ./<input name>-brimvale.wav)
  --set ID=VALUE        set a parameter in its own units, e.g. --set MIX_ID=100 --set TAIL_ID=5000;
                        may be repeated and is applied after --preset
  --preset FILE.tvp     load a preset file before the --set values
  --tail SECONDS        silence fed after the input so the reverb can ring out
                        (default: TAIL_ID plus PREDELAY_ID)
  --bits 32|24          output sample format: 32-bit float (default) or 24-bit integer
  --block-size N        samples per processing block, 1 to 65536 (default 512)
  --list-parameters     print every parameter ID with its range, unit and default
  --version             print the version
  -h, --help            print this help
)";

// Ends the program with a one-line message on stderr; thrown only outside the audio processing.
struct Failure
{
    juce::String message;
    int exitCode = kFailureExitCode;
};

Failure usageError(const juce::String& message)
{
    return {message + " (see --help)", kUsageExitCode};
}

struct Options
{
    juce::File input; // none: render the demo material
    juce::File output;
    juce::File preset;                                           // none: the parameters' defaults
    std::vector<std::pair<juce::String, juce::String>> settings; // ID and value text, in the order given
    std::optional<double> tailSeconds;
    int blockSize = kDefaultBlockSize;
    int bitsPerSample = 32;
    bool showHelp = false;
    bool showVersion = false;
    bool listParameters = false;
};

// The whole text must be one finite number; strtod alone would accept "12abc" as 12.
std::optional<double> parseNumber(const juce::String& text)
{
    const auto trimmed = text.trim().toStdString();
    char* end = nullptr;
    const double value = std::strtod(trimmed.c_str(), &end);
    if (trimmed.empty() || end != trimmed.c_str() + trimmed.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

juce::File fileFromArgument(const juce::String& path)
{
    return juce::File::getCurrentWorkingDirectory().getChildFile(path);
}

Options parseArguments(const juce::StringArray& arguments)
{
    Options options;
    juce::StringArray positional;

    for (int i = 0; i < arguments.size(); ++i)
    {
        juce::String name = arguments[i];
        if (!name.startsWith("-") || name == "-")
        {
            positional.add(name);
            continue;
        }

        // Both "--tail 3" and "--tail=3".
        std::optional<juce::String> inlineValue;
        if (name.startsWith("--") && name.containsChar('='))
        {
            inlineValue = name.fromFirstOccurrenceOf("=", false, false);
            name = name.upToFirstOccurrenceOf("=", false, false);
        }
        const auto takeValue = [&]() -> juce::String
        {
            if (inlineValue)
                return *inlineValue;
            if (++i >= arguments.size())
                throw usageError(name + " needs a value");
            return arguments[i];
        };

        if (name == "-h" || name == "--help")
            options.showHelp = true;
        else if (name == "--version")
            options.showVersion = true;
        else if (name == "--list-parameters")
            options.listParameters = true;
        else if (name == "-o" || name == "--output")
            options.output = fileFromArgument(takeValue());
        else if (name == "--preset")
            options.preset = fileFromArgument(takeValue());
        else if (name == "--set")
        {
            const auto setting = takeValue();
            if (!setting.containsChar('='))
                throw usageError("--set needs ID=VALUE, not '" + setting + "'");
            options.settings.emplace_back(setting.upToFirstOccurrenceOf("=", false, false).trim(),
                                          setting.fromFirstOccurrenceOf("=", false, false));
        }
        else if (name == "--tail")
        {
            const auto text = takeValue();
            const auto seconds = parseNumber(text);
            if (!seconds || *seconds < 0.0 || *seconds > kMaxTailSeconds)
                throw usageError("--tail needs seconds from 0 to " + juce::String(kMaxTailSeconds) + ", not '" + text +
                                 "'");
            options.tailSeconds = seconds;
        }
        else if (name == "--bits")
        {
            const auto text = takeValue();
            if (text != "32" && text != "24")
                throw usageError("--bits needs 32 (float) or 24, not '" + text + "'");
            options.bitsPerSample = text.getIntValue();
        }
        else if (name == "--block-size")
        {
            const auto text = takeValue();
            const auto size = parseNumber(text);
            if (!size || *size != std::floor(*size) || *size < 1.0 || *size > kMaxBlockSize)
                throw usageError("--block-size needs a whole number from 1 to " + juce::String(kMaxBlockSize) +
                                 ", not '" + text + "'");
            options.blockSize = static_cast<int>(*size);
        }
        else
            throw usageError("unknown option '" + name + "'");
    }

    if (positional.size() > 1)
        throw usageError("one input file at most, got '" + positional[0] + "' and '" + positional[1] + "'");
    if (!positional.isEmpty())
        options.input = fileFromArgument(positional[0]);

    if (options.output == juce::File())
    {
        const auto name = options.input == juce::File() ? juce::String(kDemoFileName)
                                                        : options.input.getFileNameWithoutExtension() + "-brimvale.wav";
        options.output = juce::File::getCurrentWorkingDirectory().getChildFile(name);
    }
    return options;
}

void printParameters(const juce::AudioProcessor& processor)
{
    for (auto* parameter : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(parameter))
        {
            const auto& range = ranged->getNormalisableRange();
            std::cout << ranged->getParameterID().paddedRight(' ', 20) << " "
                      << (juce::String(range.start) + " to " + juce::String(range.end) + " " + ranged->getLabel())
                             .paddedRight(' ', 18)
                      << " default "
                      << juce::String(range.convertFrom0to1(ranged->getDefaultValue())).paddedRight(' ', 8) << " "
                      << ranged->getName(64) << "\n";
        }
}

// The preset manager applies the file as the plug-in's preset bar would. It reports success only by naming
// the loaded preset, and a preset's name never contains "/".
void loadPreset(Template01AudioProcessor& processor, const juce::File& file)
{
    const auto path = file.getFullPathName();
    if (!file.existsAsFile())
        throw Failure{"cannot read preset '" + path + "': no such file"};

    PresetManager presets(&processor.parameterManager);
    presets.labelText = "/";
    presets.loadPresetInternal(path.toStdString());
    if (presets.labelText == "/")
        throw Failure{"cannot read preset '" + path + "': not a readable Brimvale preset file"};
}

// Values arrive in the parameter's own units and go through its range, as a host's typed value would.
void applySetting(Template01AudioProcessor& processor, const juce::String& id, const juce::String& valueText)
{
    auto* parameter = processor.parameterManager.valueTreeState.getParameter(id);
    if (parameter == nullptr)
        throw Failure{"unknown parameter ID '" + id + "' (see --list-parameters)", kUsageExitCode};

    const auto value = parseNumber(valueText);
    if (!value)
        throw usageError(id + " needs a number, not '" + valueText + "'");

    const auto& range = parameter->getNormalisableRange();
    if (*value < static_cast<double>(range.start) || *value > static_cast<double>(range.end))
        throw usageError(id + "=" + valueText + " is outside " + juce::String(range.start) + " to " +
                         juce::String(range.end) + " " + parameter->getLabel());

    parameter->setValueNotifyingHost(range.convertTo0to1(static_cast<float>(*value)));
}

float parameterValue(Template01AudioProcessor& processor, const char* id)
{
    return processor.parameterManager.valueTreeState.getRawParameterValue(id)->load();
}

// Audio to render: a file reader or the demo material, read block by block from a sample position.
struct Source
{
    int numChannels = 0;
    double sampleRate = 0.0;
    juce::int64 length = 0;
    std::function<void(juce::AudioBuffer<float>&, int numSamples, juce::int64 position)> read;
};

// Prints whole percentages on stderr; a terminal gets one updating line, a log one line per tenth.
class Progress
{
public:
    Progress(juce::int64 totalSamples, double sampleRate)
        : total(totalSamples), enabled(totalSamples > kProgressAfterSeconds * sampleRate),
          terminal(isatty(STDERR_FILENO) != 0)
    {
    }

    void update(juce::int64 done)
    {
        const auto percent = static_cast<int>(100 * done / std::max<juce::int64>(1, total));
        const int step = terminal ? 1 : 10;
        if (!enabled || percent / step == lastPercent / step)
            return;
        lastPercent = percent;
        std::fprintf(stderr, terminal ? "\r%s: %3d%%" : "%s: %d%%\n", kProgramName, percent);
        if (terminal && percent == 100)
            std::fputc('\n', stderr);
        std::fflush(stderr);
    }

private:
    const juce::int64 total;
    const bool enabled;
    const bool terminal;
    int lastPercent = 0;
};

Source openInput(const juce::File& file, juce::AudioFormatManager& formats,
                 std::unique_ptr<juce::AudioFormatReader>& reader)
{
    if (!file.existsAsFile())
        throw Failure{"cannot read input '" + file.getFullPathName() + "': no such file"};

    reader.reset(formats.createReaderFor(file));
    if (reader == nullptr)
        throw Failure{"cannot read input '" + file.getFullPathName() + "': not a readable WAV, AIFF or FLAC file"};
    if (reader->numChannels < 1 || reader->lengthInSamples < 0)
        throw Failure{"cannot read input '" + file.getFullPathName() + "': the file holds no audio channels"};

    if (reader->numChannels > 2)
        std::cerr << kProgramName << ": note: input has " << reader->numChannels
                  << " channels; rendering the first two\n";

    auto* fileReader = reader.get();
    return {reader->numChannels == 1 ? 1 : 2, reader->sampleRate, reader->lengthInSamples,
            [fileReader, file](juce::AudioBuffer<float>& buffer, int numSamples, juce::int64 position)
            {
                if (!fileReader->read(&buffer, 0, numSamples, position, true, true))
                    throw Failure{"cannot read input '" + file.getFullPathName() + "': read error"};
            }};
}

Source demoSource(const juce::AudioBuffer<float>& material)
{
    return {material.getNumChannels(), DemoMaterial::kSampleRate, material.getNumSamples(),
            [&material](juce::AudioBuffer<float>& buffer, int numSamples, juce::int64 position)
            {
                for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
                    buffer.copyFrom(channel, 0, material, channel, static_cast<int>(position), numSamples);
            }};
}

// Feeds the source and then the tail's silence through the processor and writes what comes out, skipping
// the first latency samples. The file is written under a temporary name and renamed only when complete,
// so a failed render never leaves a file that looks finished.
void render(Template01AudioProcessor& processor, const Source& source, const Options& options)
{
    if (source.sampleRate < kMinSampleRate || source.sampleRate > kMaxSampleRate)
        throw Failure{"unsupported sample rate " + juce::String(source.sampleRate) + " Hz"};

    const auto channels = source.numChannels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add(channels);
    layout.outputBuses.add(channels);
    if (!processor.setBusesLayout(layout))
        throw Failure{"the processor refused the " + channels.getDescription() + " layout"};

    const double tailSeconds = options.tailSeconds.value_or(
        static_cast<double>(parameterValue(processor, "TAIL_ID") + parameterValue(processor, "PREDELAY_ID")) / 1000.0);
    const auto tailSamples = static_cast<juce::int64>(std::llround(tailSeconds * source.sampleRate));
    const juce::int64 outputLength = source.length + tailSamples;

    juce::TemporaryFile temporary(options.output);
    auto stream = std::make_unique<juce::FileOutputStream>(temporary.getFile());
    if (stream->failedToOpen())
        throw Failure{"cannot write output '" + options.output.getFullPathName() +
                      "': " + stream->getStatus().getErrorMessage()};
    auto* const outputStream = stream.get();
    std::unique_ptr<juce::AudioFormatWriter> writer(juce::WavAudioFormat().createWriterFor(
        outputStream, source.sampleRate, static_cast<unsigned int>(channels.size()), options.bitsPerSample, {}, 0));
    if (writer == nullptr)
        throw Failure{"cannot write output '" + options.output.getFullPathName() + "': no WAV writer for this format"};
    stream.release(); // the writer owns it now

    // Offline, the processor waits for a new impulse response instead of muting while it is built.
    processor.setNonRealtime(true);
    processor.setRateAndBufferSizeDetails(source.sampleRate, options.blockSize);
    processor.prepareToPlay(source.sampleRate, options.blockSize);

    const juce::int64 latency = processor.getLatencySamples();
    const juce::int64 totalToProcess = outputLength + latency;
    juce::AudioBuffer<float> buffer(channels.size(), options.blockSize);
    juce::MidiBuffer midi;
    Progress progress(totalToProcess, source.sampleRate);
    float peak = 0.0f;

    for (juce::int64 processed = 0; processed < totalToProcess;)
    {
        const auto numSamples = static_cast<int>(std::min<juce::int64>(options.blockSize, totalToProcess - processed));
        buffer.setSize(channels.size(), numSamples, false, false, true);
        buffer.clear();
        if (processed < source.length)
            source.read(buffer, static_cast<int>(std::min<juce::int64>(numSamples, source.length - processed)),
                        processed);

        processor.processBlock(buffer, midi);

        // The first latency samples of output precede the input's first sample.
        const auto skip = static_cast<int>(std::clamp<juce::int64>(latency - processed, 0, numSamples));
        if (skip < numSamples)
        {
            peak = juce::jmax(peak, buffer.getMagnitude(skip, numSamples - skip));
            if (!writer->writeFromAudioSampleBuffer(buffer, skip, numSamples - skip))
                throw Failure{"cannot write output '" + options.output.getFullPathName() + "': write error"};
        }
        processed += numSamples;
        progress.update(processed);
    }
    processor.releaseResources();

    const bool headerWritten = writer->flush();
    outputStream->flush();
    if (!headerWritten || outputStream->getStatus().failed())
        throw Failure{"cannot write output '" + options.output.getFullPathName() +
                      "': " + outputStream->getStatus().getErrorMessage()};
    writer.reset();
    if (!temporary.overwriteTargetFileWithTemporary())
        throw Failure{"cannot write output '" + options.output.getFullPathName() + "': rename failed"};

    if (options.bitsPerSample == 24 && peak > 1.0f)
        std::cerr << kProgramName << ": note: the output peaks at +"
                  << juce::String(juce::Decibels::gainToDecibels(peak), 1)
                  << " dBFS and was clipped in 24 bits; --bits 32 keeps it\n";
}

int run(const juce::StringArray& arguments)
{
    const auto options = parseArguments(arguments);
    if (options.showHelp)
    {
        std::cout << kUsage;
        return 0;
    }
    if (options.showVersion)
    {
        // The plug-in's own version, which the build takes from the project's one version number.
        std::cout << kProgramName << " " << JucePlugin_VersionString << "\n";
        return 0;
    }

    Template01AudioProcessor processor;
    if (options.listParameters)
    {
        printParameters(processor);
        return 0;
    }

    if (options.output.isDirectory())
        throw usageError("output '" + options.output.getFullPathName() + "' is a folder");
    if (options.output == options.input)
        throw usageError("output would overwrite the input '" + options.input.getFullPathName() + "'");

    if (options.preset != juce::File())
        loadPreset(processor, options.preset);
    for (const auto& [id, value] : options.settings)
        applySetting(processor, id, value);

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader;
    juce::AudioBuffer<float> demoMaterial;
    Source source;
    if (options.input == juce::File())
    {
        demoMaterial = DemoMaterial::create();
        source = demoSource(demoMaterial);
    }
    else
        source = openInput(options.input, formats, reader);

    render(processor, source, options);
    std::cout << options.output.getFullPathName() << "\n";
    return 0;
}
} // namespace

int main(int argc, char* argv[])
{
    // The processor's parameter state runs timers, which need a message manager; no window is opened.
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;

    juce::StringArray arguments;
    for (int i = 1; i < argc; ++i)
        arguments.add(juce::CharPointer_UTF8(argv[i]));

    try
    {
        return run(arguments);
    }
    catch (const Failure& failure)
    {
        std::cerr << kProgramName << ": " << failure.message << "\n";
        return failure.exitCode;
    }
}
