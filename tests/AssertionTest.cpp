// The checking builds must notice a failed jassert: JUCE alone would only log it.
#include <JuceHeader.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

TEST(Assertions, AFailedJassertFailsTheRunningTest)
{
#if JUCE_LOG_ASSERTIONS
    EXPECT_NONFATAL_FAILURE(jassertfalse, "JUCE Assertion failure in AssertionTest.cpp");
#else
    GTEST_SKIP() << "assertions are not checked in this build (BRIMVALE_ASSERTIONS is off)";
#endif
}
