#pragma once

#include <JuceHeader.h>

// What the icon and text switches share: a toggle button bound to its parameter through a button attachment,
// titled with the parameter's name for screen readers, pressed by a click, Space or Return (each press one
// change gesture, through the attachment). Each switch draws itself through its own look-and-feel.
class TavrelParameterSwitch : public juce::ToggleButton
{
public:
    TavrelParameterSwitch(juce::AudioProcessorValueTreeState& valueTreeState, const juce::String& parameterId);
    ~TavrelParameterSwitch() override;

    bool keyPressed(const juce::KeyPress& key) override;
    void focusGained(FocusChangeType cause) override;

    juce::AudioProcessorValueTreeState& valueTreeState;
    const juce::String parameterId;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> attachment;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(TavrelParameterSwitch)
};
