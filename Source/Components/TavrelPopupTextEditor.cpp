#include "TavrelPopupTextEditor.h"

#include "ParameterManager.h"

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
    setInputFilter(new juce::TextEditor::LengthAndCharacterRestriction(kMaximumLength, kAllowedCharacters), true);

    setMultiLine(false);
    setReadOnly(false);
    setWantsKeyboardFocus(true);
    setBounds(0, 0, 50, 50);
}

namespace TavrelValueEntry
{
void open(juce::TextEditor& editor, const juce::String& text)
{
    editor.setVisible(true);
    editor.setText(text, false);
    editor.grabKeyboardFocus();
}

void commit(juce::AudioProcessorValueTreeState& state, const juce::String& parameterId, const juce::String& text)
{
    auto* parameter = state.getParameter(parameterId);
    if (parameter == nullptr)
        return;

    const auto& range = parameter->getNormalisableRange();
    const auto typed = static_cast<float>(text.getDoubleValue());
    float normalised = range.convertTo0to1(typed);
    // Digits that overflow a float read as infinity; the range's end is the sensible outcome.
    if (!std::isfinite(normalised))
        normalised = typed > 0.0f ? 1.0f : 0.0f;
    normalised = juce::jlimit(0.0f, 1.0f, normalised);

    // The parameter snaps the value to its interval; listeners (host, attachments) hear it at once.
    ParameterManager::setAsCompleteGesture(*parameter, normalised);
}
} // namespace TavrelValueEntry

TavrelValueEntrySlider::TavrelValueEntrySlider(juce::AudioProcessorValueTreeState& state, const juce::String& id)
    : juce::Slider(juce::String()), valueTreeState(state), parameterId(id),
      attachment(std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment>(state, id, *this))
{
    valueEditor.initializeWithDefaultValues();
    addChildComponent(valueEditor);
    valueEditor.addListener(this);
}

TavrelValueEntrySlider::~TavrelValueEntrySlider()
{
    valueEditor.removeListener(this);
}

void TavrelValueEntrySlider::mouseDoubleClick(const juce::MouseEvent& e)
{
    if (!isEnabled())
        return;

    if (valueEditor.getBounds().contains(e.getPosition()))
        openValueEntry();
    else
        juce::Slider::mouseDoubleClick(e);
}

void TavrelValueEntrySlider::openValueEntry()
{
    setValueTextShown(false);
    repaint();
    TavrelValueEntry::open(valueEditor, getEntryText());
}

void TavrelValueEntrySlider::setEditorFont(const juce::Font& font)
{
    valueEditor.setFont(font);
    valueEditor.applyFontToAllText(font);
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

    TavrelValueEntry::commit(valueTreeState, parameterId, valueEditor.getText());
    setValueTextShown(true);
    valueEditor.setVisible(false);
    repaint();
}
