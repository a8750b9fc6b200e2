#pragma once

#include <JuceHeader.h>

#include "TavrelPopupTextEditor.h"

// What the knobs (TavrelRotaryControl, the tail knob TavrelRotaryControl2) have in common: a fixed-size arc
// meter whose centre lies below the control, the value text along the bottom, the label on top, and value
// entry over the bottom strip.
namespace TavrelKnobGeometry
{
// Half-angles of the circle and ellipse tracks, in radians from twelve o'clock, clockwise.
constexpr float kCircleHalfAngle = 0.6911504f;   // A
constexpr float kCircleTravel = 1.3823009f;      // B = 2A
constexpr float kEllipseHalfAngle = 0.84823006f; // C
constexpr float kEllipseTravel = 1.6964601f;     // D = 2C
constexpr float kEllipseRadiusX = 35.0f;
constexpr float kEllipseRadiusY = 28.0f;
constexpr float kCircleRadius = 28.0f;
constexpr float kLineLength = 22.0f;
constexpr float kValueStripHeight = 20.0f;

juce::Point<float> meterCentre(int x, int y, int width, int height);
juce::PathStrokeType meterStroke(float thickness);
// Arc of the style-0 ellipse between two angles.
juce::Path ellipseArc(juce::Point<float> centre, float fromAngle, float toAngle);
} // namespace TavrelKnobGeometry

// Drawing settings every knob has; each knob's own look-and-feel adds its particular ones.
class TavrelKnobLookAndFeel : public juce::LookAndFeel_V4
{
public:
    TavrelKnobLookAndFeel();
    ~TavrelKnobLookAndFeel() override;

    // The caret of a knob's value editor is white, to stand over the dark knob field.
    juce::CaretComponent* createCaretComponent(juce::Component* keyFocusOwner) override;

    // Full alpha, or half when the slider or a parent is disabled.
    static juce::Colour drawingColour(juce::Colour colour, const juce::Component& component);

    // The number with `decimals` places, or a rounded integer when `decimals` is below 1.
    juce::String formatNumber(double value) const;
    // The number, then a blank and the slider's suffix when `appendSuffix`.
    juce::String formatValue(double value, const juce::Slider& slider) const;
    void drawValueText(juce::Graphics& g, const juce::String& text, juce::Colour colour, int x, int y, int width,
                       int height) const;
    void drawCentredLabel(juce::Graphics& g, juce::Colour colour, int x, int y, int width, int height) const;

    juce::Font valueFont;
    juce::Font labelFont;
    int decimals = 1;
    bool appendSuffix = true;
    juce::String caption = "Control";
    bool showValue = true;
    juce::Colour textColour = juce::Colour(0xFFFFFFFF);
    juce::Colour valueColour = juce::Colour(0xFF8B8B8B);
    juce::Colour trackColour = juce::Colour(0xFFE0C25E);
    float thickness = 6.0f;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(TavrelKnobLookAndFeel)
};

// A knob bound to its parameter: vertical drag (89 pixels for the whole range), reset to the default by a
// double-click (or Alt-click) above the value, value entry by a double-click on the value.
class TavrelKnobSlider : public TavrelValueEntrySlider
{
public:
    ~TavrelKnobSlider() override;

    void resized() override;

    // The value font is also the value editor's, whose height sets the editor's strip.
    void setValueFont(const juce::Font& font);

    static constexpr int kDragPixels = 89;

protected:
    TavrelKnobSlider(juce::AudioProcessorValueTreeState& state, const juce::String& parameterId);

    // Called by the derived knob's constructor once its look-and-feel exists; the derived destructor
    // detaches it again with setLookAndFeel(nullptr).
    void useKnobLookAndFeel(TavrelKnobLookAndFeel& knobLook);

    void setValueTextShown(bool shown) override;
    juce::String getEntryText() override;

private:
    TavrelKnobLookAndFeel* knobLookAndFeel = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(TavrelKnobSlider)
};
