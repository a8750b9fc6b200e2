// Test entry point: JUCE's message manager and GUI subsystem exist for the whole run, as in a host.
#include <JuceHeader.h>
#include <gtest/gtest.h>

#include "TemporaryHome.h"

int main(int argc, char** argv)
{
    // Every engine writes a log file under HOME; a run of the suite creates hundreds, which belong in a folder
    // of their own that goes away with the run. Set before any thread starts.
    const TemporaryHome home;
    testing::InitGoogleTest(&argc, argv);
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    return RUN_ALL_TESTS();
}
