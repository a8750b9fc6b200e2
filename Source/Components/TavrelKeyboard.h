#pragma once

#include <JuceHeader.h>

// What the editor's controls share for keyboard users.
namespace TavrelKeyboard
{
// Keyboard users see which control has the focus (the look-and-feel's focus outline); mouse users, who focus
// a control by clicking it, see the control as it always looked. Called from each control's focusGained.
inline void showFocusOutlineIfTabbedTo(juce::Component& control, juce::Component::FocusChangeType cause)
{
    control.setHasFocusOutline(cause == juce::Component::focusChangedByTabKey);
}

// Space or Return without modifiers: what presses a button, a switch or a tab.
inline bool isPress(const juce::KeyPress& key)
{
    return !key.getModifiers().isAnyModifierKeyDown() &&
           (key.isKeyCode(juce::KeyPress::spaceKey) || key.isKeyCode(juce::KeyPress::returnKey));
}
} // namespace TavrelKeyboard
