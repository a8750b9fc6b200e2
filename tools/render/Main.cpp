// brimvale-render: renders an audio file through the plug-in's own processor, offline, and writes a WAV
// file whose samples line up with the input.

#include <JuceHeader.h>

#include "AudioInput.h"
#include "AudioOutput.h"
#include "DemoMaterial.h"
#include "Failure.h"
#include "OutputFiles.h"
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
using Render::Failure;
using Render::kProgramName;
using Render::kUsageExitCode;
using Render::usageError;

constexpr int kDefaultBlockSize = 512;
constexpr int kMaxBlockSize = 65536;
constexpr double kMaxTailSeconds = 600.0;
constexpr double kMinSampleRate = 8000.0;
constexpr double kMaxSampleRate = 384000.0;
// Renders of files shorter than this finish too quickly for progress to be worth printing.
constexpr double kProgressAfterSeconds = 20.0;
const char* const kDemoFileName = "brimvale-demo";
const char* const kOutputSuffix = "-brimvale";

const char* const kUsage = R"(Usage: brimvale-render [input] [options]

Renders input (WAV, RF64, Wave64, AIFF, FLAC or Ogg Vorbis, known by its content; mono or stereo, at its own
sample rate) through Brimvale and writes an audio file that lines up sample for sample with the input (the
plug-in's latency is removed). Without an input it renders built-in demo material to ./brimvale-demo.wav.
The output path is printed on stdout.

Options:
  -o, --output FILE     output file, its format chosen by the extension: .wav, .flac or .aiff (.aif);
                        - writes to standard output (default: ./<input name>-brimvale.wav)
  --format wav|flac|aiff  the format of standard output and of outputs named by the renderer (default wav)
  --set ID=VALUE        set a parameter in its own units, e.g. --set MIX_ID=100 --set TAIL_ID=5000;
                        may be repeated and is applied after --preset
  --preset FILE.tvp     load a preset file before the --set values
  --tail SECONDS        silence fed after the input so the reverb can ring out
                        (default: TAIL_ID plus PREDELAY_ID)
  --bits N              sample format: for WAV 32 (float, the default) or 24, for FLAC and AIFF 24 (the
                        default) or 16
  --block-size N        samples per processing block, 1 to 65536 (default 512)
  --force               replace an existing output even if it is read-only
  --allow-truncated     render the part of a cut-off or damaged input that is there, instead of refusing it
  --mono                render a mono input to one channel (by default a mono input feeds both of the
                        reverb's inputs and comes out stereo)
  --list-parameters     print every parameter ID with its range, unit and default
  -h, --help            print this help
)";

struct Options
{
    juce::File input;  // none: render the demo material
    juce::File output; // none with outputToStandardOutput
    bool outputToStandardOutput = false;
    std::optional<Render::Container> container;                  // from --format
    juce::File preset;                                           // none: the parameters' defaults
    std::vector<std::pair<juce::String, juce::String>> settings; // ID and value text, in the order given
    std::optional<double> tailSeconds;
    int blockSize = kDefaultBlockSize;
    std::optional<int> bitsPerSample;
    Render::OutputFormat format; // from the output's extension or --format, and --bits
    bool force = false;
    bool allowTruncated = false;
    bool mono = false;
    bool showHelp = false;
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

// A whole number from minimum to maximum.
std::optional<int> parseWholeNumber(const juce::String& text, int minimum, int maximum)
{
    const auto value = parseNumber(text);
    if (!value || *value != std::floor(*value) || *value < minimum || *value > maximum)
        return std::nullopt;
    return static_cast<int>(*value);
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
        else if (name == "--list-parameters")
            options.listParameters = true;
        else if (name == "--force")
            options.force = true;
        else if (name == "--allow-truncated")
            options.allowTruncated = true;
        else if (name == "--mono")
            options.mono = true;
        else if (name == "-o" || name == "--output")
        {
            const auto path = takeValue();
            options.outputToStandardOutput = path == "-";
            options.output = options.outputToStandardOutput ? juce::File() : fileFromArgument(path);
        }
        else if (name == "--format")
        {
            const auto text = takeValue();
            options.container = Render::containerForName(text);
            if (!options.container)
                throw usageError("--format needs wav, flac or aiff, not '" + text + "'");
        }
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
            options.bitsPerSample = parseWholeNumber(text, 1, 64);
            if (!options.bitsPerSample)
                throw usageError("--bits needs a number of bits, not '" + text + "'");
        }
        else if (name == "--block-size")
        {
            const auto text = takeValue();
            const auto size = parseWholeNumber(text, 1, kMaxBlockSize);
            if (!size)
                throw usageError("--block-size needs a whole number from 1 to " + juce::String(kMaxBlockSize) +
                                 ", not '" + text + "'");
            options.blockSize = *size;
        }
        else
            throw usageError("unknown option '" + name + "'");
    }

    if (positional.size() > 1)
        throw usageError("one input file at most, got '" + positional[0] + "' and '" + positional[1] + "'");
    if (!positional.isEmpty())
        options.input = fileFromArgument(positional[0]);

    // A named output's extension picks its format; --format may only agree with it.
    auto container = options.container.value_or(Render::Container::wav);
    if (options.output != juce::File())
    {
        const auto named = Render::containerForFileName(options.output.getFileName());
        if (!named)
            throw usageError("output '" + options.output.getFullPathName() + "' needs the extension " +
                             Render::kOutputExtensions);
        if (options.container && options.container != named)
            throw usageError("--format " + Render::extensionFor(*options.container).substring(1) +
                             " contradicts the output's extension");
        container = *named;
    }
    options.format = Render::outputFormatFor(container, options.bitsPerSample);

    if (options.output == juce::File() && !options.outputToStandardOutput)
    {
        const auto name = options.input == juce::File() ? juce::String(kDemoFileName)
                                                        : options.input.getFileNameWithoutExtension() + kOutputSuffix;
        options.output = juce::File::getCurrentWorkingDirectory().getChildFile(name + Render::extensionFor(container));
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

// Audio to render: a file or the demo material, read block by block in order from a sample position into
// the buffer's first numChannels channels.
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

// Opens the input by its content. A file with fewer frames than its header promises is refused, unless
// --allow-truncated asks for the frames that are there.
Source openInput(const juce::File& file, bool allowTruncated, std::unique_ptr<Render::AudioInput>& input)
{
    input = Render::openAudioInput(file);
    const auto& info = input->getInfo();
    const auto path = file.getFullPathName();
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
        if (!allowTruncated || info.presentFrames == 0)
            throw Failure{"cannot read input '" + path + "': " + cause +
                          (info.presentFrames > 0
                               ? "; --allow-truncated renders the " + juce::String(info.presentFrames) + " there"
                               : juce::String())};
        std::cerr << kProgramName << ": note: input '" << path << "': " << cause << "; rendering the "
                  << frames(info.presentFrames) << " there\n";
    }
    if (info.presentFrames == 0)
        throw Failure{"cannot read input '" + path + "': it holds no audio (no frames)"};

    if (info.numChannels > 2)
        std::cerr << kProgramName << ": note: input has " << info.numChannels << " channels; rendering the first two\n";

    auto* const reader = input.get();
    return {info.numChannels == 1 ? 1 : 2, info.sampleRate, info.presentFrames,
            [reader](juce::AudioBuffer<float>& buffer, int numSamples, juce::int64)
            { reader->read(buffer, 0, numSamples); }};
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
// so a failed or interrupted render never leaves a file that looks finished.
void render(Template01AudioProcessor& processor, const Source& source, const Options& options,
            const Render::OutputTarget& target)
{
    if (source.sampleRate < kMinSampleRate || source.sampleRate > kMaxSampleRate)
        throw Failure{"unsupported sample rate " + juce::String(source.sampleRate) + " Hz"};

    // A mono source feeds both inputs of the stereo reverb, so width and split still make its stereo image.
    const bool monoOutput = source.numChannels == 1 && options.mono;
    const auto channels = monoOutput ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add(channels);
    layout.outputBuses.add(channels);
    if (!processor.setBusesLayout(layout))
        throw Failure{"the processor refused the " + channels.getDescription() + " layout"};

    const double tailSeconds = options.tailSeconds.value_or(
        static_cast<double>(parameterValue(processor, "TAIL_ID") + parameterValue(processor, "PREDELAY_ID")) / 1000.0);
    const auto tailSamples = static_cast<juce::int64>(std::llround(tailSeconds * source.sampleRate));
    const juce::int64 outputLength = source.length + tailSamples;
    const auto longest = Render::maximumFrames(options.format, channels.size());
    if (longest && outputLength > *longest)
        throw Failure{"cannot write output '" + target.describe() + "': " + juce::String(outputLength) +
                      " frames are more than " + options.format.describe() + " holds; use .wav or .flac"};

    Render::TemporaryOutput temporary(target);
    const auto writer = Render::createWriter(options.format, temporary.getFile(), target.describe(), source.sampleRate,
                                             channels.size());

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
        {
            const auto count = static_cast<int>(std::min<juce::int64>(numSamples, source.length - processed));
            source.read(buffer, count, processed);
            if (source.numChannels == 1 && !monoOutput)
                buffer.copyFrom(1, 0, buffer, 0, 0, count);
        }

        processor.processBlock(buffer, midi);

        // The first latency samples of output precede the input's first sample.
        const auto skip = static_cast<int>(std::clamp<juce::int64>(latency - processed, 0, numSamples));
        if (skip < numSamples)
        {
            peak = juce::jmax(peak, buffer.getMagnitude(skip, numSamples - skip));
            writer->write(buffer, skip, numSamples - skip);
        }
        processed += numSamples;
        progress.update(processed);
    }
    processor.releaseResources();

    writer->finish();
    temporary.commit();

    if (!options.format.isFloat() && peak > 1.0f)
        std::cerr << kProgramName << ": note: the output peaks at +"
                  << juce::String(juce::Decibels::gainToDecibels(peak), 1) << " dBFS and was clipped in "
                  << options.format.bitsPerSample << " bits; a float WAV (.wav, --bits 32) keeps it\n";
}

int run(const juce::StringArray& arguments)
{
    const auto options = parseArguments(arguments);
    if (options.showHelp)
    {
        std::cout << kUsage;
        return 0;
    }

    Template01AudioProcessor processor;
    if (options.listParameters)
    {
        printParameters(processor);
        return 0;
    }

    // The same file by any path (a link, "..") counts: it would be overwritten while it is read.
    Render::OutputTarget target{{}, options.outputToStandardOutput};
    if (options.outputToStandardOutput)
    {
        // Audio on a terminal helps nobody; standard output redirected to the input is still the input.
        if (isatty(STDOUT_FILENO) != 0)
            throw usageError("standard output is a terminal; redirect it or name an output file");
        if (options.input != juce::File() && Render::identityOfStandardOutput() &&
            Render::identityOfStandardOutput() == Render::identityOf(options.input))
            throw usageError("standard output would overwrite the input '" + options.input.getFullPathName() + "'");
    }
    else
    {
        target.file = Render::resolveOutputFile(options.output, options.force);
        const auto outputIdentity = Render::identityOf(target.file);
        if (options.output == options.input || (outputIdentity && outputIdentity == Render::identityOf(options.input)))
            throw usageError("output would overwrite the input '" + options.input.getFullPathName() + "'");
    }

    if (options.preset != juce::File())
        loadPreset(processor, options.preset);
    for (const auto& [id, value] : options.settings)
        applySetting(processor, id, value);

    std::unique_ptr<Render::AudioInput> input;
    juce::AudioBuffer<float> demoMaterial;
    Source source;
    if (options.input == juce::File())
    {
        demoMaterial = DemoMaterial::create();
        source = demoSource(demoMaterial);
    }
    else
        source = openInput(options.input, options.allowTruncated, input);

    render(processor, source, options, target);
    if (!target.standardOutput)
        std::cout << options.output.getFullPathName() << "\n";
    return 0;
}
} // namespace

int main(int argc, char* argv[])
{
    // Before any thread starts, so all of them leave the interruption signals to the one that cleans up.
    Render::watchInterruptions();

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
