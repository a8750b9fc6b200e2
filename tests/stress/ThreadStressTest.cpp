// Our processor under several threads at once (see ProcessorStress.h). scripts/reliability.sh runs this
// binary for longer under ThreadSanitizer, where any unsynchronised access between the threads is a report;
// in every build the output must stay finite while it all happens.
#include <JuceHeader.h>
#include <gtest/gtest.h>

#include "PluginProcessor.h"
#include "ProcessorStress.h"
#include "TemporaryHome.h"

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

TEST(ThreadStress, AudioAutomationStatePreparationAndEditorAtOnce)
{
    TemporaryHome home;
    Template01AudioProcessor processor;
    processor.setRateAndBufferSizeDetails(48000.0, 4096);
    processor.prepareToPlay(48000.0, 4096);

    ProcessorStress::Options options;
    options.seconds = stressSeconds();
    options.feedNonFiniteSamples = true;
    const auto result = ProcessorStress::run(processor, options);

    EXPECT_EQ(result.nonFiniteOutputSamples, 0);
    EXPECT_GT(result.blocks, 10);
    EXPECT_GT(result.preparations, 1);
    EXPECT_GT(result.automationPasses, 10);
    EXPECT_GT(result.statesRestored, 10);
    EXPECT_GT(result.editorsOpened, 1);
    std::cout << "blocks " << result.blocks << ", samples " << result.samples << ", preparations "
              << result.preparations << " (" << result.layoutsMono << " mono), automation passes "
              << result.automationPasses << ", states restored " << result.statesRestored << ", editors "
              << result.editorsOpened << std::endl;
}

// Several instances at once, whose passes share the process's helper pool while their responses cross, and
// instances destroyed right after a change, with a pass under way.
TEST(ThreadStress, InstancesSharingThePoolWhileTheirResponsesCross)
{
    TemporaryHome home;
    constexpr int instances = 4;
    std::vector<std::unique_ptr<Template01AudioProcessor>> processors;
    for (int i = 0; i < instances; ++i)
    {
        processors.push_back(std::make_unique<Template01AudioProcessor>());
        processors.back()->setRateAndBufferSizeDetails(48000.0, 1024);
        processors.back()->prepareToPlay(48000.0, 1024);
    }

    std::vector<ProcessorStress::Result> results(instances);
    std::vector<std::thread> hosts;
    for (int i = 0; i < instances; ++i)
        hosts.emplace_back(
            [&, i]
            {
                ProcessorStress::Options options;
                options.seconds = stressSeconds() / 2.0;
                options.maximumBlockSize = 1024;
                options.openEditor = false;
                results[(size_t)i] = ProcessorStress::run(*processors[(size_t)i], options);
            });
    for (auto& host : hosts)
        host.join();
    for (const auto& result : results)
    {
        EXPECT_EQ(result.nonFiniteOutputSamples, 0);
        EXPECT_GT(result.automationPasses, 10);
    }

    for (auto& processor : processors)
    {
        for (auto* parameter : processor->getParameters())
            if (dynamic_cast<juce::RangedAudioParameter&>(*parameter).getParameterID() == "TAIL_ID")
                parameter->setValueNotifyingHost(parameter->getValue() > 0.5f ? 0.1f : 0.9f);
        juce::AudioBuffer<float> block(2, 256);
        block.clear();
        juce::MidiBuffer midi;
        processor->processBlock(block, midi);
        processor.reset();
    }
}
