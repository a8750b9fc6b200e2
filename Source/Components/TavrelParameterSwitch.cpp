/*
 * Ties a toggle button to a parameter and widens the keys that press it.
 */
#include "TavrelParameterSwitch.h"

#include "TavrelKeyboard.h"

TavrelParameterSwitch::TavrelParameterSwitch(juce::AudioProcessorValueTreeState& state, const juce::String& id)
    : juce::ToggleButton(juce::String()), valueTreeState(state), parameterId(id),
      attachment(std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment>(state, id, *this))
{
    if (auto* parameter = state.getParameter(id))
        setTitle(parameter->getName(100));
}

TavrelParameterSwitch::~TavrelParameterSwitch() = default;

bool TavrelParameterSwitch::keyPressed(const juce::KeyPress& key)
{
    // The framework's button answers Return only.
    if (isEnabled() && TavrelKeyboard::isPress(key))
    {
        // Goes through the button's normal click path, so the attachment hears of it just as it
        // does of a mouse click.
        triggerClick();
        // Returning true marks the key as used, which keeps it from travelling on to parent
        // components.
        return true;
    }
    return juce::ToggleButton::keyPressed(key);
}

void TavrelParameterSwitch::focusGained(FocusChangeType cause)
{
    TavrelKeyboard::showFocusOutlineIfTabbedTo(*this, cause);
    juce::ToggleButton::focusGained(cause);
}
