#pragma once

#include <JuceHeader.h>

#include "TavrelParameterSwitch.h"

// A text switch: its text on the left and a five-pixel dot near the right edge, in the on or the off colour.
class TavrelToggleButton : public TavrelParameterSwitch
{
public:
    class TavrelLookAndFeel : public juce::LookAndFeel_V4
    {
    public:
        TavrelLookAndFeel();
        ~TavrelLookAndFeel() override;

        void drawToggleButton(juce::Graphics& g, juce::ToggleButton& button, bool shouldDrawButtonAsHighlighted,
                              bool shouldDrawButtonAsDown) override;

        juce::Font font;
        juce::Colour textColour = juce::Colours::white;
        juce::Colour onColour = juce::Colours::white;
        juce::Colour offColour = juce::Colours::grey;

    private:
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(TavrelLookAndFeel)
    };

    TavrelToggleButton(juce::AudioProcessorValueTreeState& valueTreeState, const juce::String& parameterId);
    ~TavrelToggleButton() override;

    TavrelLookAndFeel lookAndFeel;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(TavrelToggleButton)
};
