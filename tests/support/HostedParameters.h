// What the plug-in formats add to a hosted plug-in's parameters.
#pragma once

#include <JuceHeader.h>

// The VST3 wrapper adds a bypass parameter, and to a plug-in of more than one program a program parameter
// through which the host chooses them; neither is one of the plug-in's own.
inline bool isWrapperParameter(const juce::AudioProcessorParameter& parameter)
{
    const auto name = parameter.getName(100);
    return name == "Bypass" || name == "Program";
}
