#pragma once

#include <JuceHeader.h>

// The small text editor that knobs, the tail knob, the seed box and the effect tabs show in place of their
// drawn value while the user types a number. Hidden otherwise; its control listens to it.
class TavrelPopupTextEditor : public juce::TextEditor
{
public:
    TavrelPopupTextEditor() = default;
    ~TavrelPopupTextEditor() override;

    // White text on plum, centred, single line, at most six characters of a number. The owning control
    // sets its own colours and font over these.
    void initializeWithDefaultValues();

    static constexpr int kMaximumLength = 6;
    static constexpr const char* kAllowedCharacters = "-.0987654321";

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(TavrelPopupTextEditor)
};

// Opening and committing a typed value, shared by every control that offers value entry.
namespace TavrelValueEntry
{
// Shows the editor with the given text and gives it the keyboard focus.
void open(juce::TextEditor& editor, const juce::String& text);

// Reads the text as a number in the parameter's own units and sends it to the parameter (and so to the
// host and every attachment). Values outside the range stick to its ends; text without a leading number
// reads as 0. Does nothing for an unknown parameter.
void commit(juce::AudioProcessorValueTreeState& state, const juce::String& parameterId, const juce::String& text);
} // namespace TavrelValueEntry

// A slider bound to one parameter that accepts typed values: it owns the attachment and the popup editor,
// opens the entry on a double-click inside the editor's area and commits on Return or loss of focus.
// Each control draws itself through its own look-and-feel and says how the entry opens.
//
// From the keyboard, the arrow keys move the value by a hundredth of its travel (at least one step of the
// parameter), Page Up and Page Down by a tenth, Home and End to the ends of the range; up and right raise it.
// Screen readers see a slider titled with the parameter's name, whose value text is the one the control shows.
// Every change made either way is one change gesture, as a drag is.
class TavrelValueEntrySlider : public juce::Slider, public juce::TextEditor::Listener
{
public:
    TavrelValueEntrySlider(juce::AudioProcessorValueTreeState& state, const juce::String& parameterId);
    ~TavrelValueEntrySlider() override;

    // Ignored while disabled. Inside the editor's area it opens the value entry; elsewhere the slider resets
    // the parameter to its default.
    void mouseDoubleClick(const juce::MouseEvent& e) override;

    bool keyPressed(const juce::KeyPress& key) override;
    void focusGained(FocusChangeType cause) override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

    // Sets the value, in the parameter's own units, as one change gesture.
    void setValueAsGesture(double newValue);
    // The text the control shows for its current value.
    virtual juce::String getValueText() = 0;

    static constexpr double kArrowKeyStep = 0.01;
    static constexpr double kPageKeyStep = 0.1;

    void textEditorReturnKeyPressed(juce::TextEditor& editor) override;
    void textEditorFocusLost(juce::TextEditor& editor) override;

    void openValueEntry();
    // The editor's font, also for text already in it; lays the control out again since the editor's
    // place may depend on the font's height.
    void setEditorFont(const juce::Font& font);
    bool isValueEntryOpen() const { return valueEditor.isVisible(); }

    juce::AudioProcessorValueTreeState& valueTreeState;
    const juce::String parameterId;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> attachment;
    TavrelPopupTextEditor valueEditor;

protected:
    // Shows or hides the drawn value text (hidden while the editor stands over it).
    virtual void setValueTextShown(bool shown) = 0;
    // The text the editor opens with.
    virtual juce::String getEntryText() = 0;

private:
    void commitValueEntry();
    // The value a step of the given part of the travel leads to: at least one step of the parameter away.
    double valueAfterStep(double proportionOfTravel);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(TavrelValueEntrySlider)
};

// What a screen reader sees of a TavrelValueEntrySlider: a slider with the control's value text, whose
// changes (set as a number or typed as text) reach the host as gestures.
class TavrelValueEntryAccessibilityHandler : public juce::AccessibilityHandler
{
public:
    TavrelValueEntryAccessibilityHandler(TavrelValueEntrySlider& slider, juce::AccessibilityActions actions);
    ~TavrelValueEntryAccessibilityHandler() override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(TavrelValueEntryAccessibilityHandler)
};
