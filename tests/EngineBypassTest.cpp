// The host's bypass switch: the input comes out unchanged, still delayed by the reported latency, from the very
// first bypassed block, whatever the chain was doing before.
#include <JuceHeader.h>
#include <gtest/gtest.h>

#include "ProcessorSupport.h"

using namespace ProcessorSupport;

namespace
{
// A deterministic test signal with different content on each channel.
juce::AudioBuffer<float> ramps(int numSamples)
{
    juce::AudioBuffer<float> buffer(2, numSamples);
    for (int i = 0; i < numSamples; ++i)
    {
        // The channels differ in pitch and level, with periods of about 628 and 370 samples, so
        // swapped channels or a wrong delay would show in an exact comparison.
        buffer.setSample(0, i, float(std::sin(0.01 * i)));
        buffer.setSample(1, i, float(std::cos(0.017 * i) * 0.5));
    }
    return buffer;
}
} // namespace

// Both gains are set away from 0 and the mix is fully wet, so any gain or reverb leaking into the
// bypassed output would break the equality.
TEST(EngineBypass, BypassedOutputIsTheUngainedInputDelayedByTheLatencyAcrossSwitching)
{
    auto processor = makeProcessor();
    processor->prepareToPlay(48000.0, 256);
    set(*processor, "INPUT_ID", 12.0f);
    set(*processor, "OUTPUT_ID", -6.0f);
    set(*processor, "MIX_ID", 100.0f);

    // Both switch points are multiples of the block size, so a block is either wholly bypassed or
    // wholly processed.
    constexpr int kLength = 16384, kBlock = 256, kSwitchToBypass = 8192, kSwitchBack = 12288;
    const auto input = ramps(kLength);
    juce::AudioBuffer<float> output(input);
    juce::MidiBuffer midi;
    for (int start = 0; start < kLength; start += kBlock)
    {
        // Refers to the memory of output instead of copying it, so processing in place fills
        // output while input stays as the reference.
        juce::AudioBuffer<float> block(output.getArrayOfWritePointers(), 2, start, kBlock);
        if (start >= kSwitchToBypass && start < kSwitchBack)
            processor->processBlockBypassed(block, midi);
        else
            processor->processBlock(block, midi);
    }

    // The first bypassed sample, 8192, must equal input sample 4096, which arrived during normal
    // processing. The dry delay therefore has to be fed there too, or the switch would start with
    // a gap.
    const int latency = processor->getLatencySamples();
    ASSERT_EQ(latency, 4096);
    for (int channel = 0; channel < 2; ++channel)
        for (int i = kSwitchToBypass; i < kSwitchBack; ++i)
            ASSERT_EQ(output.getSample(channel, i), input.getSample(channel, i - latency))
                << "channel " << channel << " sample " << i;

    // Un-bypassed again, the chain goes on: fully wet output is not the dry input.
    double difference = 0.0;
    // Skips half a latency after switching back and compares samples 14336 to 16383 of the left
    // channel.
    for (int i = kSwitchBack + latency / 2; i < kLength; ++i)
        difference += double(std::abs(output.getSample(0, i) - input.getSample(0, i - latency)));
    EXPECT_GT(difference, 1.0);
}

TEST(EngineBypass, MonoAndNonFiniteInputWhileBypassed)
{
    auto processor = makeProcessor();
    juce::AudioProcessor::BusesLayout mono;
    mono.inputBuses.add(juce::AudioChannelSet::mono());
    mono.outputBuses.add(juce::AudioChannelSet::mono());
    // The layout has to be settled before prepareToPlay, which sets the chain up for it.
    ASSERT_TRUE(processor->setBusesLayout(mono));
    processor->prepareToPlay(44100.0, 512);

    // Nine times the prepared block size, and long enough for samples 10 to 12 to come out 4096
    // later within the same call.
    juce::AudioBuffer<float> block(1, 4096 + 512);
    // A new buffer's contents are undefined until cleared.
    block.clear();
    block.setSample(0, 10, 0.5f);
    block.setSample(0, 11, std::numeric_limits<float>::quiet_NaN());
    block.setSample(0, 12, std::numeric_limits<float>::infinity());
    juce::MidiBuffer midi;
    processor->processBlockBypassed(block, midi);

    for (int i = 0; i < block.getNumSamples(); ++i)
        ASSERT_TRUE(std::isfinite(block.getSample(0, i))) << i;
    // The finite neighbour passes bit for bit, so replacing bad samples must not touch the others.
    EXPECT_EQ(block.getSample(0, 4096 + 10), 0.5f);
    EXPECT_EQ(block.getSample(0, 4096 + 11), 0.0f) << "a non-finite sample reads as silence";
    EXPECT_EQ(block.getSample(0, 4096 + 12), 0.0f);
}
