/*
 * Turns a slider on a shared panel parameter into a click switch: the slider's value is the number
 * of the open panel, 0 meaning none, and this switch counts as on when that value is its own
 * number.
 */
#include "TavrelToggleButtonWithValueControl2.h"

TavrelToggleButtonWithValueControl2::TavrelToggleButtonWithValueControl2(juce::AudioProcessorValueTreeState& state,
                                                                         const juce::String& id, int panel)
    : juce::Slider(juce::String()), valueTreeState(state), parameterId(id),
      attachment(std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment>(state, id, *this)),
      panelNumber(panel)
{
    setTextBoxStyle(juce::Slider::NoTextBox, false, 0, 0);
    // Scrolling over the tiny switch must not step through the panels.
    setScrollWheelEnabled(false);
}

TavrelToggleButtonWithValueControl2::~TavrelToggleButtonWithValueControl2() = default;

// The empty overrides keep the slider's own mouse handling from running, so pressing, dragging or
// double-clicking cannot move the value; only mouseUp() does.
void TavrelToggleButtonWithValueControl2::mouseDown(const juce::MouseEvent&) {}

void TavrelToggleButtonWithValueControl2::mouseDrag(const juce::MouseEvent&) {}

void TavrelToggleButtonWithValueControl2::mouseDoubleClick(const juce::MouseEvent&) {}

bool TavrelToggleButtonWithValueControl2::isPanelSelected() const
{
    // The slider holds a double, so it is rounded before the comparison with a whole panel number.
    return juce::roundToInt(getValue()) == panelNumber;
}

void TavrelToggleButtonWithValueControl2::mouseUp(const juce::MouseEvent&)
{
    // The attachment passes the new value on to the panel parameter, inside a change gesture.
    const ScopedDragNotification gesture(*this);
    // For panel 2, a value of 2 becomes 0, while 0 or 3 becomes 2. The notification is synchronous
    // so that it arrives before the gesture closes at the end of this scope.
    setValue(isPanelSelected() ? 0.0 : static_cast<double>(panelNumber), juce::sendNotificationSync);
    repaint();
}

void TavrelToggleButtonWithValueControl2::paint(juce::Graphics& g)
{
    auto* icon = isPanelSelected() ? openIcon.get() : closedIcon.get();
    if (icon == nullptr)
        return;
    icon->drawWithin(g, getLocalBounds().toFloat(), juce::RectanglePlacement::centred, isEnabled() ? 1.0f : 0.5f);
}
