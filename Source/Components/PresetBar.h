#pragma once

#include <JuceHeader.h>

#include <array>
#include <functional>
#include <memory>

// One icon button of the preset bar: previous, next, load or save. It draws its icon in a light grey and
// in blue while the mouse is over it, and runs its action as soon as the mouse is pressed, or on Space or
// Return. Screen readers see a button named after its action.
class TavrelPresetButton : public juce::Component
{
public:
    enum Kind
    {
        previous = 0,
        next = 1,
        load = 2,
        save = 3
    };

    static constexpr int kNumKinds = 4;

    TavrelPresetButton();
    ~TavrelPresetButton() override;

    void mouseEnter(const juce::MouseEvent&) override;
    void mouseExit(const juce::MouseEvent&) override;
    void mouseDown(const juce::MouseEvent&) override;
    void paint(juce::Graphics& g) override;
    bool keyPressed(const juce::KeyPress& key) override;
    void focusGained(FocusChangeType cause) override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

    // What a screen reader calls the button of a kind.
    static juce::String actionName(Kind kind);

    // Side of the square the icon of a kind is drawn into, in pixels.
    static float iconSize(Kind kind);

    Kind kind = previous;
    bool isHovered = false;
    std::array<std::unique_ptr<juce::Drawable>, kNumKinds> normalIcons;
    std::array<std::unique_ptr<juce::Drawable>, kNumKinds> hoverIcons;
    std::function<void()> onClick;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(TavrelPresetButton)
};

// The name of the current preset, centred and shortened with an ellipsis when it is too long. Screen readers
// see it as text titled "Preset".
class TavrelPresetLabel : public juce::Component
{
public:
    TavrelPresetLabel();
    ~TavrelPresetLabel() override;

    void paint(juce::Graphics& g) override;
    void resized() override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

    // Repaints (and tells screen readers) only when the name differs from the one shown.
    void setText(const juce::String& newText);

    juce::String text;
    juce::Font font;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(TavrelPresetLabel)
};
