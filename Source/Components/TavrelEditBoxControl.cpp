/*
 * Shows a parameter's value as plain text that doubles as a vertical-drag slider and a typing
 * field. The look-and-feel paints the text over the whole control, and the inherited editor opens
 * on top of it with a transparent background, so the two must not be visible together. The base
 * class sees to that by calling setValueTextShown around each entry. The same text builder serves
 * both painting and getValueText.
 */
#include "TavrelEditBoxControl.h"

TavrelEditBoxControl::TavrelLookAndFeel::TavrelLookAndFeel() = default;
TavrelEditBoxControl::TavrelLookAndFeel::~TavrelLookAndFeel() = default;

juce::String TavrelEditBoxControl::TavrelLookAndFeel::getValueText(juce::Slider& slider) const
{
    // getTextFromValue already ends with the suffix; the box shows it once more when asked to.
    juce::String text = slider.getTextFromValue(slider.getValue());
    if (appendSuffix)
        text << slider.getTextValueSuffix();
    return text;
}

void TavrelEditBoxControl::TavrelLookAndFeel::drawRotarySlider(juce::Graphics& g, int, int, int, int, float, float,
                                                               float, juce::Slider& slider)
{
    // Hidden while the editor is open, or the old value would show through behind the typed
    // digits.
    if (!showValue)
        return;
    g.setFont(valueFont);
    g.setColour(textColour);
    g.drawText(getValueText(slider), juce::Rectangle<int>(0, 0, slider.getWidth(), slider.getHeight()),
               juce::Justification::centredLeft, false);
}

TavrelEditBoxControl::TavrelEditBoxControl(juce::AudioProcessorValueTreeState& state, const juce::String& id)
    : TavrelValueEntrySlider(state, id)
{
    setMouseCursor(juce::MouseCursor::DraggingHandCursor);
    // Painting goes to a cached image, so a change to the look-and-feel's fields shows up after a
    // repaint.
    setBufferedToImage(true);
    setLookAndFeel(&lookAndFeel);
    setSliderStyle(juce::Slider::RotaryVerticalDrag);
    setTextBoxStyle(juce::Slider::NoTextBox, false, 0, 0);

    // A three-character box: the seed has at most three digits.
    valueEditor.setInputFilter(
        new juce::TextEditor::LengthAndCharacterRestriction(kMaximumLength, TavrelPopupTextEditor::kAllowedCharacters),
        true);
    // The base constructor has already given the editor its defaults; from here on they are
    // replaced, such as the centred text, which has to start at the left like the drawn value.
    valueEditor.setJustification(juce::Justification::centredLeft);
    valueEditor.setColour(juce::TextEditor::textColourId, juce::Colour(0xFFDCEDFF));
    valueEditor.setColour(juce::TextEditor::highlightedTextColourId, juce::Colour(0xFFDCEDFF));
    valueEditor.setColour(juce::TextEditor::outlineColourId, juce::Colours::transparentWhite);
    valueEditor.setColour(juce::TextEditor::focusedOutlineColourId, juce::Colours::transparentWhite);
    valueEditor.setColour(juce::TextEditor::backgroundColourId, juce::Colours::transparentWhite);
}

TavrelEditBoxControl::~TavrelEditBoxControl()
{
    // Detached here because the lookAndFeel member is destroyed before the slider base that points
    // to it.
    setLookAndFeel(nullptr);
}

void TavrelEditBoxControl::resized()
{
    juce::Slider::resized();
    // Over the whole box, two pixels higher so the typed digits sit where the drawn ones were.
    valueEditor.setBounds(0, -2, getWidth(), getHeight());
}

void TavrelEditBoxControl::mouseDoubleClick(const juce::MouseEvent&)
{
    // The position is not tested and the slider's own handler is not called, so a double-click
    // opens the entry and does not reset the value.
    if (isEnabled())
        openValueEntry();
}

void TavrelEditBoxControl::setValueFont(const juce::Font& font)
{
    // Painter and editor each keep a font, and both are set so the text keeps its look when entry
    // opens. setEditorFont also repaints.
    lookAndFeel.valueFont = font;
    setEditorFont(font);
}

juce::String TavrelEditBoxControl::getValueText()
{
    return lookAndFeel.getValueText(*this);
}

void TavrelEditBoxControl::setValueTextShown(bool shown)
{
    // Sets the flag and leaves the repaint to the caller, as openValueEntry and commitValueEntry
    // do.
    lookAndFeel.showValue = shown;
}

juce::String TavrelEditBoxControl::getEntryText()
{
    // The editor starts with the bare number, without suffix; the cast drops any fraction, so 42.9
    // would give 42.
    return juce::String(static_cast<int>(getValue()));
}
