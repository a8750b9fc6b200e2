/*
 * Declares a switch that leaves its drawing to a nested look-and-feel, which also owns the two
 * pictures, so the button itself keeps no drawing state.
 */
#pragma once

#include <JuceHeader.h>

#include "TavrelParameterSwitch.h"

// An icon switch (an effect's power): draws its on icon or its off icon, half transparent while disabled.
class TavrelToggleButtonControl : public TavrelParameterSwitch
{
public:
    class TavrelLookAndFeel : public juce::LookAndFeel_V4
    {
    public:
        TavrelLookAndFeel();
        ~TavrelLookAndFeel() override;

        void drawToggleButton(juce::Graphics& g, juce::ToggleButton& button, bool shouldDrawButtonAsHighlighted,
                              bool shouldDrawButtonAsDown) override;

        // Either icon may be null, and the switch is then blank in that state.
        std::unique_ptr<juce::Drawable> onIcon;
        std::unique_ptr<juce::Drawable> offIcon;

    private:
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(TavrelLookAndFeel)
    };

    TavrelToggleButtonControl(juce::AudioProcessorValueTreeState& valueTreeState, const juce::String& parameterId);
    ~TavrelToggleButtonControl() override;

    // Takes ownership of both icons and repaints, which assigning the look-and-feel's fields
    // directly would not do.
    void setIcons(std::unique_ptr<juce::Drawable> on, std::unique_ptr<juce::Drawable> off);

    // Must stay installed no longer than it lives, so the destructor detaches it.
    TavrelLookAndFeel lookAndFeel;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(TavrelToggleButtonControl)
};
