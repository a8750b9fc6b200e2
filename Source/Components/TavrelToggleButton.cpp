/*
 * Draws a parameter switch as text and a dot through a look-and-feel that the button holds as a
 * member and installs on itself.
 */
#include "TavrelToggleButton.h"

TavrelToggleButton::TavrelLookAndFeel::TavrelLookAndFeel() = default;
TavrelToggleButton::TavrelLookAndFeel::~TavrelLookAndFeel() = default;

void TavrelToggleButton::TavrelLookAndFeel::drawToggleButton(juce::Graphics& g, juce::ToggleButton& button, bool, bool)
{
    const auto width = static_cast<float>(button.getWidth());
    const auto height = static_cast<float>(button.getHeight());

    g.setColour(textColour);
    g.setFont(font);
    g.drawText(button.getButtonText(), juce::Rectangle<float>(0.0f, 1.0f, width, height),
               juce::Justification::centredLeft, true);

    // The dot keeps its colours while disabled: it shows the setting, not whether it can be changed.
    g.setColour(button.getToggleState() ? onColour : offColour);
    // The dot is centred half a height from the right edge: a 60 by 20 button puts its left side
    // at 47.5 and its centre at 50.
    g.fillEllipse(width - height / 2.0f - 2.5f, height / 2.0f - 2.0f, 5.0f, 5.0f);
}

TavrelToggleButton::TavrelToggleButton(juce::AudioProcessorValueTreeState& state, const juce::String& id)
    : TavrelParameterSwitch(state, id)
{
    setLookAndFeel(&lookAndFeel);
}

TavrelToggleButton::~TavrelToggleButton()
{
    // The member is destroyed before the base component, which must not be left pointing at it.
    setLookAndFeel(nullptr);
}
