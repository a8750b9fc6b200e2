// Our processor under several threads at once (see ProcessorStress.h). scripts/reliability.sh runs this
// binary for longer under ThreadSanitizer, where any unsynchronised access between the threads is a report;
// in every build the output must stay finite while it all happens.
#include <JuceHeader.h>
#include <gtest/gtest.h>

#include "PluginProcessor.h"
#include "ProcessorStress.h"
#include "TemporaryHome.h"

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

namespace
{
// BRIMVALE_STRESS_SECONDS sets the length of the run; the sanitizer run asks for more.
double stressSeconds()
{
    if (const char* text = std::getenv("BRIMVALE_STRESS_SECONDS"))
        return juce::jmax(0.5, juce::String(text).getDoubleValue());
    return 3.0;
}
} // namespace

// Half the time as the VST3, which sets a program a host chooses off the message thread without telling the host
// and has the message thread announce the values, while restores drop such announcements.
TEST(ThreadStress, AudioAutomationStatePreparationAndEditorAtOnce)
{
    TemporaryHome home;
    for (const auto format : {juce::AudioProcessor::wrapperType_Undefined, juce::AudioProcessor::wrapperType_VST3})
    {
        SCOPED_TRACE(juce::AudioProcessor::getWrapperTypeDescription(format));
        juce::AudioProcessor::setTypeOfNextNewPlugin(format);
        // Processors are large (the engine holds its buffers by value): on the heap.
        const auto processor = std::make_unique<Template01AudioProcessor>();
        juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_Undefined);
        processor->setRateAndBufferSizeDetails(48000.0, 4096);
        processor->prepareToPlay(48000.0, 4096);

        ProcessorStress::Options options;
        options.seconds = stressSeconds() / 2.0;
        options.feedNonFiniteSamples = true;
        options.minimumRounds = 20;
        const auto result = ProcessorStress::run(*processor, options);

        EXPECT_EQ(result.nonFiniteOutputSamples, 0);
        EXPECT_GT(result.blocks, 10);
        EXPECT_GT(result.preparations, 1);
        EXPECT_GT(result.automationPasses, 10);
        EXPECT_GT(result.statesRestored, 10);
        EXPECT_GT(result.programsChosen, 1);
        EXPECT_GT(result.editorsOpened, 1);
        std::cout << "blocks " << result.blocks << ", samples " << result.samples << ", preparations "
                  << result.preparations << " (" << result.layoutsMono << " mono), automation passes "
                  << result.automationPasses << ", states restored " << result.statesRestored << ", programs chosen "
                  << result.programsChosen << ", editors " << result.editorsOpened << std::endl;
    }
}

// Several instances at once, half of them in ZERO, each played on an audio thread of its own while another thread
// automates the reverb's shape and restores states, so their passes share the process's helper pool while their
// responses cross in either kind of convolver; then each is destroyed right after a change, with a pass under way.
TEST(ThreadStress, InstancesSharingThePoolWhileTheirResponsesCross)
{
    TemporaryHome home;
    constexpr int instances = 4;
    std::vector<std::unique_ptr<Template01AudioProcessor>> processors;
    for (int i = 0; i < instances; ++i)
    {
        processors.push_back(std::make_unique<Template01AudioProcessor>());
        if (i % 2 == 1)
            processors.back()->getValueTreeState().getParameter("LATENCY_ID")->setValueNotifyingHost(1.0f);
        processors.back()->setRateAndBufferSizeDetails(48000.0, 512);
        processors.back()->prepareToPlay(48000.0, 512);
    }
    const auto shapeOf = [](Template01AudioProcessor& processor)
    {
        std::vector<juce::AudioProcessorParameter*> shape;
        for (auto* parameter : processor.getParameters())
        {
            const auto id = dynamic_cast<juce::RangedAudioParameter&>(*parameter).getParameterID();
            if (id == "TAIL_ID" || id == "TYPE_ID" || id == "CURVE_ID" || id == "RANDOM_ID" || id == "FLIP_ID" ||
                id == "SPLIT_ID" || id == "MIX_ID")
                shape.push_back(parameter);
        }
        return shape;
    };

    std::atomic<bool> stop{false};
    std::atomic<long> nonFinite{0}, blocks{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < instances; ++i)
    {
        auto& processor = *processors[(size_t)i];
        threads.emplace_back(
            [&, i]
            {
                juce::AudioBuffer<float> buffer(2, 512);
                juce::MidiBuffer midi;
                juce::Random random(i);
                while (!stop)
                {
                    for (int channel = 0; channel < 2; ++channel)
                        for (int n = 0; n < 512; ++n)
                            buffer.setSample(channel, n, random.nextFloat() - 0.5f);
                    processor.processBlock(buffer, midi);
                    for (int channel = 0; channel < 2; ++channel)
                        for (int n = 0; n < 512; ++n)
                            nonFinite += std::isfinite(buffer.getSample(channel, n)) ? 0 : 1;
                    ++blocks;
                }
            });
        threads.emplace_back(
            [&, i]
            {
                juce::Random random(100 + i);
                const auto shape = shapeOf(processor);
                for (int round = 0; !stop; ++round)
                {
                    shape[(size_t)random.nextInt((int)shape.size())]->setValueNotifyingHost(random.nextFloat());
                    if (round % 16 == 0)
                    {
                        juce::MemoryBlock state;
                        processor.getStateInformation(state);
                        processor.setStateInformation(state.getData(), (int)state.getSize());
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(1 + random.nextInt(10)));
                }
            });
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(stressSeconds() / 2.0));
    stop = true;
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(nonFinite.load(), 0);
    EXPECT_GT(blocks.load(), 40);

    for (auto& processor : processors)
    {
        shapeOf(*processor).front()->setValueNotifyingHost(0.3f);
        juce::AudioBuffer<float> block(2, 256);
        block.clear();
        juce::MidiBuffer midi;
        processor->processBlock(block, midi);
        processor.reset();
    }
}
