/*
 * Draws a parameter switch as one of two pictures, chosen by the toggle state, through a
 * look-and-feel the button installs on itself.
 */
#include "TavrelToggleButtonControl.h"

TavrelToggleButtonControl::TavrelLookAndFeel::TavrelLookAndFeel() = default;
TavrelToggleButtonControl::TavrelLookAndFeel::~TavrelLookAndFeel() = default;

void TavrelToggleButtonControl::TavrelLookAndFeel::drawToggleButton(juce::Graphics& g, juce::ToggleButton& button, bool,
                                                                    bool)
{
    auto* icon = button.getToggleState() ? onIcon.get() : offIcon.get();
    // Nothing is drawn for a state that has no icon, as before setIcons() is called.
    if (icon == nullptr)
        return;
    icon->drawWithin(g, button.getLocalBounds().toFloat(), juce::RectanglePlacement::centred,
                     button.isEnabled() ? 1.0f : 0.5f);
}

TavrelToggleButtonControl::TavrelToggleButtonControl(juce::AudioProcessorValueTreeState& state, const juce::String& id)
    : TavrelParameterSwitch(state, id)
{
    setLookAndFeel(&lookAndFeel);
}

TavrelToggleButtonControl::~TavrelToggleButtonControl()
{
    // Detached first, because the look-and-feel member goes before the base component that refers
    // to it.
    setLookAndFeel(nullptr);
}

void TavrelToggleButtonControl::setIcons(std::unique_ptr<juce::Drawable> on, std::unique_ptr<juce::Drawable> off)
{
    // Replaces and frees the earlier icon; null is accepted and leaves that state blank.
    lookAndFeel.onIcon = std::move(on);
    lookAndFeel.offIcon = std::move(off);
    repaint();
}
