// Test entry point: JUCE's message manager and GUI subsystem exist for the whole run, as in a host.
#include <JuceHeader.h>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    return RUN_ALL_TESTS();
}
