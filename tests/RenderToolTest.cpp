// Runs the built brimvale-render program on small generated files and checks what it leaves behind.
#include <JuceHeader.h>
#include <gtest/gtest.h>
#include "TemporaryFolder.h"

#include "PluginProcessor.h"
#include "ProcessorSupport.h"
#include "PresetManager.h"

#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// POSIX leaves this variable for the program to declare itself. It is handed to posix_spawn below
// so that the spawned renderer inherits the test runner's environment.
extern char** environ;

namespace
{
// What a finished program left behind. A program that could not be started leaves every member at
// its default, so its exit code is -1 and its text is empty, and neither a check for success nor
// one for a message can pass by accident.
struct RunResult
{
    int exitCode = -1;
    // Kept next to the text because a render sent to standard output is binary, and the tests
    // compare it byte for byte with a file.
    juce::MemoryBlock bytes; // what the program wrote on the streams asked for
    // Empty when the bytes are not valid UTF-8, so a text check on such a run sees nothing rather
    // than mangled characters.
    juce::String output;     // the same as text
};

// With both streams wanted, messages and printed paths arrive in one output. That lets a test
// claim that a failed run printed one line in total, on whichever stream.
constexpr int kBothStreams = juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr;

// Runs a command to its end and collects what it printed. The output is drained before the wait
// for the exit, because a program whose pipe is full would block and could not finish while nobody
// reads.
RunResult runProgram(const juce::StringArray& command, int streams = kBothStreams)
{
    juce::ChildProcess process;
    if (!process.start(command, streams))
        return {};
    RunResult result;
    char block[4096];
    // A read of zero or less ends the loop: the program has closed its output or the read failed.
    // Data is appended as raw bytes, since a block boundary may fall in the middle of a UTF-8
    // character; the conversion to text waits until everything is there.
    for (int count = 0; (count = process.readProcessOutput(block, sizeof(block))) > 0;)
        result.bytes.append(block, static_cast<size_t>(count));
    process.waitForProcessToFinish(120000);
    // Audio on standard output is no text: it is kept as bytes only.
    const auto* text = static_cast<const char*>(result.bytes.getData());
    const auto size = static_cast<int>(result.bytes.getSize());
    if (juce::CharPointer_UTF8::isValidString(text, size))
        result.output = juce::String::fromUTF8(text, size);
    result.exitCode = static_cast<int>(process.getExitCode());
    return result;
}

// Puts the path of the built renderer before the arguments. Tests that read audio from standard
// output pass wantStdOut alone, because any message from the other stream would land among the
// audio bytes.
RunResult runRenderer(const juce::StringArray& arguments, int streams = kBothStreams)
{
    juce::StringArray command{BRIMVALE_RENDER_PROGRAM};
    command.addArray(arguments);
    return runProgram(command, streams);
}

// Starts the renderer with the interruption signals at their default action and unblocked, whatever the test
// runner left them at, and its standard output appended to `standardOutput`; returns its process ID, or -1.
pid_t startRenderer(const juce::StringArray& arguments, const char* standardOutput = "/dev/null")
{
    // The strings are all stored before any pointer to their characters is taken. Growing this
    // vector moves its strings, and a short string keeps its characters inside itself, so a
    // pointer taken earlier would dangle. For the same reason the vector must outlive the spawn
    // call.
    std::vector<std::string> strings{BRIMVALE_RENDER_PROGRAM};
    for (const auto& argument : arguments)
        strings.push_back(argument.toStdString());
    std::vector<char*> argv;
    for (auto& text : strings)
        argv.push_back(text.data());
    // posix_spawn finds the end of the argument list by this null pointer.
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Opened for appending and without O_CREAT, so the file must already exist and keeps its
    // content. The overwrite test relies on both when it passes the renderer's own input here: a
    // truncating open would destroy the input before the renderer could refuse.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, standardOutput, O_WRONLY | O_APPEND, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // One set serves two purposes in turn: first it lists the signals to put back to their default
    // action, then it is emptied to become the child's mask, which leaves no signal blocked. The
    // attribute calls copy the set, so reusing it is fine.
    sigset_t signals;
    sigemptyset(&signals);
    for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP})
        sigaddset(&signals, signalNumber);
    posix_spawnattr_setsigdefault(&attributes, &signals);
    sigemptyset(&signals);
    posix_spawnattr_setsigmask(&attributes, &signals);
    // The two attributes above take effect only when their flags are set here. Without them the
    // child would inherit ignored or blocked signals from the test runner, and the interruption
    // test would wait for a render that does not react.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    pid_t pid = -1;
    // posix_spawn reports failure by its return value and may leave the ID unspecified, so the ID
    // is set back to -1. On success the caller owns the child and must collect it with waitpid.
    if (posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ) != 0)
        pid = -1;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// The whole content of a file, for exact comparison. A file that cannot be read gives an empty
// block, so two unreadable files would compare equal; the tests check exit codes or existence
// along the way.
juce::MemoryBlock bytesOf(const juce::File& file)
{
    juce::MemoryBlock bytes;
    file.loadFileAsData(bytes);
    return bytes;
}

// The containers writeInput can produce. WAV is written with 32 bits, which JUCE stores as floats;
// AIFF and FLAC get 24-bit integers.
enum class Format
{
    wav,
    aiff,
    flac
};

// Deterministic test signal: a different tone per channel over seeded noise, with a click on every channel
// at a known sample so a shift of even one sample shows.
void writeInput(const juce::File& file, Format format, int channels, double sampleRate, int length)
{
    // The parts add up to at most 0.4 + 0.05 + 0.4 = 0.85, so the integer formats do not clip. The
    // click sits at sample 1000, so an input needs more than 1000 samples to carry it. The
    // generator's fixed seed makes repeated calls write the same samples.
    juce::AudioBuffer<float> buffer(channels, length);
    juce::Random random(42);
    for (int channel = 0; channel < channels; ++channel)
        for (int i = 0; i < length; ++i)
            buffer.setSample(channel, i,
                             0.4f * std::sin(0.01f * static_cast<float>((channel + 1) * i)) +
                                 0.1f * (random.nextFloat() - 0.5f) + (i == 1000 ? 0.4f : 0.0f));

    std::unique_ptr<juce::AudioFormat> audioFormat;
    int bits = 24;
    switch (format)
    {
    case Format::wav:
        audioFormat = std::make_unique<juce::WavAudioFormat>();
        bits = 32;
        break;
    case Format::aiff:
        audioFormat = std::make_unique<juce::AiffAudioFormat>();
        break;
    case Format::flac:
        audioFormat = std::make_unique<juce::FlacAudioFormat>();
        break;
    }
    // An output stream on an existing file starts at its end, so an old file is removed first;
    // otherwise the new audio would follow the old bytes. The ASSERT macros below return from this
    // helper only: the test is marked as failed, but its body goes on after the call.
    file.deleteFile();
    auto stream = file.createOutputStream();
    ASSERT_NE(stream, nullptr);
    std::unique_ptr<juce::AudioFormatWriter> writer(
        audioFormat->createWriterFor(stream.get(), sampleRate, static_cast<unsigned int>(channels), bits, {}, 0));
    ASSERT_NE(writer, nullptr);
    // A writer that was created owns the stream and deletes it, so the pointer gives it up here.
    // Before this point the pointer must keep it, because a failed creation leaves the stream with
    // the caller. The file is complete once the writer is destroyed at the end of the function.
    stream.release();
    ASSERT_TRUE(writer->writeFromAudioSampleBuffer(buffer, 0, length));
}

// Decoded samples with the format facts the tests compare. The defaults, no samples and a rate of
// 0, mean that the file could not be read.
struct AudioFile
{
    juce::AudioBuffer<float> samples;
    double sampleRate = 0.0;
    unsigned int bitsPerSample = 0;
    bool isFloat = false;
};

// Reads a file through JUCE's basic formats into floats, whatever the stored sample type. An
// unreadable or missing file gives the empty default instead of a failure, so a test notices it
// through the sample count, channel count or rate it expects.
AudioFile readAudio(const juce::File& file)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(file));
    AudioFile result;
    if (reader == nullptr)
        return result;
    result.samples.setSize(static_cast<int>(reader->numChannels), static_cast<int>(reader->lengthInSamples));
    // The last two arguments ask for both the left and the right channel. Integer samples are
    // converted to floats in the range -1 to 1 on the way.
    reader->read(&result.samples, 0, result.samples.getNumSamples(), 0, true, true);
    result.sampleRate = reader->sampleRate;
    result.bitsPerSample = reader->bitsPerSample;
    result.isFloat = reader->usesFloatingPointData;
    return result;
}

// The tail the plug-in reports to its host for this tail and pre-delay at this rate, in samples.
juce::int64 reportedTailSamples(float tailMs, float preDelayMs, double sampleRate)
{
    Template01AudioProcessor processor;
    ProcessorSupport::set(processor, "TAIL_ID", tailMs);
    ProcessorSupport::set(processor, "PREDELAY_ID", preDelayMs);
    processor.prepareToPlay(sampleRate, 512);
    // Rounded to the nearest sample, because the product of seconds and rate can fall a hair below
    // a whole number. A tail of 0.25 s at 48000 Hz, for instance, must count as 12000 samples and
    // not 11999.
    return std::llround(processor.getTailLengthSeconds() * sampleRate);
}

// Samples by which the processor's dry path really delays the input at mix 0, found with an impulse. The
// renderer removes the reported latency, so its output leads the input by the reported latency minus this
// delay: by nothing once the dry path is delayed by what the processor reports, as the engine does.
int measuredDryDelay()
{
    // Twice the reported latency, so an impulse delayed by the full latency still falls inside the
    // single block that is processed.
    constexpr int blockSize = 2 * Template01AudioProcessor::kLatencySamples;
    Template01AudioProcessor processor;
    // The value is normalised, and 0 is the bottom of the parameter's range: no reverb, so the
    // impulse that comes back is the dry one.
    processor.getValueTreeState().getParameter("MIX_ID")->setValueNotifyingHost(0.0f);
    processor.setNonRealtime(true);
    processor.prepareToPlay(44100.0, blockSize);
    juce::AudioBuffer<float> buffer(2, blockSize);
    buffer.clear();
    buffer.setSample(0, 0, 1.0f);
    buffer.setSample(1, 0, 1.0f);
    juce::MidiBuffer midi;
    processor.processBlock(buffer, midi);
    // The first sample above half the impulse's height marks the delay. With no such sample the
    // result is -1, which the format test rejects before it uses the number. The delay is measured
    // at 44100 Hz and applied at every rate tested, so it counts as the same number of samples at
    // each.
    for (int i = 0; i < blockSize; ++i)
        if (std::abs(buffer.getSample(0, i)) > 0.5f)
            return i;
    return -1;
}

// Gives each test a folder of its own, made before the body and deleted with its content
// afterwards. GoogleTest builds a new fixture object per test, so no file passes from one test to
// the next, and a test may compare the complete folder listing.
class RenderToolTest : public testing::Test
{
protected:
    void SetUp() override
    {
        folder = makeUniqueTemporaryFolder("brimvale-render-test");
        ASSERT_TRUE(folder.isDirectory());
    }

    void TearDown() override { folder.deleteRecursively(); }

    // Every file name in the folder, hidden ones too, so leftover temporary files are seen.
    juce::StringArray filesInFolder() const
    {
        // Only the folder's own entries are listed, subfolders by name but not what is in them.
        // The sort is case-sensitive, so the lists the tests expect must be written in that order,
        // such as "garbage.wav" before "in.wav".
        juce::StringArray names;
        for (const auto& file : folder.findChildFiles(juce::File::findFilesAndDirectories, false, "*"))
            names.add(file.getFileName());
        names.sort(false);
        return names;
    }

    // Inputs, outputs and presets all go in here, so anything the renderer leaves beside its
    // output shows up in filesInFolder.
    juce::File folder;
};

// With the mix at 0 the output should be the input itself, which makes every sample predictable.
// The cases vary container, channel count, rate, bit depth and block size, and the comparison
// allows for the difference between the reported latency and the dry delay.
TEST_F(RenderToolTest, MixZeroGivesTheInputSampleAlignedInEveryFormatAndLayout)
{
    struct Case
    {
        const char* name;
        Format format;
        int channels;
        double sampleRate;
        int bits;
        int blockSize;
        bool mono = false;
    };
    // The length of 12345 is no multiple of the block sizes above 1, so those renders end in a
    // partial block: at 512, 24 blocks cover 12288 samples and 57 remain. The block of 1 is the
    // other extreme. The three-channel case checks that an input with more than two channels is
    // taken.
    const Case cases[] = {
        {"in.wav", Format::wav, 2, 44100.0, 32, 512},    {"in.aiff", Format::aiff, 1, 48000.0, 24, 64},
        {"in.flac", Format::flac, 2, 96000.0, 24, 1000}, {"in.wav", Format::wav, 3, 22050.0, 32, 4096},
        {"in.wav", Format::wav, 1, 44100.0, 32, 1},      {"in.wav", Format::wav, 1, 44100.0, 32, 300, true},
    };
    constexpr int length = 12345;
    const int dryDelay = measuredDryDelay();
    ASSERT_GE(dryDelay, 0);
    // Normally 0. Were the dry path 3 samples faster than the reported latency, the output would
    // run 3 samples ahead and output sample 0 would equal input sample 3.
    const int lead = Template01AudioProcessor::kLatencySamples - dryDelay;

    for (const auto& c : cases)
    {
        SCOPED_TRACE(juce::String(c.name) + ", " + juce::String(c.channels) + " channels, " + juce::String(c.bits) +
                     " bits out, block " + juce::String(c.blockSize) + (c.mono ? ", --mono" : ""));
        const auto input = folder.getChildFile(c.name);
        const auto output = folder.getChildFile("out.wav");
        writeInput(input, c.format, c.channels, c.sampleRate, length);

        auto arguments = juce::StringArray(input.getFullPathName(), "-o", output.getFullPathName());
        arguments.addArray({"--set", "MIX_ID=0", "--tail", "0", "--bits", juce::String(c.bits), "--block-size",
                            juce::String(c.blockSize)});
        if (c.mono)
            arguments.add("--mono");
        const auto result = runRenderer(arguments);
        ASSERT_EQ(result.exitCode, 0) << result.output;
        EXPECT_TRUE(result.output.contains(output.getFullPathName()));
        EXPECT_EQ(filesInFolder(), juce::StringArray(c.name, "out.wav")) << "no temporary file is left";

        // The comparison starts from the input as read back, not from the generated signal, so the
        // rounding done when a 24-bit input was written does not count as an error of the
        // renderer.
        const auto in = readAudio(input);
        const auto out = readAudio(output);
        // A mono input comes out on both channels unless --mono keeps it to one.
        ASSERT_EQ(out.samples.getNumChannels(), c.mono ? 1 : 2);
        ASSERT_EQ(out.samples.getNumSamples(), length);
        EXPECT_EQ(out.sampleRate, c.sampleRate);
        EXPECT_EQ(out.isFloat, c.bits == 32);
        EXPECT_EQ(out.bitsPerSample, static_cast<unsigned int>(c.bits));

        // Float output carries the processor's float samples; 24-bit output is within one step of them.
        const float tolerance = c.bits == 32 ? 1.0e-6f : 1.0f / 8388607.0f;
        for (int channel = 0; channel < out.samples.getNumChannels(); ++channel)
        {
            float worst = 0.0f;
            for (int i = 0; i < length; ++i)
            {
                // Maps an output channel to the input channel it should carry. For a mono input
                // both outputs take channel 0; for three channels the outputs take 0 and 1, and
                // the third is not heard. Where the lead reaches past the input's end, silence is
                // expected.
                const int source = juce::jmin(channel, c.channels - 1);
                const float expected = i + lead < length ? in.samples.getSample(source, i + lead) : 0.0f;
                worst = juce::jmax(worst, std::abs(out.samples.getSample(channel, i) - expected));
            }
            EXPECT_LE(worst, tolerance) << "channel " << channel;
        }
        // Both files go before the next case, because the input names differ between cases and the
        // listing check expects exactly one input and one output.
        input.deleteFile();
        output.deleteFile();
    }
}

// The render's length is the input's 5000 samples plus a tail, which is given by --tail or,
// without it, taken from the plug-in. The expected tail comes from the processor itself, so the
// test follows the plug-in if its effects change how long they ring.
TEST_F(RenderToolTest, TailAppendsTheRequestedLengthOrTheReverbsOwn)
{
    struct Case
    {
        juce::StringArray arguments;
        juce::int64 extraSamples;
    };
    constexpr double sampleRate = 48000.0;
    const auto input = folder.getChildFile("in.wav");
    const auto output = folder.getChildFile("out.wav");
    writeInput(input, Format::wav, 2, sampleRate, 5000);
    // A preset written by the plug-in's own preset code: a 500 ms tail without pre-delay.
    const auto preset = folder.getChildFile("short.tvp");
    {
        Template01AudioProcessor processor;
        auto* tail = processor.getValueTreeState().getParameter("TAIL_ID");
        // The parameter takes normalised values, so the 500 ms are converted through the
        // parameter's own range first.
        tail->setValueNotifyingHost(tail->convertTo0to1(500.0f));
        PresetManager presets(processor.getValueTreeState(), {}, folder.getFullPathName().toStdString());
        ASSERT_TRUE(presets.savePresetInternal(preset.getFullPathName().toStdString()));
    }

    // A quarter of a second at 48000 Hz is 12000 samples, so that render has 17000. This case also
    // covers the form with an equals sign. In the last one 300 ms has to win although the preset
    // with 500 ms follows it on the command line.
    const Case cases[] = {
        {{"--tail", "0"}, 0},
        {{"--tail=0.25"}, 12000},
        // Without --tail: the tail the plug-in reports, the reverb's length and its pre-delay and what the effects
        // add.
        {{"--set", "TAIL_ID=300", "--set", "PREDELAY_ID=100"}, reportedTailSamples(300.0f, 100.0f, sampleRate)},
        {{"--preset", preset.getFullPathName()}, reportedTailSamples(500.0f, 0.0f, sampleRate)},
        // --set wins over the preset wherever it stands.
        {{"--set", "TAIL_ID=300", "--preset", preset.getFullPathName()}, reportedTailSamples(300.0f, 0.0f, sampleRate)},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.arguments.joinIntoString(" "));
        auto arguments = juce::StringArray(input.getFullPathName(), "-o", output.getFullPathName());
        arguments.addArray(c.arguments);
        const auto result = runRenderer(arguments);
        ASSERT_EQ(result.exitCode, 0) << result.output;
        EXPECT_EQ(readAudio(output).samples.getNumSamples(), 5000 + c.extraSamples);
    }
}

// Each command line has a mistake in its options, its file names or its files. The test asks for
// the same behaviour every time: a failing exit code, one line that begins with the program's
// name, and a folder with exactly the files it had before.
TEST_F(RenderToolTest, BadArgumentsAndFilesFailWithOneLineAndNoOutput)
{
    const auto input = folder.getChildFile("in.wav");
    const auto output = folder.getChildFile("out.wav");
    const auto garbage = folder.getChildFile("garbage.wav");
    writeInput(input, Format::wav, 2, 44100.0, 2000);
    ASSERT_TRUE(garbage.replaceWithText("this is not audio"));
    const auto in = input.getFullPathName();
    const auto out = output.getFullPathName();

    // Each case aims at one refusal, with the rest of the command line kept plausible so that the
    // refusal has one cause. Several pair options that are valid alone but not together, such as a
    // .flac output with --format wav, or --sample-rate with an input file.
    const juce::StringArray cases[] = {
        {in, "-o", out, "--set", "NOPE_ID=1"},
        {in, "-o", out, "--set", "MIX_ID=lots"},
        {in, "-o", out, "--set", "MIX_ID=50%"},
        {in, "-o", out, "--set", "TAIL_ID=9000"},
        {in, "-o", out, "--set", "MIX_ID"},
        {in, "-o", out, "--block-size", "0"},
        {in, "-o", out, "--block-size", "1.5"},
        {in, "-o", out, "--tail", "-1"},
        {in, "-o", out, "--tail", "nan"},
        {in, "-o", out, "--bits", "16"},
        {in, "-o", folder.getChildFile("out.flac").getFullPathName(), "--bits", "32"},
        {in, "-o", folder.getChildFile("out.flac").getFullPathName(), "--format", "wav"},
        {in, "-o", folder.getChildFile("out.mp3").getFullPathName()},
        {in, "-o", folder.getChildFile("out").getFullPathName()},
        {in, "--format", "ogg"},
        {in, "-o", out, "--sample-rate", "48000"},
        {in, "--impulse-response", folder.getChildFile("ir.wav").getFullPathName()},
        {"--impulse-response", folder.getChildFile("ir.mp3").getFullPathName()},
        {"--plot", folder.getChildFile("plot.jpg").getFullPathName()},
        {"--plot", folder.getChildFile("plot.png").getFullPathName(), "--sample-rate", "100"},
        {in, "-o", out, "--wet"},
        {in, "-o", out, "--preset", folder.getChildFile("missing.tvp").getFullPathName()},
        {in, "-o", out, "--preset", garbage.getFullPathName()},
        {in, "-o", out, "--tail"},
        {in, in, "-o", out},
        {in, "-o", in},
        {folder.getChildFile("missing.wav").getFullPathName(), "-o", out},
        {garbage.getFullPathName(), "-o", out},
        {in, "-o", folder.getChildFile("no-such-folder/out.wav").getFullPathName()},
        {in, "-o", folder.getFullPathName()},
    };

    for (const auto& arguments : cases)
    {
        SCOPED_TRACE(arguments.joinIntoString(" "));
        const auto result = runRenderer(arguments);
        EXPECT_NE(result.exitCode, 0);
        EXPECT_TRUE(result.output.startsWith("brimvale-render: ")) << result.output;
        // Trimming removes the final line break, so a break that is still there means a second
        // line.
        EXPECT_FALSE(result.output.trim().containsChar('\n')) << result.output;
        // Checks after each case that no output, partial file or temporary file appeared. As
        // nothing is cleaned up between cases, a leftover would also make the later cases fail;
        // the first failing trace names the culprit.
        EXPECT_EQ(filesInFolder(), juce::StringArray("garbage.wav", "in.wav"));
    }
    // One case names the input as its own output, so the input is read once more at the end.
    EXPECT_EQ(readAudio(input).samples.getNumSamples(), 2000) << "the input is untouched";
}

// A selector takes the names the editor shows, in any letter case, as well as its numbers; the listing shows them,
// and a value that is neither is refused with the range (and the names) it should have been in.
TEST_F(RenderToolTest, SelectorsTakeTheNamesTheEditorShows)
{
    struct Accepted
    {
        juce::String byName, byNumber;
    };
    const Accepted accepted[] = {
        {"TYPE_ID=DARK XL", "TYPE_ID=4"},    {"TYPE_ID=dark xl", "TYPE_ID=4"},  {"TYPE_ID= Bright ", "TYPE_ID=1"},
        {"CURVE_ID=triangle", "CURVE_ID=1"}, {"CURVE_ID=SQUARE", "CURVE_ID=2"},
    };
    // Renders an impulse response with one extra setting and returns its samples. The fixed
    // RANDOM_ID makes runs repeatable, which the exact comparison below needs, and the short tail
    // keeps the renders quick. Each call overwrites the same file; the returned samples no longer
    // depend on it.
    const auto response = [this](const juce::String& setting)
    {
        const auto file = folder.getChildFile("ir.wav");
        const auto result = runRenderer({"--impulse-response", file.getFullPathName(), "--set", "TAIL_ID=200", "--set",
                                         "RANDOM_ID=7", "--set", setting});
        EXPECT_EQ(result.exitCode, 0) << result.output;
        return readAudio(file).samples;
    };
    // Exact equality, without tolerance: a name and its number must lead to the same setting and
    // so to the same samples. Buffers of different shape are unequal, which also keeps the loops
    // within both.
    const auto identical = [](const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
    {
        if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
            return false;
        for (int channel = 0; channel < a.getNumChannels(); ++channel)
            for (int i = 0; i < a.getNumSamples(); ++i)
                if (a.getSample(channel, i) != b.getSample(channel, i))
                    return false;
        return true;
    };
    // The baseline that no accepted case may match. Were a setting read but ignored, the run by
    // name and the run by number would still agree with each other, and only the comparison with
    // this response would show it.
    const auto defaults = response("TYPE_ID=2");
    for (const auto& c : accepted)
    {
        SCOPED_TRACE(c.byName);
        const auto named = response(c.byName);
        EXPECT_TRUE(identical(named, response(c.byNumber)));
        EXPECT_FALSE(identical(named, defaults)) << "the setting changes the response";
    }

    struct Refused
    {
        const char* setting;
        const char* message;
    };
    // The first entry holds the full message with the list of names; the DARK_XL entry checks only
    // the fragment that quotes the value. Numbers out of range, unknown names and a name given to
    // a parameter without names each have wording of their own.
    const Refused refused[] = {
        {"TYPE_ID=DARKER", "TYPE_ID needs a number from 0 to 4 or the name of one: 0 BRIGHT XL, 1 BRIGHT, 2 FLAT, "
                           "3 DARK, 4 DARK XL, not 'DARKER' (see --list-parameters)"},
        {"TYPE_ID=DARK_XL", "not 'DARK_XL'"},
        {"CURVE_ID=3", "CURVE_ID=3 is outside 0 to 2 (see --list-parameters)"},
        {"TAIL_ID=9000", "TAIL_ID=9000 is outside 0 to 5000 ms (see --list-parameters)"},
        {"MIX_ID=FLAT", "MIX_ID needs a number from 0 to 100 %, not 'FLAT' (see --list-parameters)"},
    };
    for (const auto& c : refused)
    {
        SCOPED_TRACE(c.setting);
        const auto result = runRenderer(
            {"--impulse-response", folder.getChildFile("refused.wav").getFullPathName(), "--set", c.setting});
        // A refused setting ends with code 2 exactly, whereas the test with several inputs expects
        // 1 when a render fails. Scripts can tell the two apart by these codes.
        EXPECT_EQ(result.exitCode, 2);
        EXPECT_TRUE(result.output.contains(c.message)) << result.output;
        EXPECT_FALSE(folder.getChildFile("refused.wav").exists());
    }

    const auto listing = juce::StringArray::fromLines(runRenderer({"--list-parameters"}).output);
    // Finds a parameter's line in the listing. The space after the ID keeps a longer ID with the
    // same beginning from matching. An unknown ID gives an empty string, which then fails the
    // checks on its content.
    const auto lineOf = [&listing](const juce::String& id)
    {
        for (const auto& line : listing)
            if (line.startsWith(id + " "))
                return line;
        return juce::String();
    };
    EXPECT_TRUE(lineOf("TYPE_ID").contains("0 to 4")) << lineOf("TYPE_ID");
    EXPECT_TRUE(lineOf("TYPE_ID").endsWith("Type: 0 BRIGHT XL, 1 BRIGHT, 2 FLAT, 3 DARK, 4 DARK XL"));
    EXPECT_TRUE(lineOf("CURVE_ID").endsWith("Curve: 0 NATURAL, 1 TRIANGLE, 2 SQUARE")) << lineOf("CURVE_ID");
    EXPECT_TRUE(lineOf("TAIL_ID").contains("0 to 5000 ms")) << lineOf("TAIL_ID");
    EXPECT_TRUE(lineOf("TAIL_ID").endsWith("Tail")) << "a parameter without names lists none";
}

// Both streams are compared as a whole, so the version line must be the only thing printed. The
// number comes from the plug-in's build macro, which ties the renderer's version to the plug-in's.
TEST_F(RenderToolTest, VersionIsThePluginsOwn)
{
    const auto result = runRenderer({"--version"});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.output, juce::String("brimvale-render ") + JucePlugin_VersionString + "\n");
}

TEST_F(RenderToolTest, WithoutInputRendersTheSameDemoIntoTheCurrentFolder)
{
    // The renderer inherits this process's current folder, so the test moves into its own folder
    // for the two runs. The old one is restored before the first exit code is checked, because a
    // failed ASSERT returns at once and would leave later tests in a folder that TearDown has
    // deleted.
    const auto previousFolder = juce::File::getCurrentWorkingDirectory();
    ASSERT_TRUE(folder.setAsCurrentWorkingDirectory());
    const auto first = runRenderer({});
    const auto demo = folder.getChildFile("brimvale-demo.wav");
    juce::MemoryBlock firstBytes;
    // Read before the second run, which writes to the same name.
    demo.loadFileAsData(firstBytes);
    // A second run with another block size overwrites the file with the very same samples.
    const auto second = runRenderer({"--block-size", "100"});
    previousFolder.setAsCurrentWorkingDirectory();

    ASSERT_EQ(first.exitCode, 0) << first.output;
    ASSERT_EQ(second.exitCode, 0) << second.output;
    EXPECT_EQ(first.output.trim(), demo.getFullPathName());
    EXPECT_EQ(filesInFolder(), juce::StringArray("brimvale-demo.wav"));

    const auto audio = readAudio(demo);
    EXPECT_EQ(audio.sampleRate, 48000.0);
    EXPECT_EQ(audio.samples.getNumChannels(), 2);
    // Six seconds of material and the tail the plug-in reports for its defaults (2.5 s and the effects').
    EXPECT_EQ(audio.samples.getNumSamples(), 6 * 48000 + reportedTailSamples(2500.0f, 0.0f, 48000.0));
    // Guards against a file of the right length that holds silence.
    EXPECT_GT(audio.samples.getMagnitude(0, audio.samples.getNumSamples()), 0.1f);

    juce::MemoryBlock secondBytes;
    demo.loadFileAsData(secondBytes);
    EXPECT_TRUE(firstBytes == secondBytes) << "the demo render is deterministic";
}

// Names the same file in different ways, through a symbolic link, a hard link and a path with
// "..", and expects the renderer to see that input and output are one file. Comparing the path
// texts would miss all of these. The second half covers read-only files and outputs behind a link.
TEST_F(RenderToolTest, NeverWritesOverItsInputOrAReadOnlyFile)
{
    const auto input = folder.getChildFile("in.wav");
    writeInput(input, Format::wav, 2, 22050.0, 2000);
    const auto inputBytes = bytesOf(input);
    const auto alias = folder.getChildFile("alias.wav");
    const auto hardLink = folder.getChildFile("hard.wav");
    // The link's target is a bare name, which is resolved from the folder the link is in.
    ASSERT_EQ(::symlink("in.wav", alias.getFullPathName().toRawUTF8()), 0);
    ASSERT_EQ(::link(input.getFullPathName().toRawUTF8(), hardLink.getFullPathName().toRawUTF8()), 0);
    ASSERT_TRUE(folder.getChildFile("sub").createDirectory());
    const auto in = input.getFullPathName();
    // Has to lead through a folder that exists, hence "sub", since the system resolves each part
    // of a path.
    const auto inThroughParent = folder.getFullPathName() + "/sub/../in.wav";
    const juce::StringArray names{"alias.wav", "hard.wav", "in.wav", "sub"};

    struct Case
    {
        juce::String input;
        juce::String output;
    };
    const Case sameFile[] = {
        {alias.getFullPathName(), in}, // the input read through a link
        {in, alias.getFullPathName()}, // the output a link to the input
        {hardLink.getFullPathName(), in}, {in, hardLink.getFullPathName()}, {in, inThroughParent},
    };
    for (const auto& c : sameFile)
    {
        SCOPED_TRACE(c.input + " -o " + c.output);
        const auto result = runRenderer({c.input, "-o", c.output, "--tail", "0"});
        EXPECT_NE(result.exitCode, 0);
        EXPECT_TRUE(result.output.contains("would overwrite the input")) << result.output;
        EXPECT_EQ(filesInFolder(), names);
        EXPECT_TRUE(bytesOf(input) == inputBytes);
        // The link itself must survive too: a renderer that replaced it by a regular file would
        // leave the input's bytes intact and still pass the check before this one.
        EXPECT_TRUE(alias.isSymbolicLink());
    }
    // Standard output appended to the input is the input too.
    const auto appending = startRenderer({alias.getFullPathName(), "-o", "-"}, in.toRawUTF8());
    // Checked before waitpid, because an ID of -1 would make it wait for any child process
    // instead.
    ASSERT_GT(appending, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(appending, &status, 0), appending);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0);
    EXPECT_TRUE(bytesOf(input) == inputBytes);

    // A read-only output is replaced only with --force; a read-only input is read as any other.
    const auto readOnly = folder.getChildFile("kept.wav");
    ASSERT_TRUE(readOnly.replaceWithText("keep me"));
    // Both files become read-only, but only the output may be refused for it: the forced run reads
    // the read-only input and has to succeed. The folder stays writable, which is what POSIX asks
    // for when files in it are replaced or deleted.
    ASSERT_EQ(::chmod(readOnly.getFullPathName().toRawUTF8(), 0444), 0);
    ASSERT_EQ(::chmod(in.toRawUTF8(), 0444), 0);
    const auto refused = runRenderer({in, "-o", readOnly.getFullPathName(), "--tail", "0"});
    EXPECT_NE(refused.exitCode, 0);
    EXPECT_TRUE(refused.output.contains("read-only")) << refused.output;
    EXPECT_EQ(readOnly.loadFileAsString(), "keep me");
    const auto forced = runRenderer({in, "-o", readOnly.getFullPathName(), "--tail", "0", "--force"});
    ASSERT_EQ(forced.exitCode, 0) << forced.output;
    EXPECT_EQ(readAudio(readOnly).samples.getNumSamples(), 2000);
    EXPECT_TRUE(bytesOf(input) == inputBytes);

    // An output named through a link writes the file the link points to and leaves the link.
    const auto target = folder.getChildFile("target.wav");
    const auto link = folder.getChildFile("link.wav");
    ASSERT_TRUE(target.replaceWithText("old"));
    ASSERT_EQ(::symlink("target.wav", link.getFullPathName().toRawUTF8()), 0);
    const auto throughLink = runRenderer({in, "-o", link.getFullPathName(), "--tail", "0"});
    ASSERT_EQ(throughLink.exitCode, 0) << throughLink.output;
    EXPECT_TRUE(link.isSymbolicLink());
    EXPECT_EQ(readAudio(target).samples.getNumSamples(), 2000);
    EXPECT_TRUE(bytesOf(input) == inputBytes);
}

// Stops a long render with each of three signals. Afterwards the folder must hold the input and
// the old output, with its old text. That requires the renderer to write to a temporary file first
// and put it in place only at the end.
TEST_F(RenderToolTest, AnInterruptedRenderRemovesItsTemporaryFileAndKeepsTheOldOutput)
{
    const auto input = folder.getChildFile("in.wav");
    const auto output = folder.getChildFile("out.wav");
    writeInput(input, Format::wav, 2, 48000.0, 2000);

    for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP})
    {
        SCOPED_TRACE(strsignal(signalNumber));
        ASSERT_TRUE(output.replaceWithText("the previous render"));
        // Ten minutes of tail: far longer than the test waits.
        const auto pid = startRenderer({input.getFullPathName(), "-o", output.getFullPathName(), "--tail", "600"});
        // Also protects the kill call below: an ID of -1 there would send the signal to every
        // process the user may signal.
        ASSERT_GT(pid, 0);

        // Interrupt once the temporary file is there.
        bool writing = false;
        for (int wait = 0; wait < 2000 && !writing; ++wait)
        {
            // The folder starts with two entries, the input and the old output, so a third is the
            // temporary file. The loop looks up to 2000 times with 10 ms between looks, about 20
            // seconds, before it gives up.
            writing = filesInFolder().size() > 2;
            if (!writing)
                juce::Thread::sleep(10);
        }
        // An EXPECT rather than an ASSERT, so that the test goes on to stop and collect the child
        // even if no temporary file appeared. Returning here would leave a ten-minute render
        // running.
        EXPECT_TRUE(writing) << "the render never started writing";
        ASSERT_EQ(::kill(pid, signalNumber), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);

        // Either way of ending is accepted: death by the signal or a failing exit code. If a
        // signal ended it, it must be the one that was sent, not a crash during the clean-up.
        EXPECT_TRUE(WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) != 0));
        if (WIFSIGNALED(status))
        {
            EXPECT_EQ(WTERMSIG(status), signalNumber);
        }
        EXPECT_EQ(filesInFolder(), juce::StringArray("in.wav", "out.wav"));
        EXPECT_EQ(output.loadFileAsString(), "the previous render");
    }
}

// The body of a WAV file's first chunk of this type, or an empty block.
juce::MemoryBlock wavChunk(const juce::MemoryBlock& file, const char* type)
{
    const auto* bytes = static_cast<const char*>(file.getData());
    // Chunks begin after the 12 bytes of "RIFF", the size and "WAVE". Each has a four-character
    // type and a 32-bit size before its body, so the loop needs 8 more bytes to go on. Types
    // shorter than four letters are padded with a space, as in "fmt ".
    for (size_t position = 12; position + 8 <= file.getSize();)
    {
        const auto size = static_cast<size_t>(juce::ByteOrder::littleEndianInt(bytes + position + 4));
        // A body that claims more than the file holds is cut at the file's end, so the copy stays
        // within the block.
        if (std::memcmp(bytes + position, type, 4) == 0)
            return juce::MemoryBlock(bytes + position + 8, std::min(size, file.getSize() - position - 8));
        // Bodies of odd length are followed by a pad byte that the size does not count. A body of
        // 5 bytes moves the position by 8 + 5 + 1 = 14.
        position += 8 + size + (size & 1);
    }
    return {};
}

// Renders the same input to each format and compares it with a float WAV made from the same
// settings, so the differences left are those of the sample format. The first bytes of each file
// prove the container, and the format chunk is checked field by field for the float WAV.
TEST_F(RenderToolTest, TheOutputsExtensionPicksItsFormatAndOthersReadItWithoutWarnings)
{
    struct Case
    {
        const char* name;
        juce::StringArray arguments;
        const char* magic;
        unsigned int bits;
    };
    const Case cases[] = {
        {"out.wav", {}, "RIFF", 32},  {"out24.wav", {"--bits", "24"}, "RIFF", 24},
        {"out.flac", {}, "fLaC", 24}, {"out.FLAC", {"--bits", "16"}, "fLaC", 16},
        {"out.aiff", {}, "FORM", 24}, {"out.aif", {"--bits", "16"}, "FORM", 16},
    };
    constexpr int length = 3000;
    const auto input = folder.getChildFile("in.wav");
    writeInput(input, Format::wav, 2, 44100.0, length);
    // Louder than full scale in places, so the integer formats clip.
    const juce::StringArray common{input.getFullPathName(), "--tail", "0.05", "--set", "INPUT_ID=6"};
    const auto reference = folder.getChildFile("reference.wav");
    // Built anew from the common part for each run, because addArray appends and options from an
    // earlier case would otherwise pile up.
    auto arguments = common;
    arguments.addArray({"-o", reference.getFullPathName()});
    ASSERT_EQ(runRenderer(arguments).exitCode, 0);
    const auto expected = readAudio(reference);

    for (const auto& c : cases)
    {
        SCOPED_TRACE(juce::String(c.name) + " " + c.arguments.joinIntoString(" "));
        const auto output = folder.getChildFile(c.name);
        arguments = common;
        arguments.addArray({"-o", output.getFullPathName()});
        arguments.addArray(c.arguments);
        const auto result = runRenderer(arguments);
        ASSERT_EQ(result.exitCode, 0) << result.output;
        const auto bytes = bytesOf(output);
        EXPECT_EQ(juce::String(static_cast<const char*>(bytes.getData()), 4), c.magic);

        const auto audio = readAudio(output);
        EXPECT_EQ(audio.bitsPerSample, c.bits);
        ASSERT_EQ(audio.samples.getNumSamples(), expected.samples.getNumSamples());
        ASSERT_EQ(audio.samples.getNumChannels(), 2);
        // Integer samples are the float ones rounded to the nearest step (half a step away at most) and clipped.
        const float step = std::ldexp(1.0f, 1 - static_cast<int>(c.bits));
        float worst = 0.0f;
        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < audio.samples.getNumSamples(); ++i)
            {
                const float want = juce::jlimit(-1.0f, 1.0f - step, expected.samples.getSample(channel, i));
                worst = juce::jmax(worst, std::abs(audio.samples.getSample(channel, i) - want));
            }
        // The small excess over half a step leaves room for rounding in the float arithmetic of
        // the comparison itself.
        EXPECT_LE(worst, c.bits == 32 ? 0.0f : 0.5001f * step);

        // sox reads every one without a word of warning.
        const auto sox = runProgram({"sox", output.getFullPathName(), "-n", "stat"});
        EXPECT_EQ(sox.exitCode, 0) << sox.output;
        EXPECT_FALSE(sox.output.containsIgnoreCase("warn")) << sox.output;
    }

    // A float WAV's format chunk carries its extension's size and a fact chunk the number of frames.
    const auto floatWav = bytesOf(folder.getChildFile("out.wav"));
    const auto formatChunk = wavChunk(floatWav, "fmt ");
    // 16 bytes of fixed fields and the 2-byte size of the extension, which is read at offset 16
    // below and must be 0.
    ASSERT_EQ(formatChunk.getSize(), 18u);
    EXPECT_EQ(juce::ByteOrder::littleEndianShort(formatChunk.getData()), 3); // WAVE_FORMAT_IEEE_FLOAT
    EXPECT_EQ(juce::ByteOrder::littleEndianShort(static_cast<const char*>(formatChunk.getData()) + 16), 0);
    const auto fact = wavChunk(floatWav, "fact");
    ASSERT_EQ(fact.getSize(), 4u);
    EXPECT_EQ(static_cast<int>(juce::ByteOrder::littleEndianInt(fact.getData())), expected.samples.getNumSamples());

    // Standard output carries the very file that would have been written, in the format asked for.
    for (const auto& [name, format] : {std::pair{"out.wav", "wav"}, std::pair{"out.flac", "flac"}})
    {
        SCOPED_TRACE(format);
        arguments = common;
        arguments.addArray({"-o", "-", "--format", format});
        const auto result = runRenderer(arguments, juce::ChildProcess::wantStdOut);
        EXPECT_EQ(result.exitCode, 0);
        EXPECT_TRUE(result.bytes == bytesOf(folder.getChildFile(name)));
    }
}

// A signal every encoding below carries exactly: steps of 1/128 (what 8 bits hold), a tone per channel and a click.
juce::AudioBuffer<float> steppedSignal(int channels, int length)
{
    // The peak is at most 0.45 + 0.4 = 0.85, so no integer coding overflows. Multiples of 1/128
    // are whole numbers at 8 bits and at every larger width, and floats hold them exactly. The
    // click at sample 700 needs a longer signal than that to appear.
    juce::AudioBuffer<float> buffer(channels, length);
    for (int channel = 0; channel < channels; ++channel)
        for (int i = 0; i < length; ++i)
        {
            const double value = 0.45 * std::sin(0.013 * (channel + 1) * i) + (i == 700 ? 0.4 : 0.0);
            buffer.setSample(channel, i, static_cast<float>(std::round(value * 128.0) / 128.0));
        }
    return buffer;
}

// How a fixture stores its samples: integers of 1 to 4 bytes (WAV's 8-bit ones offset by 128) or IEEE floats.
struct Coding
{
    int bytes = 2;
    bool isFloat = false;
    bool bigEndian = false;
    bool offsetBinary = false;
};

// Appends the lowest bytes of a value in the chosen order. The value 0x0102 in two bytes becomes
// 02 01, or 01 02 when big-endian. Higher bytes are dropped, which is also how negative samples
// come out right: the low bytes of a wide two's complement number are the narrow one.
void put(juce::MemoryBlock& block, std::uint64_t value, int bytes, bool bigEndian = false)
{
    for (int i = 0; i < bytes; ++i)
    {
        const int shift = 8 * (bigEndian ? bytes - 1 - i : i);
        const auto byte = static_cast<char>((value >> shift) & 0xFF);
        block.append(&byte, 1);
    }
}

// Copies exactly four characters, so a tag must have at least four, with spaces as padding where
// needed.
void putTag(juce::MemoryBlock& block, const char* tag)
{
    block.append(tag, 4);
}

// Turns audio into interleaved sample data, one frame after the other, without any header. The
// container builders below share it, so they differ only in what they put around the data.
juce::MemoryBlock encode(const juce::AudioBuffer<float>& audio, const Coding& coding)
{
    juce::MemoryBlock data;
    for (int i = 0; i < audio.getNumSamples(); ++i)
        for (int channel = 0; channel < audio.getNumChannels(); ++channel)
        {
            const double value = audio.getSample(channel, i);
            std::uint64_t word = 0;
            // Floats are copied as bit patterns into an integer, so put can write them in either
            // byte order like any other number.
            if (coding.isFloat && coding.bytes == 8)
                std::memcpy(&word, &value, 8);
            else if (coding.isFloat)
            {
                const auto narrow = static_cast<float>(value);
                std::uint32_t bits = 0;
                std::memcpy(&bits, &narrow, 4);
                word = bits;
            }
            else
            {
                // Scales by half the integer range: 0.5 becomes 16384 in two bytes and 64 in one.
                // With the offset the latter is stored as 192, and silence as 128. The offset fits
                // one-byte samples only.
                const auto step = std::llround(std::ldexp(value, 8 * coding.bytes - 1));
                word = static_cast<std::uint64_t>(coding.offsetBinary ? step + 128 : step);
            }
            put(data, word, coding.bytes, coding.bigEndian);
        }
    return data;
}

// A WAV file in the given format tag (1 PCM, 3 float, 0xFFFE extensible with the coding's sub-format), as RIFF
// or as RF64 with its sizes in a ds64 chunk.
juce::MemoryBlock wavFile(const juce::AudioBuffer<float>& audio, int rate, const Coding& coding, int tag,
                          bool rf64 = false)
{
    const int channels = audio.getNumChannels();
    juce::MemoryBlock format;
    put(format, static_cast<std::uint64_t>(tag), 2);
    put(format, static_cast<std::uint64_t>(channels), 2);
    put(format, static_cast<std::uint64_t>(rate), 4);
    // The header's derived fields are the bytes per second, then the bytes per frame, then the
    // bits per sample. For stereo at 44100 Hz with 2 bytes they are 176400, 4 and 16.
    put(format, static_cast<std::uint64_t>(rate * channels * coding.bytes), 4);
    put(format, static_cast<std::uint64_t>(channels * coding.bytes), 2);
    put(format, static_cast<std::uint64_t>(8 * coding.bytes), 2);
    if (tag == 0xFFFE)
    {
        // The extension's size, which counts what follows it: 2 bytes of valid bits, 4 of channel
        // mask, 2 that tell integers from floats, and the 14 fixed ones. With the 18 bytes before
        // them the chunk's body is 40 bytes long.
        put(format, 22, 2);
        put(format, static_cast<std::uint64_t>(8 * coding.bytes), 2);
        put(format, 0, 4);
        put(format, coding.isFloat ? 3 : 1, 2);
        const unsigned char tail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                        0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
        format.append(tail, sizeof(tail));
    }
    const auto data = encode(audio, coding);

    juce::MemoryBlock body;
    putTag(body, "WAVE");
    if (rf64)
    {
        // The real sizes stand here in 64 bits, because the 32-bit fields are filled with
        // 0xFFFFFFFF. The chunk has to come before "fmt ". Its 28 bytes are three numbers of 8
        // bytes and an empty table's length of 4.
        putTag(body, "ds64");
        put(body, 28, 4);
        // The size after the file's first 8 bytes: "WAVE" is 4, this chunk 36 with its header, and
        // the two other chunks add 8 bytes of header each to their bodies. Stereo 24-bit audio of
        // 2500 frames gives 4 + 36 + 8 + 16 + 8 + 15000 = 15072.
        put(body, 4 + 36 + 8 + format.getSize() + 8 + data.getSize(), 8);
        put(body, data.getSize(), 8);
        put(body, static_cast<std::uint64_t>(audio.getNumSamples()), 8);
        put(body, 0, 4);
    }
    putTag(body, "fmt ");
    put(body, format.getSize(), 4);
    body.append(format.getData(), format.getSize());
    putTag(body, "data");
    put(body, rf64 ? 0xFFFFFFFFu : data.getSize(), 4);
    body.append(data.getData(), data.getSize());
    if ((data.getSize() & 1) != 0)
        put(body, 0, 1);

    juce::MemoryBlock file;
    putTag(file, rf64 ? "RF64" : "RIFF");
    put(file, rf64 ? 0xFFFFFFFFu : body.getSize(), 4);
    file.append(body.getData(), body.getSize());
    return file;
}

// Wave64: GUIDs for chunk names, 64-bit sizes that count the chunk header, chunks aligned to 8 bytes.
juce::MemoryBlock wave64File(const juce::AudioBuffer<float>& audio, int rate, const Coding& coding)
{
    const unsigned char riff[16] = {0x72, 0x69, 0x66, 0x66, 0x2E, 0x91, 0xCF, 0x11,
                                    0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00};
    const unsigned char tail[12] = {0xF3, 0xAC, 0xD3, 0x11, 0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A};
    // An ordinary WAV is built only to borrow its format chunk. In that file the chunk comes
    // first, so its size is at byte 16 and its body at byte 20. An RF64 file, with another chunk
    // in front, would not do here.
    const auto wav = wavFile(audio, rate, coding, coding.isFloat ? 3 : 1);
    const auto* bytes = static_cast<const char*>(wav.getData());
    const auto formatSize = static_cast<size_t>(juce::ByteOrder::littleEndianInt(bytes + 16));
    const auto data = encode(audio, coding);

    juce::MemoryBlock chunks;
    const auto addChunk = [&](const char* tag, const void* content, size_t size)
    {
        putTag(chunks, tag);
        chunks.append(tail, sizeof(tail));
        // The size counts the 16 bytes of the name and its own 8, but not the padding after the
        // content. The padding does count in the size of the whole file, which is taken from the
        // finished chunks.
        put(chunks, 24 + size, 8);
        chunks.append(content, size);
        // The file header is 40 bytes, itself a multiple of 8, so aligning within this block
        // aligns the chunks in the file as well.
        while (chunks.getSize() % 8 != 0)
            put(chunks, 0, 1);
    };
    addChunk("fmt ", bytes + 20, formatSize);
    addChunk("data", data.getData(), data.getSize());

    juce::MemoryBlock file;
    file.append(riff, sizeof(riff));
    put(file, 40 + chunks.getSize(), 8);
    putTag(file, "wave");
    file.append(tail, sizeof(tail));
    file.append(chunks.getData(), chunks.getSize());
    return file;
}

// AIFF (big-endian integers), or AIFC with the given compression type.
juce::MemoryBlock aiffFile(const juce::AudioBuffer<float>& audio, int rate, const Coding& coding,
                           const char* compression = nullptr)
{
    juce::MemoryBlock common;
    put(common, static_cast<std::uint64_t>(audio.getNumChannels()), 2, true);
    put(common, static_cast<std::uint64_t>(audio.getNumSamples()), 4, true);
    put(common, static_cast<std::uint64_t>(8 * coding.bytes), 2, true);
    // The rate as an 80-bit extended number: exponent, then the mantissa with its top bit set.
    const int exponent = static_cast<int>(std::floor(std::log2(rate)));
    put(common, static_cast<std::uint64_t>(16383 + exponent), 2, true);
    put(common, static_cast<std::uint64_t>(rate) << (63 - exponent), 8, true);
    if (compression != nullptr)
    {
        putTag(common, compression);
        put(common, 0, 2); // an empty name, padded
    }
    const auto data = encode(audio, coding);

    juce::MemoryBlock body;
    putTag(body, compression != nullptr ? "AIFC" : "AIFF");
    putTag(body, "COMM");
    put(body, common.getSize(), 4, true);
    body.append(common.getData(), common.getSize());
    putTag(body, "SSND");
    // The size includes the 8 zero bytes written next, which are the offset and the block size
    // that precede the samples in this chunk.
    put(body, 8 + data.getSize(), 4, true);
    put(body, 0, 8);
    body.append(data.getData(), data.getSize());
    if ((data.getSize() & 1) != 0)
        put(body, 0, 1);

    juce::MemoryBlock file;
    putTag(file, "FORM");
    put(file, body.getSize(), 4, true);
    file.append(body.getData(), body.getSize());
    return file;
}

// Encodes with one of JUCE's own writers, for formats that are impractical to build by hand. If
// the format refuses the rate, channels or bits, the result is an empty block.
juce::MemoryBlock juceFile(const juce::AudioBuffer<float>& audio, int rate, juce::AudioFormat&& format, int bits)
{
    // The inner scope matters: the writer finishes the stream when it is destroyed, and the stream
    // brings the block to its final size. Returning the bytes from inside the scope could give an
    // incomplete file.
    juce::MemoryBlock bytes;
    {
        auto stream = std::make_unique<juce::MemoryOutputStream>(bytes, false);
        std::unique_ptr<juce::AudioFormatWriter> writer(
            format.createWriterFor(stream.get(), rate, static_cast<unsigned int>(audio.getNumChannels()), bits, {}, 0));
        if (writer == nullptr)
            return {};
        stream.release();
        writer->writeFromAudioSampleBuffer(audio, 0, audio.getNumSamples());
    }
    return bytes;
}

// Feeds the renderer one small file per container and sample coding, mostly under a misleading
// name or none at all. At mix 0 the output must match the source signal, so a wrong byte order,
// offset or sample width shows at once.
TEST_F(RenderToolTest, InputsAreKnownByTheirContentWhateverTheirName)
{
    constexpr int length = 2500;
    const auto mono = steppedSignal(1, length);
    const auto stereo = steppedSignal(2, length);
    struct Case
    {
        const char* name; // deliberately not what the content is, where it matters
        juce::MemoryBlock bytes;
        // Null marks a lossy fixture that has no exact source to compare with.
        const juce::AudioBuffer<float>* audio;
        int rate;
    };
    const Case cases[] = {
        {"take1", wavFile(mono, 22050, {2}, 1), &mono, 22050},
        {"u8.aif", wavFile(stereo, 8000, {1, false, false, true}, 1), &stereo, 8000},
        {"f64.wav", wavFile(stereo, 44100, {8, true}, 3), &stereo, 44100},
        {"extensible-24.wav", wavFile(stereo, 48000, {3}, 0xFFFE), &stereo, 48000},
        {"extensible-float.wav", wavFile(mono, 96000, {4, true}, 0xFFFE), &mono, 96000},
        {"big.rf64", wavFile(stereo, 32000, {3}, 1, true), &stereo, 32000},
        {"sony.w64", wave64File(stereo, 44100, {4, true}), &stereo, 44100},
        {"aiff.wav", aiffFile(mono, 11025, {2, false, true}), &mono, 11025},
        {"sowt.aifc", aiffFile(stereo, 22050, {3}, "sowt"), &stereo, 22050},
        {"double.aiff", aiffFile(stereo, 48000, {8, true, true}, "fl64"), &stereo, 48000},
        {"flac.wav", juceFile(stereo, 44100, juce::FlacAudioFormat(), 24), &stereo, 44100},
        {"ogg.flac", juceFile(stereo, 22050, juce::OggVorbisAudioFormat(), 16), nullptr, 22050},
    };
    const int lead = Template01AudioProcessor::kLatencySamples - measuredDryDelay();

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto input = folder.getChildFile(c.name);
        const auto output = folder.getChildFile("out.wav");
        ASSERT_TRUE(input.replaceWithData(c.bytes.getData(), c.bytes.getSize()));
        // An independent reader takes the fixture for what it claims to be.
        const auto sox = runProgram({"sox", input.getFullPathName(), "-n", "stat"});
        EXPECT_EQ(sox.exitCode, 0) << sox.output;

        const auto result =
            runRenderer({input.getFullPathName(), "-o", output.getFullPathName(), "--set", "MIX_ID=0", "--tail", "0"});
        ASSERT_EQ(result.exitCode, 0) << result.output;
        // Lossy Ogg Vorbis is compared with JUCE's decoding of it.
        auto expected = c.audio != nullptr ? *c.audio : juce::AudioBuffer<float>(2, length);
        if (c.audio == nullptr)
        {
            std::unique_ptr<juce::AudioFormatReader> reader(
                juce::OggVorbisAudioFormat().createReaderFor(input.createInputStream().release(), true));
            ASSERT_NE(reader, nullptr);
            reader->read(&expected, 0, length, 0, true, true);
        }
        const auto out = readAudio(output);
        EXPECT_EQ(out.sampleRate, c.rate);
        ASSERT_EQ(out.samples.getNumSamples(), expected.getNumSamples());
        for (int channel = 0; channel < out.samples.getNumChannels(); ++channel)
        {
            const int source = juce::jmin(channel, expected.getNumChannels() - 1);
            float worst = 0.0f;
            // Stops where the lead runs out of source samples, so the last few output samples are
            // not compared when the lead is above 0.
            for (int i = 0; i + lead < expected.getNumSamples(); ++i)
                worst = juce::jmax(worst,
                                   std::abs(out.samples.getSample(channel, i) - expected.getSample(source, i + lead)));
            EXPECT_LE(worst, 1.0e-6f) << "channel " << channel;
        }
        input.deleteFile();
    }
}

// Runs each broken file twice. Without --allow-truncated it must always be refused, with a reason
// in one line. With it, a file that still holds whole frames is rendered up to the damage, while a
// file whose header is unusable is refused again.
TEST_F(RenderToolTest, CutOffDamagedAndEmptyInputsAreRefusedOrRenderedAsFarAsTheyGo)
{
    constexpr int length = 20000;
    const auto audio = steppedSignal(2, length);
    // Takes the block by value, so the caller's file stays whole for the other cases.
    const auto cut = [](juce::MemoryBlock bytes, size_t size)
    {
        bytes.setSize(size);
        return bytes;
    };
    // The whole frames of 2 x 16 bits (4 bytes) left in half a file whose samples start there.
    const auto framesInHalf = [](const juce::MemoryBlock& bytes, int dataStart)
    { return (static_cast<int>(bytes.getSize()) / 2 - dataStart) / 4; };
    const auto wav = wavFile(audio, 22050, {2}, 1);
    const auto aiff = aiffFile(audio, 22050, {2, false, true});
    const auto wave64 = wave64File(audio, 22050, {2});
    const auto flac = juceFile(audio, 22050, juce::FlacAudioFormat(), 16);
    auto damagedFlac = flac;
    // Changes one byte in the middle, inside the compressed audio, so the header stays readable
    // and the frames before the damage can still be decoded.
    static_cast<char*>(damagedFlac.getData())[damagedFlac.getSize() / 2] ^= 0x5A;
    // A stream that declares two channels (the field in STREAMINFO's thirteenth byte) over mono frames.
    auto channelsFlac = juceFile(steppedSignal(1, length), 22050, juce::FlacAudioFormat(), 16);
    // The first 8 bytes are the stream's marker and the block's header. The field stores the
    // channel count minus one, and this bit is its lowest, so flipping it turns 0 into 1: mono
    // into stereo.
    static_cast<char*>(channelsFlac.getData())[8 + 12] ^= 0x02;
    auto noChannels = wav;
    // Byte 22 is the low byte of the channel count and byte 20 that of the format tag. Both
    // numbers are small, so their high bytes are already 0 and one byte is enough to change each.
    static_cast<char*>(noChannels.getData())[22] = 0;
    auto compressed = wav;
    static_cast<char*>(compressed.getData())[20] = 2; // ADPCM
    juce::MemoryBlock withoutFormat;
    putTag(withoutFormat, "RIFF");
    put(withoutFormat, 12, 4);
    putTag(withoutFormat, "WAVE");
    putTag(withoutFormat, "data");
    put(withoutFormat, 0, 4);

    struct Case
    {
        const char* name;
        juce::MemoryBlock bytes;
        const char* reason;  // in the message
        int framesThere = 0; // rendered with --allow-truncated; 0: refused even so
    };
    // A count of -1 stands for a file that is rendered in part, with a length the test does not
    // know exactly. The cut at 30 bytes falls inside the format chunk's body, which runs from byte
    // 20 to 35.
    const Case cases[] = {
        {"half.wav", cut(wav, wav.getSize() / 2), "cut short", framesInHalf(wav, 44)},
        {"half.aiff", cut(aiff, aiff.getSize() / 2), "cut short", framesInHalf(aiff, 54)},
        {"half.w64", cut(wave64, wave64.getSize() / 2), "cut short", framesInHalf(wave64, 104)},
        {"half.flac", cut(flac, flac.getSize() / 2), "FLAC", -1},
        {"damaged.flac", damagedFlac, "FLAC", -1},
        {"channels.flac", channelsFlac, "channel count"},
        {"header.wav", cut(wav, 30), "damaged WAV header"},
        {"no-format.wav", withoutFormat, "no format chunk"},
        {"no-channels.wav", noChannels, "no channels"},
        {"adpcm.wav", compressed, "not supported"},
        {"empty.wav", wavFile(juce::AudioBuffer<float>(2, 0), 22050, {2}, 1), "no audio"},
        {"text.wav", juce::MemoryBlock("this is not audio", 17), "not a WAV"},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto input = folder.getChildFile(c.name);
        const auto output = folder.getChildFile("out.wav");
        ASSERT_TRUE(input.replaceWithData(c.bytes.getData(), c.bytes.getSize()));
        const juce::StringArray arguments{input.getFullPathName(), "-o", output.getFullPathName(), "--tail", "0"};

        const auto refused = runRenderer(arguments);
        EXPECT_NE(refused.exitCode, 0);
        EXPECT_TRUE(refused.output.startsWith("brimvale-render: ")) << refused.output;
        EXPECT_FALSE(refused.output.trim().containsChar('\n')) << refused.output;
        EXPECT_TRUE(refused.output.contains(c.reason)) << refused.output;
        EXPECT_FALSE(output.exists());

        auto allowing = arguments;
        allowing.add("--allow-truncated");
        const auto result = runRenderer(allowing);
        // Damage that --allow-truncated does not excuse: the option covers missing audio, not a
        // header that does not describe any. There is no output to remove, so the loop moves on.
        if (c.framesThere == 0)
        {
            EXPECT_NE(result.exitCode, 0) << result.output;
            EXPECT_FALSE(output.exists());
            continue;
        }
        ASSERT_EQ(result.exitCode, 0) << result.output;
        EXPECT_TRUE(result.output.contains("missing")) << result.output;
        const auto out = readAudio(output);
        // A cut-off FLAC stream renders its whole frames, a fixed number of samples each.
        if (c.framesThere > 0)
            EXPECT_EQ(out.samples.getNumSamples(), c.framesThere);
        else
        {
            EXPECT_GT(out.samples.getNumSamples(), 0);
            EXPECT_LT(out.samples.getNumSamples(), length);
        }
        // The next case starts by checking that a refused render leaves no output, so this one has
        // to go.
        output.deleteFile();
    }
}

// At mix 100 the output is reverb alone, so any difference between the channels comes from the
// reverb and not from the input, which is the same on both sides.
TEST_F(RenderToolTest, AMonoSourceGetsTheStereoReverbUnlessAskedForMono)
{
    const auto input = folder.getChildFile("mono.wav");
    writeInput(input, Format::wav, 1, 22050.0, 4000);
    for (const bool mono : {false, true})
    {
        SCOPED_TRACE(mono ? "--mono" : "stereo");
        const auto output = folder.getChildFile("out.wav");
        juce::StringArray arguments{
            input.getFullPathName(), "-o", output.getFullPathName(), "--set", "MIX_ID=100", "--set", "TAIL_ID=500"};
        if (mono)
            arguments.add("--mono");
        ASSERT_EQ(runRenderer(arguments).exitCode, 0);
        const auto out = readAudio(output);
        ASSERT_EQ(out.samples.getNumChannels(), mono ? 1 : 2);
        if (mono)
            continue;

        // Split gives each channel its own noise, so the two reverb channels are far from alike.
        double left = 0.0, right = 0.0, product = 0.0;
        for (int i = 0; i < out.samples.getNumSamples(); ++i)
        {
            const double l = out.samples.getSample(0, i), r = out.samples.getSample(1, i);
            left += l * l;
            right += r * r;
            product += l * r;
        }
        ASSERT_GT(left, 0.0);
        // The normalised correlation of the channels: 1 for identical ones, near 0 for independent
        // noise. The absolute value also rejects a copy with inverted sign, and the division makes
        // the result independent of loudness.
        EXPECT_LT(std::abs(product) / std::sqrt(left * right), 0.5);
    }
}

// Renders every input alone first, then all in one command with three jobs, and compares the files
// byte for byte. A bad file among them shows that one failure neither stops the others nor changes
// their output.
TEST_F(RenderToolTest, SeveralInputsRenderInParallelExactlyAsOneByOne)
{
    const auto inputs = folder.getChildFile("in");
    const auto singles = folder.getChildFile("singles");
    const auto together = folder.getChildFile("together");
    for (const auto& sub : {inputs, singles, together})
        ASSERT_TRUE(sub.createDirectory());
    struct Input
    {
        const char* name;
        Format format;
        int channels;
        double rate;
    };
    const Input files[] = {{"a.wav", Format::wav, 2, 44100.0},
                           {"b.flac", Format::flac, 1, 22050.0},
                           {"c.aiff", Format::aiff, 2, 48000.0},
                           {"d.wav", Format::wav, 1, 8000.0}};
    // Pink noise keeps filter memory and Shimmer runs frames: settings where any sharing between renders shows.
    const juce::StringArray settings{"--set", "TYPE_ID=3", "--set", "TAIL_ID=300", "--set", "SHIMMER_ID=60"};
    juce::StringArray batch;
    for (const auto& file : files)
    {
        const auto input = inputs.getChildFile(file.name);
        writeInput(input, file.format, file.channels, file.rate, 6000);
        batch.add(input.getFullPathName());
        auto single =
            juce::StringArray(input.getFullPathName(), "-o",
                              singles.getChildFile(input.getFileNameWithoutExtension() + ".wav").getFullPathName());
        single.addArray(settings);
        ASSERT_EQ(runRenderer(single).exitCode, 0);
    }
    const auto garbage = inputs.getChildFile("bad.wav");
    ASSERT_TRUE(garbage.replaceWithText("not audio"));
    // The list is now a.wav, b.flac, bad.wav, c.aiff, d.wav. The bad file sits in the middle so
    // that renders follow it, and the later use of entries 0 and 3 means a.wav and c.aiff.
    batch.insert(2, garbage.getFullPathName());

    auto arguments = batch;
    arguments.addArray({"--output-dir", together.getFullPathName(), "-j", "3"});
    arguments.addArray(settings);
    const auto result = runRenderer(arguments);
    // The same command again, with standard output alone: it should carry the path of each
    // finished file and nothing else, four lines for the four good inputs. This run overwrites the
    // files of the first, so the comparison below sees its results.
    const auto printed = runRenderer(arguments, juce::ChildProcess::wantStdOut);

    // The bad input fails on its own; the others are rendered, each exactly as alone.
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_TRUE(result.output.contains("bad.wav failed")) << result.output;
    EXPECT_TRUE(result.output.contains("1 of 5 renders failed")) << result.output;
    EXPECT_EQ(juce::StringArray::fromLines(printed.output.trim()).size(), 4) << printed.output;
    for (const auto& file : files)
    {
        const auto stem = juce::String(file.name).upToLastOccurrenceOf(".", false, false);
        SCOPED_TRACE(stem);
        const auto output = together.getChildFile(stem + "-brimvale.wav");
        EXPECT_TRUE(result.output.contains(juce::String(file.name) + " done")) << result.output;
        EXPECT_TRUE(printed.output.contains(output.getFullPathName()));
        EXPECT_TRUE(bytesOf(output) == bytesOf(singles.getChildFile(stem + ".wav")));
    }

    // Without --output-dir each output lands beside its input, in the format asked for.
    const auto beside = runRenderer({batch[0], batch[3], "--format", "flac", "--tail", "0"});
    EXPECT_EQ(beside.exitCode, 0) << beside.output;
    EXPECT_TRUE(inputs.getChildFile("a-brimvale.flac").existsAsFile());
    EXPECT_TRUE(inputs.getChildFile("c-brimvale.flac").existsAsFile());

    // Two inputs of one name would write one output: the second is refused, the first rendered.
    const auto other = folder.getChildFile("other");
    ASSERT_TRUE(other.createDirectory());
    ASSERT_TRUE(inputs.getChildFile("a.wav").copyFileTo(other.getChildFile("a.wav")));
    // Both inputs are called a.wav, so in one output folder both would become a-brimvale.wav. The
    // renderer must notice this itself; otherwise the later render would silently replace the
    // earlier one.
    const auto clash = runRenderer({batch[0], other.getChildFile("a.wav").getFullPathName(), "--output-dir",
                                    folder.getFullPathName(), "--tail", "0"});
    EXPECT_EQ(clash.exitCode, 1);
    EXPECT_TRUE(clash.output.contains("would also be the output of")) << clash.output;
    EXPECT_TRUE(folder.getChildFile("a-brimvale.wav").existsAsFile());
}

// Compares the response the renderer writes with the one a processor in this process holds, sample
// by sample. It then checks the printed decay times against theory and looks for both curves in
// the picture.
TEST_F(RenderToolTest, TheImpulseResponseIsTheOneTheEngineHoldsAndThePlotShowsItsDecay)
{
    struct Case
    {
        int sampleRate;
        int tailMs;
        int type;
    };
    // The natural curve falls 96 dB in amplitude over the tail, so its decay time is 60/96 of the tail.
    const Case cases[] = {{22050, 1500, 2}, {48000, 400, 3}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(juce::String(c.sampleRate) + " Hz, " + juce::String(c.tailMs) + " ms, type " +
                     juce::String(c.type));
        const auto response = folder.getChildFile("ir.wav");
        const auto plot = folder.getChildFile("plot.png");
        const juce::StringArray settings{"--set", "TAIL_ID=" + juce::String(c.tailMs), "--set",
                                         "TYPE_ID=" + juce::String(c.type)};
        auto arguments = juce::StringArray("--impulse-response", response.getFullPathName(), "--plot",
                                           plot.getFullPathName(), "--sample-rate", juce::String(c.sampleRate));
        arguments.addArray(settings);
        const auto result = runRenderer(arguments);
        ASSERT_EQ(result.exitCode, 0) << result.output;

        // What a processor with these settings holds after preparing at that rate, up to the tail's end.
        Template01AudioProcessor processor;
        auto& parameters = processor.getValueTreeState();
        // Sets the parameters the way a host would, through normalised values, before the
        // processor is prepared for the rate.
        for (const auto& [id, value] : {std::pair{"TAIL_ID", c.tailMs}, std::pair{"TYPE_ID", c.type}})
            parameters.getParameter(id)->setValueNotifyingHost(
                parameters.getParameter(id)->convertTo0to1(static_cast<float>(value)));
        processor.setNonRealtime(true);
        processor.prepareToPlay(c.sampleRate, 512);
        // The response is read only after the processor reports its reverb ready, with up to ten
        // seconds allowed; copying earlier could catch a room that is not filled yet.
        ASSERT_TRUE(processor.waitForReverb(10000));
        std::vector<double> left, right;
        processor.getEngine().getReverbRoom().copyImpulseResponse(left, right);

        const auto written = readAudio(response);
        EXPECT_EQ(written.sampleRate, c.sampleRate);
        EXPECT_TRUE(written.isFloat);
        ASSERT_EQ(written.samples.getNumChannels(), 2);
        // 22050 Hz and 1500 ms give 33075 samples, with 132 more allowed for the conversion; 48000
        // Hz and 400 ms give 19200 with none. Up to 8 samples may be missing at the end.
        const int tailSamples = c.sampleRate * c.tailMs / 1000;
        // Away from 48 kHz the response is the one made at 48 kHz converted to the rate, which rings on for a few
        // milliseconds after the tail's end (at 22.05 kHz for less than 6 ms).
        const int conversionSamples = c.sampleRate == 48000 ? 0 : c.sampleRate * 6 / 1000;
        EXPECT_GE(written.samples.getNumSamples(), tailSamples - 8);
        EXPECT_LE(written.samples.getNumSamples(), tailSamples + conversionSamples);
        float worst = 0.0f;
        for (int i = 0; i < written.samples.getNumSamples(); ++i)
        {
            const auto index = static_cast<size_t>(i);
            worst = juce::jmax(worst, std::abs(written.samples.getSample(0, i) - static_cast<float>(left[index])));
            worst = juce::jmax(worst, std::abs(written.samples.getSample(1, i) - static_cast<float>(right[index])));
        }
        // No tolerance, as both sides are the same doubles narrowed to floats and a float file
        // stores them unchanged.
        EXPECT_EQ(worst, 0.0f);
        // There must be sound within the first 100 samples, so the response was not written with
        // silence before its start.
        EXPECT_GT(written.samples.getMagnitude(0, 0, 100), 0.0f);

        // Both channels' decay times, printed as "left 0.250 s, right 0.250 s".
        const auto times = result.output.fromFirstOccurrenceOf("left ", false, false);
        // The factor 0.625 is 60/96: a tail of 400 ms decays by 60 dB in 0.25 s, one of 1500 ms in
        // 0.9375 s. Measured on noise, the times may be off by 3 percent.
        const double expected = 0.625 * c.tailMs / 1000.0;
        EXPECT_NEAR(times.getDoubleValue(), expected, 0.03 * expected) << result.output;
        // The number is parsed from the start of the remaining text, so whatever follows it is
        // ignored. A missing label leaves an empty text, which reads as 0 and fails.
        EXPECT_NEAR(times.fromFirstOccurrenceOf("right ", false, false).getDoubleValue(), expected, 0.03 * expected);

        // The picture: drawn without a display, with both channels' colours in it.
        const auto image = juce::ImageFileFormat::loadFrom(plot);
        ASSERT_TRUE(image.isValid());
        EXPECT_EQ(image.getWidth(), 1200);
        EXPECT_EQ(image.getHeight(), 900);
        int leftPixels = 0, rightPixels = 0;
        // Looks at every second pixel in both directions, a quarter of the picture, which is
        // 270000 pixels. Only exact matches of the colour count, so the blended edges of a line do
        // not add to the totals.
        for (int y = 0; y < image.getHeight(); y += 2)
            for (int x = 0; x < image.getWidth(); x += 2)
            {
                const auto pixel = image.getPixelAt(x, y);
                leftPixels += pixel == juce::Colour(0xFF1F6FB4) ? 1 : 0;
                rightPixels += pixel == juce::Colour(0xFFD9480F) ? 1 : 0;
            }
        EXPECT_GT(leftPixels, 1000);
        EXPECT_GT(rightPixels, 1000);
        juce::File(BRIMVALE_TEST_OUTPUT_DIR).createDirectory();
        // Kept outside the test's folder, which TearDown deletes, so a person can look at the plot
        // afterwards. The rate in the name keeps the two cases apart.
        plot.copyFileTo(juce::File(BRIMVALE_TEST_OUTPUT_DIR)
                            .getChildFile("render-response-" + juce::String(c.sampleRate) + ".png"));
    }
}
} // namespace
