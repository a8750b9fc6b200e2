// Runs the built brimvale-render program on small generated files and checks what it leaves behind.
#include <JuceHeader.h>
#include <gtest/gtest.h>
#include "TemporaryFolder.h"

#include "PluginProcessor.h"
#include "PresetManager.h"

#include <cmath>
#include <memory>

namespace
{
struct RunResult
{
    int exitCode = -1;
    juce::String output; // stdout and stderr together
};

RunResult runRenderer(const juce::StringArray& arguments)
{
    juce::StringArray command{BRIMVALE_RENDER_PROGRAM};
    command.addArray(arguments);
    juce::ChildProcess process;
    if (!process.start(command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return {};
    RunResult result;
    result.output = process.readAllProcessOutput();
    process.waitForProcessToFinish(120000);
    result.exitCode = static_cast<int>(process.getExitCode());
    return result;
}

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
    file.deleteFile();
    auto stream = file.createOutputStream();
    ASSERT_NE(stream, nullptr);
    std::unique_ptr<juce::AudioFormatWriter> writer(
        audioFormat->createWriterFor(stream.get(), sampleRate, static_cast<unsigned int>(channels), bits, {}, 0));
    ASSERT_NE(writer, nullptr);
    stream.release();
    ASSERT_TRUE(writer->writeFromAudioSampleBuffer(buffer, 0, length));
}

struct AudioFile
{
    juce::AudioBuffer<float> samples;
    double sampleRate = 0.0;
    unsigned int bitsPerSample = 0;
    bool isFloat = false;
};

AudioFile readAudio(const juce::File& file)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(file));
    AudioFile result;
    if (reader == nullptr)
        return result;
    result.samples.setSize(static_cast<int>(reader->numChannels), static_cast<int>(reader->lengthInSamples));
    reader->read(&result.samples, 0, result.samples.getNumSamples(), 0, true, true);
    result.sampleRate = reader->sampleRate;
    result.bitsPerSample = reader->bitsPerSample;
    result.isFloat = reader->usesFloatingPointData;
    return result;
}

// Samples by which the processor's dry path really delays the input at mix 0, found with an impulse. The
// renderer removes the reported latency, so its output leads the input by the reported latency minus this
// delay: by nothing once the dry path is delayed by what the processor reports, as the engine does.
int measuredDryDelay()
{
    constexpr int blockSize = 2 * Template01AudioProcessor::kLatencySamples;
    Template01AudioProcessor processor;
    processor.parameterManager.valueTreeState.getParameter("MIX_ID")->setValueNotifyingHost(0.0f);
    processor.setNonRealtime(true);
    processor.prepareToPlay(44100.0, blockSize);
    juce::AudioBuffer<float> buffer(2, blockSize);
    buffer.clear();
    buffer.setSample(0, 0, 1.0f);
    buffer.setSample(1, 0, 1.0f);
    juce::MidiBuffer midi;
    processor.processBlock(buffer, midi);
    for (int i = 0; i < blockSize; ++i)
        if (std::abs(buffer.getSample(0, i)) > 0.5f)
            return i;
    return -1;
}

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
        juce::StringArray names;
        for (const auto& file : folder.findChildFiles(juce::File::findFilesAndDirectories, false, "*"))
            names.add(file.getFileName());
        names.sort(false);
        return names;
    }

    juce::File folder;
};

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
    };
    const Case cases[] = {
        {"in.wav", Format::wav, 2, 44100.0, 32, 512},    {"in.aiff", Format::aiff, 1, 48000.0, 24, 64},
        {"in.flac", Format::flac, 2, 96000.0, 24, 1000}, {"in.wav", Format::wav, 3, 22050.0, 32, 4096},
        {"in.wav", Format::wav, 1, 44100.0, 32, 1},
    };
    constexpr int length = 12345;
    const int dryDelay = measuredDryDelay();
    ASSERT_GE(dryDelay, 0);
    const int lead = Template01AudioProcessor::kLatencySamples - dryDelay;

    for (const auto& c : cases)
    {
        SCOPED_TRACE(juce::String(c.name) + ", " + juce::String(c.channels) + " channels, " + juce::String(c.bits) +
                     " bits out, block " + juce::String(c.blockSize));
        const auto input = folder.getChildFile(c.name);
        const auto output = folder.getChildFile("out.wav");
        writeInput(input, c.format, c.channels, c.sampleRate, length);

        const auto result =
            runRenderer({input.getFullPathName(), "-o", output.getFullPathName(), "--set", "MIX_ID=0", "--tail", "0",
                         "--bits", juce::String(c.bits), "--block-size", juce::String(c.blockSize)});
        ASSERT_EQ(result.exitCode, 0) << result.output;
        EXPECT_TRUE(result.output.contains(output.getFullPathName()));
        EXPECT_EQ(filesInFolder(), juce::StringArray(c.name, "out.wav")) << "no temporary file is left";

        const auto in = readAudio(input);
        const auto out = readAudio(output);
        ASSERT_EQ(out.samples.getNumChannels(), juce::jmin(2, c.channels));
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
                const float expected = i + lead < length ? in.samples.getSample(channel, i + lead) : 0.0f;
                worst = juce::jmax(worst, std::abs(out.samples.getSample(channel, i) - expected));
            }
            EXPECT_LE(worst, tolerance) << "channel " << channel;
        }
        input.deleteFile();
        output.deleteFile();
    }
}

TEST_F(RenderToolTest, TailAppendsTheRequestedLengthOrTheReverbsOwn)
{
    struct Case
    {
        juce::StringArray arguments;
        int extraSamples;
    };
    constexpr double sampleRate = 48000.0;
    const auto input = folder.getChildFile("in.wav");
    const auto output = folder.getChildFile("out.wav");
    writeInput(input, Format::wav, 2, sampleRate, 5000);
    // A preset written by the plug-in's own preset code: a 500 ms tail without pre-delay.
    const auto preset = folder.getChildFile("short.tvp");
    {
        Template01AudioProcessor processor;
        auto* tail = processor.parameterManager.valueTreeState.getParameter("TAIL_ID");
        tail->setValueNotifyingHost(tail->convertTo0to1(500.0f));
        PresetManager presets(&processor.parameterManager, {}, folder.getFullPathName().toStdString());
        ASSERT_TRUE(presets.savePresetInternal(preset.getFullPathName().toStdString()));
    }

    const Case cases[] = {
        {{"--tail", "0"}, 0},
        {{"--tail=0.25"}, 12000},
        // Without --tail: the reverb's length plus its pre-delay.
        {{"--set", "TAIL_ID=300", "--set", "PREDELAY_ID=100"}, 19200},
        {{"--preset", preset.getFullPathName()}, 24000},
        // --set wins over the preset wherever it stands.
        {{"--set", "TAIL_ID=300", "--preset", preset.getFullPathName()}, 14400},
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

TEST_F(RenderToolTest, BadArgumentsAndFilesFailWithOneLineAndNoOutput)
{
    const auto input = folder.getChildFile("in.wav");
    const auto output = folder.getChildFile("out.wav");
    const auto garbage = folder.getChildFile("garbage.wav");
    writeInput(input, Format::wav, 2, 44100.0, 2000);
    ASSERT_TRUE(garbage.replaceWithText("this is not audio"));
    const auto in = input.getFullPathName();
    const auto out = output.getFullPathName();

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
        EXPECT_FALSE(result.output.trim().containsChar('\n')) << result.output;
        EXPECT_EQ(filesInFolder(), juce::StringArray("garbage.wav", "in.wav"));
    }
    EXPECT_EQ(readAudio(input).samples.getNumSamples(), 2000) << "the input is untouched";
}

TEST_F(RenderToolTest, VersionIsThePluginsOwn)
{
    const auto result = runRenderer({"--version"});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.output, juce::String("brimvale-render ") + JucePlugin_VersionString + "\n");
}

TEST_F(RenderToolTest, WithoutInputRendersTheSameDemoIntoTheCurrentFolder)
{
    const auto previousFolder = juce::File::getCurrentWorkingDirectory();
    ASSERT_TRUE(folder.setAsCurrentWorkingDirectory());
    const auto first = runRenderer({});
    const auto demo = folder.getChildFile("brimvale-demo.wav");
    juce::MemoryBlock firstBytes;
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
    // Six seconds of material and the default 2.5 s tail.
    EXPECT_EQ(audio.samples.getNumSamples(), static_cast<int>(8.5 * 48000.0));
    EXPECT_GT(audio.samples.getMagnitude(0, audio.samples.getNumSamples()), 0.1f);

    juce::MemoryBlock secondBytes;
    demo.loadFileAsData(secondBytes);
    EXPECT_TRUE(firstBytes == secondBytes) << "the demo render is deterministic";
}
} // namespace
