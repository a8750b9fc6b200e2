#pragma once

#include <JuceHeader.h>

#include <stdlib.h>
#include <string>

// Makes a new, uniquely named folder in the system's temporary folder. mkdtemp creates it atomically, so test
// processes that CTest runs side by side never share one.
inline juce::File makeUniqueTemporaryFolder(const juce::String& prefix)
{
    auto pattern = juce::File::getSpecialLocation(juce::File::tempDirectory)
                       .getChildFile(prefix + "-XXXXXX")
                       .getFullPathName()
                       .toStdString();
    if (mkdtemp(pattern.data()) == nullptr)
        return {};
    return juce::File(pattern);
}
