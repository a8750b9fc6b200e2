#pragma once

#include <JuceHeader.h>

// A text selector: the selected item's text with a small downward arrow right after it, no box drawn,
// and a plain pop-up list.
class TavrelComboBoxControl2 : public juce::ComboBox
{
public:
    class TavrelLookAndFeel : public juce::LookAndFeel_V4
    {
    public:
        TavrelLookAndFeel();
        ~TavrelLookAndFeel() override;

        juce::Font getComboBoxFont(juce::ComboBox& box) override;
        juce::Font getPopupMenuFont() override;
        void positionComboBoxText(juce::ComboBox& box, juce::Label& label) override;
        void drawComboBox(juce::Graphics& g, int width, int height, bool isButtonDown, int buttonX, int buttonY,
                          int buttonW, int buttonH, juce::ComboBox& box) override;
        void drawPopupMenuBackground(juce::Graphics& g, int width, int height) override;
        void drawPopupMenuItem(juce::Graphics& g, const juce::Rectangle<int>& area, bool isSeparator, bool isActive,
                               bool isHighlighted, bool isTicked, bool hasSubMenu, const juce::String& text,
                               const juce::String& shortcutKeyText, const juce::Drawable* icon,
                               const juce::Colour* textColour) override;

        static constexpr juce::uint32 kArrowColour = 0xFFEBF4FD;
        static constexpr juce::uint32 kItemTextColour = 0xFF3B032D;

        juce::Font font;

    private:
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(TavrelLookAndFeel)
    };

    TavrelComboBoxControl2(juce::AudioProcessorValueTreeState& valueTreeState, const juce::String& parameterId);
    ~TavrelComboBoxControl2() override;

    // The arrow keys choose the previous or next item, Return opens the list.
    void focusGained(FocusChangeType cause) override;
    // A combo box titled with the parameter's name (the framework's own would take the selected item's text),
    // whose value is the selected item's text.
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

    juce::AudioProcessorValueTreeState& valueTreeState;
    const juce::String parameterId;
    std::unique_ptr<juce::ComboBoxParameterAttachment> attachment;
    TavrelLookAndFeel lookAndFeel;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(TavrelComboBoxControl2)
};
