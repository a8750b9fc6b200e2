// What users and hosts can feed in besides well-formed data: state blobs whose values are not numbers,
// preset files and names that are not UTF-8, and audio with NaN, infinite or huge samples.
#include <JuceHeader.h>
#include <gtest/gtest.h>

#include "PresetManager.h"
#include "ProcessorSupport.h"
#include "RandomSignal.h"
#include "TemporaryFolder.h"

#include <cmath>
#include <fstream>

using namespace ProcessorSupport;

namespace
{
juce::AudioBuffer<float> noise(int channels, int numSamples, unsigned seed)
{
    juce::AudioBuffer<float> buffer(channels, numSamples);
    for (int channel = 0; channel < channels; ++channel)
    {
        const auto signal = randomSignal(static_cast<size_t>(numSamples), seed + static_cast<unsigned>(channel));
        for (int i = 0; i < numSamples; ++i)
            buffer.setSample(channel, i, 0.25f * static_cast<float>(signal[static_cast<size_t>(i)]));
    }
    return buffer;
}

bool allFinite(const juce::AudioBuffer<float>& buffer)
{
    for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            if (!std::isfinite(buffer.getSample(channel, i)))
                return false;
    return true;
}

double rms(const juce::AudioBuffer<float>& buffer, int start, int length)
{
    double sum = 0.0;
    for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
        for (int i = start; i < start + length; ++i)
        {
            const auto sample = static_cast<double>(buffer.getSample(channel, i));
            sum += sample * sample;
        }
    return std::sqrt(sum / (buffer.getNumChannels() * length));
}

// Every stage of the chain in use, rendered offline so that two processors give identical output.
std::unique_ptr<Template01AudioProcessor> preparedProcessor(int channels)
{
    auto processor = makeProcessor();
    const auto channelSet = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add(channelSet);
    layout.outputBuses.add(channelSet);
    processor->setBusesLayout(layout);
    processor->setNonRealtime(true);
    for (const auto& [id, value] : {std::pair<const char*, float>{"MIX_ID", 60.0f},
                                    {"TAIL_ID", 800.0f},
                                    {"PREDELAY_ID", 20.0f},
                                    {"SHIMMER_ID", 50.0f},
                                    {"DETUNE_ID", 50.0f},
                                    {"DUCKER_ID", 50.0f}})
        set(*processor, id, value);
    processor->setRateAndBufferSizeDetails(48000.0, 512);
    processor->prepareToPlay(48000.0, 512);
    return processor;
}
} // namespace

TEST(BadInput, StateValuesThatAreNotNumbersGiveDefinedParameters)
{
    auto processor = makeProcessor();
    auto xml = juce::AudioProcessor::getXmlFromBinary(saveState(*processor).getData(),
                                                      static_cast<int>(saveState(*processor).getSize()));
    ASSERT_NE(xml, nullptr);
    // NaN has no place in a range, so it takes the default; infinities clamp like any number beyond the
    // range, and text without a number reads as 0.
    const std::pair<const char*, const char*> values[] = {
        {"MIX_ID", "nan"},           {"TAIL_ID", "inf"},
        {"WIDTH_ID", "-inf"},        {"HPF_ID", "NaN"},
        {"DUCKER_RATIO_ID", "abc"},  {"SHIMMER_HI_ID", "1000"},
        {"LPF_ID", "5e99999999999"}, {"PREDELAY_ID", "7e-99999999999"}};
    for (const auto& [id, text] : values)
        xml->getChildByAttribute("id", id)->setAttribute("value", text);
    // The window scale too: NaN reads as no scale, so the editor opens at its default size.
    xml->setAttribute("scale_fac_id", "nan");
    set(*processor, "MIX_ID", 10.0f);
    set(*processor, "HPF_ID", 500.0f);
    set(*processor, "SHIMMER_HI_ID", 100.0f);
    set(*processor, "PREDELAY_ID", 300.0f);

    juce::MemoryBlock blob;
    juce::AudioProcessor::copyXmlToBinary(*xml, blob);
    restoreState(*processor, blob);

    EXPECT_EQ(get(*processor, "MIX_ID"), 50.0f);
    EXPECT_EQ(get(*processor, "HPF_ID"), 80.0f);
    EXPECT_EQ(get(*processor, "TAIL_ID"), 5000.0f);
    EXPECT_EQ(get(*processor, "WIDTH_ID"), 0.0f);
    EXPECT_EQ(get(*processor, "DUCKER_RATIO_ID"), 1.0f);

    EXPECT_EQ(get(*processor, "SHIMMER_HI_ID"), 100.0f);
    EXPECT_EQ(get(*processor, "LPF_ID"), 20000.0f);
    EXPECT_EQ(get(*processor, "PREDELAY_ID"), 0.0f);
    EXPECT_FALSE(processor->getValueTreeState().state.hasProperty("scale_fac_id"));

    // The next save holds what the parameters hold, even where the value did not change.
    const auto saved = saveState(*processor);
    auto savedXml = juce::AudioProcessor::getXmlFromBinary(saved.getData(), static_cast<int>(saved.getSize()));
    ASSERT_NE(savedXml, nullptr);
    EXPECT_FALSE(savedXml->hasAttribute("scale_fac_id"));
    for (const auto& [id, text] : values)
        EXPECT_EQ(savedXml->getChildByAttribute("id", id)->getDoubleAttribute("value"), get(*processor, id)) << id;
}

TEST(BadInput, StateTextThatIsNotWellFormedIsRefused)
{
    // Text that ends inside a character (a lead byte without its continuation bytes), on which the
    // framework's parser would read past the end; overlong forms of a character in an attribute name and in
    // a tag name, which the parser would read one byte shorter at each restore, and a surrogate, which is
    // not UTF-8 either; a processing instruction followed by text inside an element, on which it would loop
    // for ever; and an element that repeats an attribute, of which the framework's value tree would read one
    // value and save the other.
    const std::string documents[] = {
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <Brimvale_1 PRESET_NAME=\"x\"><PARAM id=\"MIX_ID\" "
        "value=\"90\"/><PARAM id=\"WIDTH_ID\" value=\"\xf0",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <Brimvale_1 PRESET_N\xc1\xb2ME=\"x\"><PARAM id=\"MIX_ID\" "
        "value=\"90\"/></Brimvale_1>",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <Brimvale_1 PRESET_NAME=\"x\"><PARAM id=\"MIX_ID\" "
        "value=\"90\"/><PAR\xe0\x81\x81M id=\"OTHER\"/></Brimvale_1>",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <Brimvale_1 PRESET_NAME=\"x\xed\xa0\x80\"><PARAM "
        "id=\"MIX_ID\" value=\"90\"/></Brimvale_1>",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <Brimvale_1 PRESET_NAME=\"x\"><PARAM id=\"MIX_ID\" "
        "value=\"90\"/><?x?>text</Brimvale_1>",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <Brimvale_1 PRESET_NAME=\"x\"><PARAM id=\"MIX_ID\" "
        "value=\"90\" value=\"20\"/></Brimvale_1>"};
    for (const auto& text : documents)
    {
        auto processor = makeProcessor();
        set(*processor, "MIX_ID", 10.0f);
        const auto before = saveState(*processor);

        juce::MemoryOutputStream blob;
        blob.writeInt(0x21324356);
        blob.writeInt(static_cast<int>(text.size()));
        blob.write(text.data(), text.size());
        processor->setStateInformation(blob.getData(), static_cast<int>(blob.getDataSize()));

        EXPECT_EQ(get(*processor, "MIX_ID"), 10.0f);
        EXPECT_EQ(saveState(*processor), before);
    }
}

TEST(BadInput, PresetBytesThatAreNotUtf8AndHugeExponentsAreReadSafely)
{
    // A name or a line in Latin-1 is common in files from other systems; it reads one character per byte.
    EXPECT_EQ(PresetManager::toText("Caf\xe9"), juce::String(juce::CharPointer_UTF8("Caf\xc3\xa9")));
    EXPECT_EQ(PresetManager::toText("Caf\xc3\xa9"), juce::String(juce::CharPointer_UTF8("Caf\xc3\xa9")));
    EXPECT_EQ(PresetManager::toText(std::string("ab\0\xff", 4)), "ab");
    EXPECT_EQ(PresetManager::toText("\xf0\x9f"), juce::String::charToString(0xf0) + juce::String::charToString(0x9f));

    auto processor = makeProcessor();
    const auto folder = makeUniqueTemporaryFolder("brimvale-robustness");
    ASSERT_TRUE(folder.isDirectory());
    const std::string path = folder.getFullPathName().toStdString() + "/Caf\xe9.tvp";
    {
        std::ofstream file(path, std::ios::binary);
        file << "Brimvale\n31\n\xff\xfe\xfd\xc3\n1\nMIX_ID\n0.25\xe9\xff\xc3\nWIDTH_ID\xe9\n1\n"
                "TAIL_ID\n1e99999999999\nPREDELAY_ID\n1e-99999999999\n";
    }

    PresetManager manager(processor->getValueTreeState(), {}, folder.getFullPathName().toStdString() + "/none/");
    set(*processor, "WIDTH_ID", 40.0f);
    set(*processor, "PREDELAY_ID", 300.0f);
    EXPECT_TRUE(manager.loadPresetInternal(path));
    EXPECT_EQ(get(*processor, "TAIL_ID"), 5000.0f);
    EXPECT_EQ(get(*processor, "PREDELAY_ID"), 0.0f);

    EXPECT_EQ(get(*processor, "MIX_ID"), 25.0f);
    EXPECT_EQ(get(*processor, "WIDTH_ID"), 40.0f) << "an ID with other bytes names no parameter";
    EXPECT_EQ(PresetManager::toText(manager.getLabel()), juce::String(juce::CharPointer_UTF8("Caf\xc3\xa9")));
    folder.deleteRecursively();
}

// NaN or infinite input samples read as silence: the output is exactly what the same input with zeros in
// their place gives, so one bad sample cannot leave the filters, delay lines or convolvers poisoned.
TEST(BadAudio, NonFiniteInputSamplesReadAsSilence)
{
    for (const int channels : {2, 1})
    {
        SCOPED_TRACE(channels == 2 ? "stereo" : "mono");
        constexpr int length = 3 * 48000;
        auto clean = noise(channels, length, 5);
        auto bad = clean;
        const float values[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                                -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::signaling_NaN()};
        for (int k = 0; k < 40; ++k)
        {
            const int channel = k % channels;
            const int at = 4800 + k * 997;
            bad.setSample(channel, at, values[k % 4]);
            clean.setSample(channel, at, 0.0f);
        }
        // A whole block of NaN too, then the input stops: the reverb's tail must ring out cleanly.
        for (int channel = 0; channel < channels; ++channel)
        {
            for (int i = 60000; i < 60512; ++i)
            {
                bad.setSample(channel, i, values[0]);
                clean.setSample(channel, i, 0.0f);
            }
            bad.clear(channel, 2 * 48000, 48000);
            clean.clear(channel, 2 * 48000, 48000);
        }

        auto reference = preparedProcessor(channels);
        auto processor = preparedProcessor(channels);
        const auto expected = render(*reference, clean, 512);
        const auto output = render(*processor, bad, 512);

        ASSERT_TRUE(allFinite(output));
        for (int channel = 0; channel < channels; ++channel)
            for (int i = 0; i < length; ++i)
                ASSERT_EQ(output.getSample(channel, i), expected.getSample(channel, i)) << channel << ", " << i;
        EXPECT_GT(rms(output, 2 * 48000 + 4096, 4800), 1e-4) << "the reverb still rings after the bad samples";
    }
}

// Finite but huge input (as from a broken upstream plug-in) passes through the chain, which has the headroom
// of double precision, and leaves nothing behind once it stops. (The ducker is left out: its envelope follows
// the peak and releases by its time constant, so from 1e30 it takes seconds to come back, as it should.)
TEST(BadAudio, HugeInputLeavesNothingBehind)
{
    auto processor = preparedProcessor(2);
    auto reference = preparedProcessor(2);
    for (auto* each : {processor.get(), reference.get()})
    {
        set(*each, "DUCKER_ID", 0.0f);
        each->prepareToPlay(48000.0, 512);
    }
    constexpr int length = 2 * 48000;
    auto input = noise(2, length, 9);
    for (int channel = 0; channel < 2; ++channel)
        for (int i = 4800; i < 5300; ++i)
            input.setSample(channel, i, (i % 2 == 0 ? 1.0e30f : -1.0e30f));

    const auto output = render(*processor, input, 256);
    ASSERT_TRUE(allFinite(output));

    // Once the huge samples have left the reverb (its tail is 800 ms), the output is as loud as that of the
    // same noise without them. (Not sample for sample: the shimmer's phase vocoder keeps the phases it
    // accumulated, which any different past input changes for good.)
    auto clean = input;
    for (int channel = 0; channel < 2; ++channel)
        for (int i = 4800; i < 5300; ++i)
            clean.setSample(channel, i, 0.0f);
    const auto expected = render(*reference, clean, 256);
    // Latency, pre-delay and tail; the transforms round at the scale of the huge samples throughout every block
    // result they are part of, and the convolver's longest blocks (8192 samples) carry that up to two blocks past
    // the response's end.
    const int settled = 5300 + 4096 + 960 + 38400 + 2 * 8192;
    const double level = rms(output, settled, length - settled);
    const double expectedLevel = rms(expected, settled, length - settled);
    EXPECT_GT(expectedLevel, 1e-3);
    EXPECT_NEAR(level / expectedLevel, 1.0, 0.1);
}
