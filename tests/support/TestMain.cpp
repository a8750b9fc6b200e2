// Test entry point: JUCE's message manager and GUI subsystem exist for the whole run, as in a host.
#include <JuceHeader.h>
#include <gtest/gtest.h>

#include "TemporaryHome.h"

#include <atomic>
#include <cstdlib>
#include <iostream>

namespace
{
// JUCE only logs a failed jassert (and stops in a debugger when one is attached). Where assertions are checked
// (BRIMVALE_ASSERTIONS), the log message comes here and fails the test that is running, on whichever thread it
// fired; one outside any test fails the whole run.
class AssertionsFailTests final : public juce::Logger
{
public:
    int countOutsideTests() const { return failuresOutsideTests.load(); }

private:
    void logMessage(const juce::String& message) override
    {
        if (message.startsWith("JUCE Assertion failure"))
        {
            if (testing::UnitTest::GetInstance()->current_test_info() == nullptr)
                ++failuresOutsideTests;
            ADD_FAILURE() << message;
        }
        else
            std::cerr << message << std::endl;
    }

    std::atomic<int> failuresOutsideTests{0};
};
} // namespace

int main(int argc, char** argv)
{
    // Whatever the code under test might write under HOME belongs in a folder of its own that goes away with
    // the run. Set before any thread starts.
    const TemporaryHome home;
    // With no DISPLAY, JUCE falls back to display :0, which may be another program's virtual X server (the
    // Standalone's or a host test's), one that goes away in the middle of a test. The tests draw headless: give
    // them a display name no server answers to, unless a display was asked for.
    if (const char* display = std::getenv("DISPLAY"); display == nullptr || *display == '\0')
        setenv("DISPLAY", ":59999", 1);
    testing::InitGoogleTest(&argc, argv);

    AssertionsFailTests assertions;
    juce::Logger::setCurrentLogger(&assertions);
    int result = 0;
    {
        const juce::ScopedJuceInitialiser_GUI juceInitialiser;
        result = RUN_ALL_TESTS();
    }
    juce::Logger::setCurrentLogger(nullptr);

    if (assertions.countOutsideTests() > 0)
    {
        std::cerr << assertions.countOutsideTests() << " JUCE assertion(s) failed outside the tests\n";
        return 1;
    }
    return result;
}
