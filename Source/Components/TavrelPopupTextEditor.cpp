/*
 * Lets a slider's value be typed, stepped by keys or set by a screen reader, and passes the result
 * to its parameter. Typed text follows one path: openValueEntry hides the drawn value and shows
 * the editor, then Return or loss of focus leads to commitValueEntry, which sends the text and
 * restores the drawing. Keys and numeric accessibility changes go through setValueAsGesture and
 * the attachment instead. Derived sliders supply the starting text and the switch that hides the
 * drawn value.
 */
#include "TavrelPopupTextEditor.h"

#include "ParameterManager.h"
#include "TavrelKeyboard.h"

#include <cmath>

TavrelPopupTextEditor::~TavrelPopupTextEditor() = default;

void TavrelPopupTextEditor::initializeWithDefaultValues()
{
    setColour(juce::TextEditor::textColourId, juce::Colours::white);
    setColour(juce::TextEditor::highlightedTextColourId, juce::Colours::white);
    setColour(juce::TextEditor::highlightColourId, juce::Colours::white.withAlpha(static_cast<juce::uint8>(0x73)));
    setColour(juce::TextEditor::outlineColourId, juce::Colours::transparentWhite);
    setColour(juce::TextEditor::focusedOutlineColourId, juce::Colours::transparentWhite);
    setColour(juce::TextEditor::backgroundColourId, juce::Colour(0xFF3B032D));

    // The editor re-lays itself out only when the justification actually changes.
    setJustification(juce::Justification::centred);
    // The editor takes ownership of the filter, as the final true says.
    setInputFilter(new juce::TextEditor::LengthAndCharacterRestriction(kMaximumLength, kAllowedCharacters), true);

    setMultiLine(false);
    setReadOnly(false);
    setWantsKeyboardFocus(true);
    // A provisional size; the slider that holds the editor places it in its own resized.
    setBounds(0, 0, 50, 50);
}

namespace TavrelValueEntry
{
void open(juce::TextEditor& editor, const juce::String& text)
{
    // Must come first, since a hidden editor is not showing and could not take the focus below.
    editor.setVisible(true);
    // False suppresses the text-changed notice, as this is the starting text and not something the
    // user typed.
    editor.setText(text, false);
    // Only a component on the screen can take the focus (JUCE asserts so and ignores the call otherwise).
    if (editor.isShowing())
        editor.grabKeyboardFocus();
}

void commit(juce::AudioProcessorValueTreeState& state, const juce::String& parameterId, const juce::String& text)
{
    auto* parameter = state.getParameter(parameterId);
    if (parameter == nullptr)
        return;

    const auto& range = parameter->getNormalisableRange();
    // Text without a leading number, including empty text, reads as 0 and is then limited like a
    // typed 0. In a linear range of 0 to 100, 25 gives 0.25, while 250 is limited to 100 and gives
    // 1.0.
    const auto typed = static_cast<float>(text.getDoubleValue());
    // A value outside the range goes to its nearer end; digits that overflow a float read as infinity, for which
    // the range's end is the sensible outcome too.
    const float normalised = std::isfinite(typed) ? range.convertTo0to1(juce::jlimit(range.start, range.end, typed))
                                                  : (typed > 0.0f ? 1.0f : 0.0f);

    // The parameter snaps the value to its interval; listeners (host, attachments) hear it at once.
    ParameterManager::setAsCompleteGesture(*parameter, normalised);
}
} // namespace TavrelValueEntry

TavrelValueEntrySlider::TavrelValueEntrySlider(juce::AudioProcessorValueTreeState& state, const juce::String& id)
    : juce::Slider(juce::String()), valueTreeState(state), parameterId(id),
      attachment(std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment>(state, id, *this))
{
    valueEditor.initializeWithDefaultValues();
    // Added without being made visible, so the editor stays hidden until openValueEntry.
    addChildComponent(valueEditor);
    valueEditor.addListener(this);
    setWantsKeyboardFocus(true);
    if (auto* parameter = state.getParameter(id))
        setTitle(parameter->getName(100));
}

TavrelValueEntrySlider::~TavrelValueEntrySlider()
{
    // The editor keeps a plain pointer to its listener, so the slider takes itself off the list
    // while both still exist.
    valueEditor.removeListener(this);
}

void TavrelValueEntrySlider::mouseDoubleClick(const juce::MouseEvent& e)
{
    // Being disabled blocks the reset to the default as well as the typing.
    if (!isEnabled())
        return;

    // The bounds remain valid while the editor is hidden, and both they and the event position are
    // relative to the slider.
    if (valueEditor.getBounds().contains(e.getPosition()))
        openValueEntry();
    else
        juce::Slider::mouseDoubleClick(e);
}

void TavrelValueEntrySlider::openValueEntry()
{
    // Enabled state is not checked here; the mouse handlers do that before calling.
    setValueTextShown(false);
    repaint();
    TavrelValueEntry::open(valueEditor, getEntryText());
}

void TavrelValueEntrySlider::setEditorFont(const juce::Font& font)
{
    valueEditor.setFont(font);
    // setFont affects text added later, so text already in the editor needs this second call.
    valueEditor.applyFontToAllText(font);
    // Called directly because a new font does not change the slider's size, yet a derived layout
    // may depend on the font's height.
    resized();
    repaint();
}

void TavrelValueEntrySlider::textEditorReturnKeyPressed(juce::TextEditor&)
{
    commitValueEntry();
}

void TavrelValueEntrySlider::textEditorFocusLost(juce::TextEditor&)
{
    commitValueEntry();
}

void TavrelValueEntrySlider::commitValueEntry()
{
    // Hiding the editor after Return also takes its focus away; that second notice must not send the value
    // again.
    if (!valueEditor.isVisible())
        return;

    // The text is sent before the editor is hidden, because visibility is what marks an entry as
    // still open.
    TavrelValueEntry::commit(valueTreeState, parameterId, valueEditor.getText());
    setValueTextShown(true);
    valueEditor.setVisible(false);
    repaint();
}

bool TavrelValueEntrySlider::keyPressed(const juce::KeyPress& key)
{
    // Returning false leaves the key to others, so combinations with a modifier remain available
    // as shortcuts.
    if (!isEnabled() || key.getModifiers().isAnyModifierKeyDown())
        return false;

    const int code = key.getKeyCode();
    // Left without a value on purpose: each branch below either assigns it or returns.
    double target;
    if (code == juce::KeyPress::homeKey)
        target = getMinimum();
    else if (code == juce::KeyPress::endKey)
        target = getMaximum();
    else if (code == juce::KeyPress::upKey || code == juce::KeyPress::rightKey)
        target = valueAfterStep(kArrowKeyStep);
    else if (code == juce::KeyPress::downKey || code == juce::KeyPress::leftKey)
        target = valueAfterStep(-kArrowKeyStep);
    else if (code == juce::KeyPress::pageUpKey)
        target = valueAfterStep(kPageKeyStep);
    else if (code == juce::KeyPress::pageDownKey)
        target = valueAfterStep(-kPageKeyStep);
    else
        return false;

    setValueAsGesture(target);
    return true;
}

double TavrelValueEntrySlider::valueAfterStep(double proportionOfTravel)
{
    auto* parameter = valueTreeState.getParameter(parameterId);
    // Without a parameter there is no travel to step along, so the value stays as it is.
    if (parameter == nullptr)
        return getValue();

    // In the parameter's normalised travel, so a skewed range steps evenly along the knob.
    const double current = getValue();
    const auto position = static_cast<double>(parameter->convertTo0to1(static_cast<float>(current)));
    const auto moved = static_cast<float>(juce::jlimit(0.0, 1.0, position + proportionOfTravel));
    // The conversion also snaps to the parameter's interval, so a small move can land back on the
    // current value.
    const auto stepped = static_cast<double>(parameter->convertFrom0to1(moved));
    if (stepped != current)
        return stepped;

    // Less than one of the parameter's own steps: take that step instead.
    const double step = static_cast<double>(parameter->getNormalisableRange().interval);
    // In a range of 0 to 10 with interval 1, a step of 0.01 from 5 reaches 5.1, which snaps back
    // to 5; adding the interval gives 6. At either end the limit holds the value in place, and an
    // interval of 0 leaves it unchanged.
    return juce::jlimit(getMinimum(), getMaximum(), current + (proportionOfTravel > 0.0 ? step : -step));
}

void TavrelValueEntrySlider::setValueAsGesture(double newValue)
{
    // The attachment begins and ends a gesture around the value it passes on.
    const ScopedDragNotification gesture(*this);
    // Synchronous, so the attachment receives the value while the gesture is still open; a later
    // notice would arrive after it had ended.
    setValue(newValue, juce::sendNotificationSync);
}

void TavrelValueEntrySlider::focusGained(FocusChangeType cause)
{
    TavrelKeyboard::showFocusOutlineIfTabbedTo(*this, cause);
    juce::Slider::focusGained(cause);
}

std::unique_ptr<juce::AccessibilityHandler> TavrelValueEntrySlider::createAccessibilityHandler()
{
    // Offers no extra actions; the handler's constructor accepts them so that another control can
    // pass its own.
    return std::make_unique<TavrelValueEntryAccessibilityHandler>(*this, juce::AccessibilityActions());
}

namespace
{
class ValueEntryValue : public juce::AccessibilityValueInterface
{
public:
    explicit ValueEntryValue(TavrelValueEntrySlider& sliderToWrap) : slider(sliderToWrap) {}

    bool isReadOnly() const override { return false; }
    double getCurrentValue() const override { return slider.getValue(); }
    // Uses the same path as the keys, so each change from a screen reader is a complete gesture.
    void setValue(double newValue) override { slider.setValueAsGesture(newValue); }
    juce::String getCurrentValueAsString() const override { return slider.getValueText(); }
    // As if typed into the control's value entry.
    void setValueAsString(const juce::String& text) override
    {
        TavrelValueEntry::commit(slider.valueTreeState, slider.parameterId, text);
    }
    AccessibleValueRange getRange() const override
    {
        // The interval tells assistive tools how large one step of the slider is.
        return {{slider.getMinimum(), slider.getMaximum()}, slider.getInterval()};
    }

private:
    TavrelValueEntrySlider& slider;
};
} // namespace

TavrelValueEntryAccessibilityHandler::TavrelValueEntryAccessibilityHandler(TavrelValueEntrySlider& slider,
                                                                           juce::AccessibilityActions actionsToOffer)
    : juce::AccessibilityHandler(slider, juce::AccessibilityRole::slider, std::move(actionsToOffer),
                                 juce::AccessibilityHandler::Interfaces{std::make_unique<ValueEntryValue>(slider)})
{
}

TavrelValueEntryAccessibilityHandler::~TavrelValueEntryAccessibilityHandler() = default;
