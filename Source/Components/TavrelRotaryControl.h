#pragma once

#include <JuceHeader.h>

#include "TavrelKnob.h"

// The knob of almost every continuous parameter, in one of four meter styles, optionally filled from the
// middle of its travel, reversed, or showing the parameter's own value text.
class TavrelRotaryControl : public TavrelKnobSlider
{
public:
    // The meter's track and how the value fills it.
    enum class Style
    {
        arch,             // a symmetric arch, filled from the left
        arcIntoLine,      // an arc rising to a line on the right, filled along both
        lineIntoArc,      // its mirror image: a line on the left falling into an arc, filled from the arc's end
        lineIntoArcAhead, // the lineIntoArc track, filled from the current position to the far end
    };

    class TavrelLookAndFeel : public TavrelKnobLookAndFeel
    {
    public:
        TavrelLookAndFeel();
        ~TavrelLookAndFeel() override;

        void drawRotarySlider(juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                              float rotaryStartAngle, float rotaryEndAngle, juce::Slider& slider) override;

        // The text drawn under the meter for the slider's current value.
        juce::String getValueText(juce::Slider& slider) const;

        bool fromCentre = false; // the value path starts at the top of the travel
        Style style = Style::arch;
        bool useParameterText = false; // value text from the parameter's own text function

    private:
        void drawTrackAndValue(juce::Graphics& g, juce::Point<float> centre, float sliderPos, juce::Colour track,
                               juce::Colour value) const;
        void drawCaption(juce::Graphics& g, juce::Point<float> centre, int x, int y, int width, int height,
                         juce::Colour colour) const;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(TavrelLookAndFeel)
    };

    TavrelRotaryControl(juce::AudioProcessorValueTreeState& valueTreeState, const juce::String& parameterId);
    ~TavrelRotaryControl() override;

    juce::String getValueText() override;

    // A reversed knob runs the other way; painting and dragging both go through these.
    double valueToProportionOfLength(double value) override;
    double proportionOfLengthToValue(double proportion) override;

    TavrelLookAndFeel lookAndFeel;
    bool reversed = false;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(TavrelRotaryControl)
};
