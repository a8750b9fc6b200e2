// brimvale-render: renders audio files through the plug-in's own processor, offline, into audio files whose
// samples line up with the inputs.

#include <JuceHeader.h>

#include "AudioOutput.h"
#include "Batch.h"
#include "Failure.h"
#include "OutputFiles.h"
#include "PluginProcessor.h"
#include "PresetManager.h"
#include "Renderer.h"
#include "ResponsePlot.h"

#include <cmath>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <unistd.h>
#include <utility>
#include <vector>

namespace
{
using Render::Failure;
using Render::kFailureExitCode;
using Render::kProgramName;
using Render::kUsageExitCode;
using Render::usageError;

constexpr int kDefaultBlockSize = 512;
constexpr int kMaxBlockSize = 65536;
constexpr double kMaxTailSeconds = 600.0;
constexpr int kMaxThreads = 1024;
constexpr int kDefaultResponseRate = 48000;
const char* const kDemoFileName = "brimvale-demo";
const char* const kOutputSuffix = "-brimvale";

// The help text; the parameter IDs of its examples come from the parameter table.
std::string usage()
{
    // Held as std::string so that each + in the text below concatenates; two raw literals or
    // character pointers could not be added.
    const std::string mix = idOf(Param::mix), tail = idOf(Param::tail), predelay = idOf(Param::predelay),
                      type = idOf(Param::type);
    return R"(Usage: brimvale-render [input ...] [options]

Renders each input (WAV, RF64, Wave64, AIFF, FLAC or Ogg Vorbis, known by its content; mono or stereo, at its
own sample rate) through Brimvale into an audio file that lines up sample for sample with it (the plug-in's
latency is removed). One input goes to ./<input name>-brimvale.wav, several go each beside its input, in
parallel; one that fails does not stop the others. Without an input it renders built-in demo material to
./brimvale-demo.wav. Each output path is printed on stdout when it is done.

Options:
  -o, --output FILE     output file of a single input, its format chosen by the extension: .wav, .flac or
                        .aiff (.aif); - writes to standard output
  --output-dir FOLDER   put the outputs into this existing folder
  --format wav|flac|aiff  the format of standard output and of outputs named by the renderer (default wav)
  -j, --jobs N          render up to N files at once (default: the number of processor cores)
  --set ID=VALUE        set a parameter in its own units, e.g. --set )" +
           mix + "=100 --set " + tail + R"(=5000;
                        a selector also by the name of a value, e.g. --set )" +
           type + R"(="DARK XL";
                        may be repeated and is applied after --preset
  --preset FILE.tvp     load a preset file before the --set values
  --tail SECONDS        silence fed after the input so the reverb can ring out
                        (default: the tail the plug-in reports, )" +
           tail + " plus " + predelay + R"( plus about 0.1 s for the effects)
  --bits N              sample format: for WAV 32 (float, the default) or 24, for FLAC and AIFF 24 (the
                        default) or 16
  --block-size N        samples per processing block, 1 to 65536 (default 512)
  --force               replace an existing output even if it is read-only
  --allow-truncated     render the part of a cut-off or damaged input that is there, instead of refusing it
  --mono                render a mono input to one channel (by default a mono input feeds both of the
                        reverb's inputs and comes out stereo)
  --impulse-response FILE  instead of rendering, write the stereo impulse response the settings synthesise
                        (.wav, .flac or .aiff): what the plug-in's left and right convolvers hold, read back
                        from the engine, without the pre-delay, filters, width, mix, gains and effects
  --plot FILE.png       instead of rendering, draw that response: its energy decay per channel with the decay
                        time (T60 from -5 to -35 dB) and its octave-band spectrum
  --sample-rate HZ      the rate of --impulse-response and --plot, 8000 to 384000 (default 48000)
  --list-parameters     print every parameter ID with its range, unit and default, and the names of a
                        selector's values
  --version             print the version
  -h, --help            print this help
)";
}

// The command line as parsed. A default juce::File means the option was not given, and code
// throughout tests for it with != juce::File(). A repeated option overwrites its earlier value,
// except --set, which collects.
struct Options
{
    std::vector<juce::File> inputs; // none: render the demo material
    // Stays empty with "-o -", where outputToStandardOutput is set instead; a test for a named
    // output has to look at both.
    juce::File output;              // -o FILE
    bool outputToStandardOutput = false;
    juce::File outputFolder;
    int threads = 0;                                             // 0: one per core
    std::optional<Render::Container> container;                  // from --format
    juce::File preset;                                           // none: the parameters' defaults
    std::vector<std::pair<juce::String, juce::String>> settings; // ID and value text, in the order given
    // None differs from 0: --tail 0 asks for no added silence, while none leaves the length to the
    // renderer.
    std::optional<double> tailSeconds;
    int blockSize = kDefaultBlockSize;
    std::optional<int> bitsPerSample;
    // Filled in at the very end of parseArguments, once the container is settled; defaultOutput
    // takes its extension from here.
    Render::OutputFormat format; // from the output's extension or --format, and --bits
    bool force = false;
    bool allowTruncated = false;
    bool mono = false;
    juce::File impulseResponse; // --impulse-response: write the response instead of rendering
    juce::File plot;            // --plot: draw the response instead of rendering
    // Optional so that parseArguments can tell a given rate from none and refuse it for a render;
    // writeResponse supplies 48000 when it is none.
    std::optional<int> sampleRate;
    bool showHelp = false;
    bool showVersion = false;
    bool listParameters = false;
};

// The whole text must be one finite number; strtod alone would accept "12abc" as 12.
std::optional<double> parseNumber(const juce::String& text)
{
    // A named string, because end points into its buffer and is compared with it below; a
    // temporary would be gone by then.
    const auto trimmed = text.trim().toStdString();
    char* end = nullptr;
    const double value = std::strtod(trimmed.c_str(), &end);
    // Empty text needs its own test: strtod converts nothing and leaves end at the start, which is
    // also the end, so "" would pass as 0. The last test turns away "inf", "nan" and overflowing
    // text such as "1e999", so callers can compare the result with plain < and >.
    if (trimmed.empty() || end != trimmed.c_str() + trimmed.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// A whole number from minimum to maximum.
std::optional<int> parseWholeNumber(const juce::String& text, int minimum, int maximum)
{
    const auto value = parseNumber(text);
    // The range is checked while the value is still a double, so a number too large for int never
    // reaches the cast. "512.0" and "1e3" count as whole (512 and 1000); "2.5" fails because its
    // floor is 2.
    if (!value || *value != std::floor(*value) || *value < minimum || *value > maximum)
        return std::nullopt;
    return static_cast<int>(*value);
}

// Makes a relative path absolute against the current folder, as juce::File expects full paths;
// getChildFile returns an absolute argument as it stands.
juce::File fileFromArgument(const juce::String& path)
{
    return juce::File::getCurrentWorkingDirectory().getChildFile(path);
}

// Collects the options in one pass and checks how they combine only after the loop, so their order
// on the command line does not matter. Every problem is thrown as a usage error. It doesn't open
// or check files; planJobs, configure and writeResponse come to that later.
Options parseArguments(const juce::StringArray& arguments)
{
    Options options;
    juce::StringArray positional;

    for (int i = 0; i < arguments.size(); ++i)
    {
        juce::String name = arguments[i];
        // Only arguments in option position get here. takeValue has already stepped over values,
        // so the "-" of "-o -" or the "-1" of "--tail -1" is never mistaken for an input or an
        // option.
        if (!name.startsWith("-") || name == "-")
        {
            positional.add(name);
            continue;
        }

        // Both "--tail 3" and "--tail=3".
        std::optional<juce::String> inlineValue;
        // Split at the first = only, so "--set=ID=5" leaves "ID=5" as the value for --set to split
        // again. Short options are not split: "-j=4" ends as an unknown option.
        if (name.startsWith("--") && name.containsChar('='))
        {
            inlineValue = name.fromFirstOccurrenceOf("=", false, false);
            name = name.upToFirstOccurrenceOf("=", false, false);
        }
        // Moves i on to the next argument when there is no inline value, so a branch must call it
        // just once; a second call would swallow the argument after. That is why the branches keep
        // the result in a local for their messages.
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
        else if (name == "--force")
            options.force = true;
        else if (name == "--allow-truncated")
            options.allowTruncated = true;
        else if (name == "--mono")
            options.mono = true;
        else if (name == "-o" || name == "--output")
        {
            const auto path = takeValue();
            // Both fields are set each time, so of several -o options the last one wins whole,
            // whether it names a file or standard output.
            options.outputToStandardOutput = path == "-";
            options.output = options.outputToStandardOutput ? juce::File() : fileFromArgument(path);
        }
        else if (name == "--output-dir")
            options.outputFolder = fileFromArgument(takeValue());
        else if (name == "-j" || name == "--jobs")
        {
            const auto text = takeValue();
            const auto threads = parseWholeNumber(text, 1, kMaxThreads);
            if (!threads)
                throw usageError(name + " needs a whole number from 1 to " + juce::String(kMaxThreads) + ", not '" +
                                 text + "'");
            options.threads = *threads;
        }
        else if (name == "--format")
        {
            const auto text = takeValue();
            // Only noted here; whether it agrees with the extension of -o is checked after the
            // loop, when both are known.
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
            // The ID is trimmed but the value kept as typed, since applySetting trims it when
            // reading and quotes it in its messages. Whether the ID exists is also left to
            // applySetting. Order is kept, so a later setting of the same ID wins.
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
            // A coarse check that this is a plausible number at all. Which depths are allowed
            // depends on the container, known only after the loop: 16 passes here, yet
            // outputFormatFor refuses it for WAV.
            options.bitsPerSample = parseWholeNumber(text, 1, 64);
            if (!options.bitsPerSample)
                throw usageError("--bits needs a number of bits, not '" + text + "'");
        }
        else if (name == "--impulse-response")
            options.impulseResponse = fileFromArgument(takeValue());
        else if (name == "--plot")
            options.plot = fileFromArgument(takeValue());
        else if (name == "--sample-rate")
        {
            const auto text = takeValue();
            options.sampleRate = parseWholeNumber(text, static_cast<int>(Render::kMinSampleRate),
                                                  static_cast<int>(Render::kMaxSampleRate));
            if (!options.sampleRate)
                throw usageError("--sample-rate needs a whole number of hertz from " +
                                 juce::String(Render::kMinSampleRate) + " to " + juce::String(Render::kMaxSampleRate) +
                                 ", not '" + text + "'");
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

    for (const auto& path : positional)
        options.inputs.push_back(fileFromArgument(path));
    // True for both forms of -o. The two checks below rest on it: one name cannot serve several
    // inputs, and a named output leaves nothing for --output-dir to place.
    const bool namedOutput = options.output != juce::File() || options.outputToStandardOutput;
    if (namedOutput && options.inputs.size() > 1)
        throw usageError("-o names the output of a single input; several inputs go beside themselves or into "
                         "--output-dir");
    if (namedOutput && options.outputFolder != juce::File())
        throw usageError("-o and --output-dir exclude each other");

    // A named output's extension picks its format; --format may only agree with it.
    auto container = options.container.value_or(Render::Container::wav);
    if (options.output != juce::File())
    {
        const auto named = Render::containerForFileName(options.output.getFileName());
        if (!named)
            throw usageError("output '" + options.output.getFullPathName() + "' needs the extension " +
                             Render::kOutputExtensions);
        // Compares containers, not spellings, so "--format aiff" goes with an output ending in
        // .aif. Without --format the extension decides alone.
        if (options.container && options.container != named)
            throw usageError("--format " + Render::extensionFor(*options.container).substring(1) +
                             " contradicts the output's extension");
        container = *named;
    }
    // The response is written instead of rendering, into files of its own.
    if (options.impulseResponse != juce::File() || options.plot != juce::File())
    {
        // Refused rather than ignored, so nobody waits for a render that a response option has
        // replaced.
        if (!options.inputs.empty() || namedOutput || options.outputFolder != juce::File())
            throw usageError("--impulse-response and --plot write the response alone: no input files, -o or "
                             "--output-dir");
        if (options.impulseResponse != juce::File())
        {
            const auto named = Render::containerForFileName(options.impulseResponse.getFileName());
            if (!named)
                throw usageError("--impulse-response needs the extension " + juce::String(Render::kOutputExtensions));
            container = *named;
        }
        if (options.plot != juce::File() && !options.plot.hasFileExtension("png"))
            throw usageError("--plot needs a .png file, not '" + options.plot.getFullPathName() + "'");
    }
    else if (options.sampleRate)
        throw usageError("--sample-rate is for --impulse-response and --plot; a render runs at its input's rate");

    // Has to come last, as the container may have changed twice above. "-o x.flac" without --bits
    // gives 24-bit FLAC here, and with "--bits 32" a usage error.
    options.format = Render::outputFormatFor(container, options.bitsPerSample);
    return options;
}

// A parameter's range in its own units, as the listing and the error messages give it: "0 to 5000 ms".
juce::String rangeText(const ParameterRow& row)
{
    const juce::String label(row.label);
    return juce::String(row.range.start) + " to " + juce::String(row.range.end) + (label.isEmpty() ? "" : " " + label);
}

// A selector's values with the names the editor shows: "0 NATURAL, 1 TRIANGLE, 2 SQUARE".
juce::String choicesText(const ParameterRow& row)
{
    juce::StringArray choices;
    // The size before each add is the index of the name being added, so the printed numbers are
    // the ones applySetting accepts. A parameter without named values gives an empty string, which
    // printParameters tests to leave the list out.
    for (const auto& name : row.choiceNames())
        choices.add(juce::String(choices.size()) + " " + name);
    return choices.joinIntoString(", ");
}

void printParameters()
{
    for (const auto& row : ParameterTable::all())
    {
        // The paddings are minimum widths: a longer ID or range is printed in full and pushes the
        // rest of its row to the right.
        const auto choices = choicesText(row);
        std::cout << juce::String(row.id).paddedRight(' ', 20) << " " << rangeText(row).paddedRight(' ', 18)
                  << " default " << juce::String(row.defaultValue).paddedRight(' ', 8) << " " << row.name
                  << (choices.isEmpty() ? "" : ": " + choices) << "\n";
    }
}

// The preset manager applies the file as the plug-in's preset bar would.
void loadPreset(Template01AudioProcessor& processor, const juce::File& file)
{
    const auto path = file.getFullPathName();
    // Tested first so that a mistyped path gets a message of its own; the failure below then
    // concerns the file's content or access.
    if (!file.existsAsFile())
        throw Failure{"cannot read preset '" + path + "': no such file"};

    PresetManager presets(processor.getValueTreeState());
    if (!presets.loadPresetInternal(path.toStdString()))
        throw Failure{"cannot read preset '" + path + "': not a readable Brimvale preset file"};
}

// Matches the ID exactly, letter case included, and returns nullptr when there is none. The
// pointer leads into the table itself, so ParameterTable::all() has to hand out lasting rows, not
// a temporary copy.
const ParameterRow* rowFor(const juce::String& id)
{
    for (const auto& row : ParameterTable::all())
        if (id == row.id)
            return &row;
    return nullptr;
}

// Values arrive in the parameter's own units and go through its range, as a host's typed value would; a selector
// also takes the name the editor shows for a value, in any letter case ("DARK XL", "triangle").
void applySetting(Template01AudioProcessor& processor, const juce::String& id, const juce::String& valueText)
{
    const auto* row = rowFor(id);
    auto* parameter = processor.getValueTreeState().getParameter(id);
    // Both lookups must succeed: the row gives the names and the texts for messages, the parameter
    // gives the range and takes the value.
    if (row == nullptr || parameter == nullptr)
        throw Failure{"unknown parameter ID '" + id + "' (see --list-parameters)", kUsageExitCode};

    auto value = parseNumber(valueText);
    const auto names = row->choiceNames();
    // A number takes precedence; names are tried only when the text is not one, and !value also
    // ends the loop at the first match. With the values 0 NATURAL, 1 TRIANGLE, 2 SQUARE,
    // "triangle" gives 1, just as "1" does.
    for (int index = 0; !value && index < names.size(); ++index)
        if (valueText.trim().equalsIgnoreCase(names[index]))
            value = index;
    if (!value)
        throw Failure{id + " needs a number from " + rangeText(*row) +
                          (names.isEmpty() ? "" : " or the name of one: " + choicesText(*row)) + ", not '" + valueText +
                          "' (see --list-parameters)",
                      kUsageExitCode};

    const auto& range = parameter->getNormalisableRange();
    // Both ends are allowed. Checking here turns an out-of-range value into an error that names
    // the range, before it is narrowed to float and normalised.
    if (*value < static_cast<double>(range.start) || *value > static_cast<double>(range.end))
        throw Failure{id + "=" + valueText + " is outside " + rangeText(*row) + " (see --list-parameters)",
                      kUsageExitCode};

    // The parameter takes its value as 0 to 1, so units have to go through its range first: on an
    // unskewed range of 0 to 5000, 1250 becomes 0.25.
    parameter->setValueNotifyingHost(range.convertTo0to1(static_cast<float>(*value)));
}

// The parameters as --preset and --set give them: the same for every render of the run.
void configure(Template01AudioProcessor& processor, const Options& options)
{
    // The preset goes first, since loading it afterwards would overwrite what --set asked for. A
    // Failure from either step passes straight through to the caller.
    if (options.preset != juce::File())
        loadPreset(processor, options.preset);
    for (const auto& [id, value] : options.settings)
        applySetting(processor, id, value);
}

// A render as planned, or why it will not run.
struct PlannedJob
{
    // When refusal is set, the output and target may be only partly filled in, so they must not be
    // used.
    Render::RenderJob job;
    // Set by planJobs and thrown by renderOne when the job's turn comes, which makes a refused job
    // fail like any other while the rest go on.
    std::optional<Failure> refusal;
};

juce::File defaultOutput(const Options& options, const juce::File& input)
{
    // One input renders into the current folder, several each beside its input.
    auto folder = options.outputFolder;
    if (folder == juce::File())
        folder = options.inputs.size() > 1 ? input.getParentDirectory() : juce::File::getCurrentWorkingDirectory();
    // An empty input stands for the demo, whose name takes no suffix. Otherwise "drums.flac"
    // becomes "drums-brimvale" plus the extension of the output's format, not of the input's.
    const auto name =
        input == juce::File() ? juce::String(kDemoFileName) : input.getFileNameWithoutExtension() + kOutputSuffix;
    return folder.getChildFile(name + Render::extensionFor(options.format.container));
}

// Names, resolves and checks every output before anything renders. An output that is one of the inputs by any
// path (a link, a hard link, "..") would be overwritten while it is read, and two renders into one file would
// overwrite each other.
std::vector<PlannedJob> planJobs(const Options& options)
{
    // Runs parallel to options.inputs: entry i belongs to input i, which overwritten relies on. An
    // entry may be none.
    std::vector<std::optional<Render::FileIdentity>> inputIdentities;
    for (const auto& input : options.inputs)
        inputIdentities.push_back(Render::identityOf(input));
    // A single empty File makes the loop below run once for the demo. options.inputs itself stays
    // empty, so the demo's output has no input to collide with.
    const auto inputs = options.inputs.empty() ? std::vector<juce::File>{juce::File()} : options.inputs;

    std::vector<PlannedJob> jobs;
    for (const auto& input : inputs)
    {
        PlannedJob planned{{input, {}, {{}, options.outputToStandardOutput}}, std::nullopt};
        auto& job = planned.job;
        try
        {
            const auto overwritten = [&](const std::optional<Render::FileIdentity>& identity, const juce::File& path)
            {
                // The path comparison also works for inputs without an identity; the identity
                // finds the same file under another path. Testing identity first matters, because
                // two empty optionals compare equal and would report a collision between unrelated
                // files.
                for (size_t i = 0; i < options.inputs.size(); ++i)
                    if (path == options.inputs[i] || (identity && identity == inputIdentities[i]))
                        return std::optional<juce::File>(options.inputs[i]);
                return std::optional<juce::File>();
            };
            if (options.outputToStandardOutput)
            {
                if (isatty(STDOUT_FILENO) != 0)
                    throw usageError("standard output is a terminal; redirect it or name an output file");
                // Catches standard output redirected into one of the inputs. There is no path to
                // compare, so an empty one is passed and the identity decides.
                if (const auto victim = overwritten(Render::identityOfStandardOutput(), {}))
                    throw usageError("standard output would overwrite the input '" + victim->getFullPathName() + "'");
            }
            else
            {
                job.output = options.output != juce::File() ? options.output : defaultOutput(options, input);
                job.target.file = Render::resolveOutputFile(job.output, options.force);
                // Taken from the resolved file, the one that will be written, while the check
                // below also compares the path as it was named.
                const auto identity = Render::identityOf(job.target.file);
                if (const auto victim = overwritten(identity, job.output))
                    throw usageError("output would overwrite the input '" + victim->getFullPathName() + "'");
                // A refused job writes nothing and so blocks nobody. Equal paths catch two outputs
                // that have no identity yet; equal identities catch one existing file reached by
                // two paths. The earlier input keeps the output and the later one is refused.
                for (const auto& earlier : jobs)
                    if (!earlier.refusal && (earlier.job.target.file == job.target.file ||
                                             (identity && identity == Render::identityOf(earlier.job.target.file))))
                        throw Failure{"output '" + job.output.getFullPathName() + "' would also be the output of '" +
                                      earlier.job.input.getFullPathName() + "'"};
            }
        }
        catch (const Failure& failure)
        {
            // Kept with this input only, so one bad output does not stop the others from being
            // planned.
            planned.refusal = failure;
        }
        // Refused jobs are added too, which keeps the job numbers in step with the inputs and with
        // the names given to the console.
        jobs.push_back(planned);
    }
    return jobs;
}

// --impulse-response and --plot: the response the settings synthesise, its decay time printed on stderr.
void writeResponse(const Options& options, const Render::RenderSettings& settings, Render::Console& console)
{
    // An option that was not given passes its empty file through unresolved. Both targets are
    // resolved before the response is computed, so a path refused here costs no work and leaves
    // neither file written.
    const auto resolve = [&options](const juce::File& file)
    { return Render::OutputTarget{file != juce::File() ? Render::resolveOutputFile(file, options.force) : file}; };
    const auto responseTarget = resolve(options.impulseResponse);
    const auto plotTarget = resolve(options.plot);

    const double rate = options.sampleRate.value_or(kDefaultResponseRate);
    const auto response = Render::synthesisedResponse(settings, rate);
    const auto analysis = Render::analyseResponse(response, rate);
    juce::String decayTimes = "decay time (T60 from a line fitted from -5 to -35 dB):";
    // Builds text such as " left 2.413 s, right none"; a channel for which the analysis has no
    // decay time reads "none".
    for (int channel = 0; channel < 2; ++channel)
    {
        const auto& t60 = analysis.channels[static_cast<size_t>(channel)].t60;
        decayTimes << (channel == 0 ? " left " : ", right ") << (t60 ? juce::String(*t60, 3) + " s" : "none");
    }
    // Goes to stderr because stdout carries the output paths, which a script may read.
    std::cerr << kProgramName << ": " << decayTimes << "\n";

    if (options.impulseResponse != juce::File())
    {
        // Written in full before the plot is begun, so a plot that fails does not take the
        // response file with it. The path printed is the one named on the command line, not the
        // resolved target.
        Render::writeAudioFile(response, rate, responseTarget, options.format, console);
        console.printOutputPath(options.impulseResponse.getFullPathName());
    }
    if (options.plot != juce::File())
    {
        const auto image = Render::drawResponsePlot(analysis);
        Render::TemporaryOutput temporary(plotTarget);
        {
            // The enclosing block is there to destroy the stream, and so close the file, before
            // commit() runs. A failed write throws past commit().
            juce::FileOutputStream stream(temporary.getFile());
            const bool written = !stream.failedToOpen() && juce::PNGImageFormat().writeImageToStream(image, stream);
            // The stream buffers, so a full disk may show only when the rest is flushed; the
            // status has to be read after this.
            stream.flush();
            if (!written || stream.getStatus().failed())
                throw Failure{"cannot write plot '" + plotTarget.describe() +
                              "': " + stream.getStatus().getErrorMessage()};
        }
        temporary.commit();
        console.printOutputPath(options.plot.getFullPathName());
    }
}

Render::RenderSettings renderSettings(const Options& options)
{
    Render::RenderSettings settings;
    settings.tailSeconds = options.tailSeconds;
    settings.blockSize = options.blockSize;
    settings.format = options.format;
    settings.allowTruncated = options.allowTruncated;
    settings.mono = options.mono;
    // Holds options by reference, so the settings must not outlive them; run() keeps both until
    // its renders are done. Several renders may call this at once, each with its own processor,
    // which works because options is only read.
    settings.configure = [&options](Template01AudioProcessor& processor) { configure(processor, options); };
    return settings;
}

// Goes from the cheapest answers to the costliest: help and version need no processor, and
// everything that can be refused is checked before the first render. It returns the exit code, or
// throws a Failure for main to report.
int run(const juce::StringArray& arguments)
{
    const auto options = parseArguments(arguments);
    if (options.showHelp)
    {
        std::cout << usage();
        return 0;
    }
    if (options.showVersion)
    {
        // The plug-in's own version, which the build takes from the project's one version number.
        std::cout << kProgramName << " " << JucePlugin_VersionString << "\n";
        return 0;
    }

    // Serves to try out the preset and settings below; it renders nothing itself.
    Template01AudioProcessor processor;
    if (options.listParameters)
    {
        printParameters();
        return 0;
    }

    if (options.outputFolder != juce::File() && !options.outputFolder.isDirectory())
        throw usageError("--output-dir '" + options.outputFolder.getFullPathName() + "' is not an existing folder");
    const bool responseOnly = options.impulseResponse != juce::File() || options.plot != juce::File();
    const auto jobs = responseOnly ? std::vector<PlannedJob>() : planJobs(options);
    // Once here, so a bad --set or preset stops the run before any render; each render repeats it on a
    // processor of its own.
    configure(processor, options);

    const auto settings = renderSettings(options);
    if (responseOnly)
    {
        Render::Console console({"response"});
        writeResponse(options, settings, console);
        return 0;
    }

    juce::StringArray names;
    // Added in job order, since the index given to renderJob is also the job's number in the
    // console.
    for (const auto& planned : jobs)
        names.add(planned.job.name());
    Render::Console console(names);
    // Runs on several threads at once under runJobs. It refers to locals of this function, which
    // stay alive because runJobs returns only with the final count of failures; jobs and settings
    // are const.
    const auto renderOne = [&](int index)
    {
        const auto& planned = jobs[static_cast<size_t>(index)];
        if (planned.refusal)
            throw *planned.refusal;
        Render::renderJob(planned.job, settings, console, index);
    };

    // A single render fails as the program always has: its one-line message and its exit code.
    if (jobs.size() == 1)
    {
        // The demo comes this way too, as planJobs makes one job when there are no inputs. A
        // Failure goes on to main with its own code, so an output refused as a usage error exits
        // with 2.
        renderOne(0);
        return 0;
    }
    const int threads = options.threads > 0 ? options.threads : juce::SystemStats::getNumCpus();
    const int failed = Render::runJobs(static_cast<int>(jobs.size()), threads, renderOne, console);
    if (failed == 0)
        return 0;
    // With several inputs the exit code is 1 however many failed and whatever codes they carried.
    // If 2 of 5 fail, the message reads "2 of 5 renders failed" and the other three outputs
    // remain.
    console.failure(juce::String(failed) + " of " + juce::String(static_cast<int>(jobs.size())) + " renders failed");
    return kFailureExitCode;
}
} // namespace

int main(int argc, char* argv[])
{
    // Before any thread starts, so all of them leave the interruption signals to the one that cleans up.
    Render::watchInterruptions();

    // The processor's parameter state runs timers, which need a message manager; no window is opened.
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;

    juce::StringArray arguments;
    // Starts at 1 to skip the program's name. The bytes are marked as UTF-8 because juce::String
    // expects plain ASCII from a bare char pointer, and file names may hold other characters.
    for (int i = 1; i < argc; ++i)
        arguments.add(juce::CharPointer_UTF8(argv[i]));

    // The JUCE initialiser lives outside this block, so the processor inside run() is destroyed
    // before the message manager, even when a Failure unwinds the stack.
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
