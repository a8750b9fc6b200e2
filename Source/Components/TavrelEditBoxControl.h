/*
 * Declares a slider that looks like a line of text, together with the look-and-feel that draws it.
 * The control owns that look-and-feel, whose public fields hold the font, colour and display
 * switches. Binding to the parameter, keyboard steps and the course of a value entry come from the
 * base class, which calls back through the protected overrides.
 */
#pragma once

#include <JuceHeader.h>

#include "TavrelPopupTextEditor.h"

// A small numeric box (the random seed): only the value as text, dragged vertically, typed into by a
// double-click anywhere on it.
class TavrelEditBoxControl : public TavrelValueEntrySlider
{
public:
    class TavrelLookAndFeel : public juce::LookAndFeel_V4
    {
    public:
        TavrelLookAndFeel();
        ~TavrelLookAndFeel() override;

        void drawRotarySlider(juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                              float rotaryStartAngle, float rotaryEndAngle, juce::Slider& slider) override;

        juce::String getValueText(juce::Slider& slider) const;

        juce::Font valueFont;
        // False while a value is being typed; set through setValueTextShown.
        bool showValue = true;
        bool appendSuffix = true;
        juce::Colour textColour = juce::Colour(0xFFFFFFFF);

    private:
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(TavrelLookAndFeel)
    };

    TavrelEditBoxControl(juce::AudioProcessorValueTreeState& valueTreeState, const juce::String& parameterId);
    ~TavrelEditBoxControl() override;

    void resized() override;
    void mouseDoubleClick(const juce::MouseEvent& e) override;

    void setValueFont(const juce::Font& font);
    juce::String getValueText() override;

    // Limits the characters typed, not the value: the range is applied when the entry is
    // committed.
    static constexpr int kMaximumLength = 3;

    TavrelLookAndFeel lookAndFeel;

protected:
    void setValueTextShown(bool shown) override;
    juce::String getEntryText() override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(TavrelEditBoxControl)
};
