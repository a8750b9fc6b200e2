#pragma once

#include <JuceHeader.h>

#include "TavrelPopupTextEditor.h"
#include "TavrelToggleButtonWithValueControl2.h"

// An effect tab: shows the effect's caption, shows and edits its amount as a horizontal bar (drag right or
// up, 86 pixels for the whole range), and a click opens or closes the effect's panel. Hovering shows the
// amount instead of the caption and reveals the panel switch at its left.
class TavrelSlider2 : public TavrelValueEntrySlider
{
public:
    class TavrelLookAndFeel : public juce::LookAndFeel_V4
    {
    public:
        explicit TavrelLookAndFeel(TavrelSlider2& owner);
        ~TavrelLookAndFeel() override;

        void drawRotarySlider(juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                              float rotaryStartAngle, float rotaryEndAngle, juce::Slider& slider) override;
        int getSliderThumbRadius(juce::Slider& slider) override;

        static constexpr juce::uint32 kHighlightBackground = 0xFF6E3067;
        static constexpr juce::uint32 kHighlightBar = 0xFFB97BB3;
        static constexpr juce::uint32 kUnderline = 0xFFF8BAF5;

        juce::Font captionFont;
        juce::Font valueFont;
        juce::String caption = "label";
        juce::Colour textColour = juce::Colour(0xFFFFFFFF);
        juce::Colour barColour = juce::Colour(0xFFD72C2C);
        bool showValue = true;
        bool hovered = false;
        bool panelOpen = false;
        int decimals = 0;
        TavrelSlider2* owner;

    private:
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(TavrelLookAndFeel)
    };

    TavrelSlider2(juce::AudioProcessorValueTreeState& valueTreeState, const juce::String& parameterId,
                  const juce::String& panelParameterId, int panelNumber);
    ~TavrelSlider2() override;

    void resized() override;
    void mouseMove(const juce::MouseEvent& e) override;
    void mouseExit(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;
    // Space and Return open or close the tab's panel, as a click does; the other keys set the amount.
    bool keyPressed(const juce::KeyPress& key) override;
    // A slider for the amount that can be pressed to open or close the panel, and says whether it is open.
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;
    // The amount as the hovered tab shows it.
    juce::String getValueText() override;

    // Marks the tab open or closed: its flag, its highlight and its panel switch's visibility.
    void setPanelOpen(bool open);
    // The value font is also the value editor's.
    void setValueFont(const juce::Font& font);

    // Width at each end of the tab that does not count as hovering the tab itself: the panel switch on the
    // left, the power switch placed over the tab by the editor on the right.
    static constexpr int kEdgeWidth = 16;
    static constexpr int kDragPixels = 86;
    static constexpr int kEditorWidth = 25;

    int entryDecimals = 0;
    TavrelLookAndFeel lookAndFeel;
    bool panelOpen = false;
    const juce::String panelParameterId;
    const int panelNumber;
    TavrelToggleButtonWithValueControl2 panelButton;

protected:
    void setValueTextShown(bool shown) override;
    juce::String getEntryText() override;

private:
    void togglePanel();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(TavrelSlider2)
};
