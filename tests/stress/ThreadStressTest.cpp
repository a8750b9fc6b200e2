// Our processor under several threads at once (see ProcessorStress.h). scripts/reliability.sh runs this
// binary for longer under ThreadSanitizer, where any unsynchronised access between the threads is a report;
// in every build the output must stay finite while it all happens.
#include <JuceHeader.h>
#include <gtest/gtest.h>

#include "PluginProcessor.h"
#include "ProcessorStress.h"
#include "TemporaryHome.h"

#include <cstdlib>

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
    EXPECT_GT(result.programsChosen, 1);
    EXPECT_GT(result.editorsOpened, 1);
    std::cout << "blocks " << result.blocks << ", samples " << result.samples << ", preparations "
              << result.preparations << " (" << result.layoutsMono << " mono), automation passes "
              << result.automationPasses << ", states restored " << result.statesRestored << ", programs chosen "
              << result.programsChosen << ", editors " << result.editorsOpened << std::endl;
}
