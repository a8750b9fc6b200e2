#pragma once

#include <JuceHeader.h>

#include "TavrelKnob.h"

// The tail knob. A new tail rebuilds the impulse response, so while the knob is dragged it only previews
// the value (in its own colour) and sends it to the parameter once, on release.
class TavrelRotaryControl2 : public TavrelKnobSlider
{
public:
    class TavrelLookAndFeel : public TavrelKnobLookAndFeel
    {
    public:
        TavrelLookAndFeel();
        ~TavrelLookAndFeel() override;

        void drawRotarySlider(juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                              float rotaryStartAngle, float rotaryEndAngle, juce::Slider& slider) override;

        juce::String getValueText(juce::Slider& slider) const;

        static constexpr juce::uint32 kPreviewColour = 0xFFBE16B7;

        bool dragging = false;
        double previewValue = 0.0; // in the parameter's own units

    private:
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(TavrelLookAndFeel)
    };

    TavrelRotaryControl2(juce::AudioProcessorValueTreeState& valueTreeState, const juce::String& parameterId);
    ~TavrelRotaryControl2() override;

    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;
    void mouseDoubleClick(const juce::MouseEvent& e) override;
    juce::String getValueText() override;

    // Pixels of upward movement that preview the whole range.
    static constexpr double kDragPixelsForFullRange = 89.78000000000002;

    TavrelLookAndFeel lookAndFeel;
    float dragStartValue = 0.0f;
    float previewValue = 0.0f;

private:
    void setPreview(double value);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(TavrelRotaryControl2)
};
