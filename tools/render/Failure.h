#pragma once

#include <JuceHeader.h>

namespace Render
{
constexpr int kUsageExitCode = 2;
constexpr int kFailureExitCode = 1;
inline const char* const kProgramName = "brimvale-render";

// Ends a render (or, before any render starts, the program) with a one-line message on stderr; thrown only
// outside the audio processing.
struct Failure
{
    juce::String message;
    int exitCode = kFailureExitCode;
};

inline Failure usageError(const juce::String& message)
{
    return {message + " (see --help)", kUsageExitCode};
}
} // namespace Render
