/*
 * Holds the geometry, text drawing and slider behaviour that knobs share. The look-and-feel
 * formats and paints value and caption from its public fields, while the slider sets up dragging,
 * reset and the editor strip. A derived knob passes its look-and-feel to useKnobLookAndFeel, and
 * from then on the slider changes font and value visibility through that pointer. Until that call
 * the pointer is null, which the methods using it check for.
 */
#include "TavrelKnob.h"

namespace TavrelKnobGeometry
{
juce::Point<float> meterCentre(int x, int y, int width, int height)
{
    const float cx = static_cast<float>(x) + static_cast<float>(width) / 2.0f;
    // Half the height plus two thirds of it, less 5. For y 0 and height 60 that is 30 + 40 - 5 =
    // 65, five pixels below the control; at height 30 it falls exactly on the bottom edge.
    const float cy = static_cast<float>(y) + static_cast<float>(height) / 2.0f +
                     static_cast<float>(static_cast<double>(height) / 1.5) - 5.0f;
    return {cx, cy};
}

juce::PathStrokeType meterStroke(float thickness)
{
    // Butt ends stop the stroke exactly at the arc's end angles; rounded ends would reach past
    // them by half the thickness.
    return juce::PathStrokeType(thickness, juce::PathStrokeType::curved, juce::PathStrokeType::butt);
}

juce::Path ellipseArc(juce::Point<float> centre, float fromAngle, float toAngle)
{
    juce::Path arc;
    // Angles run clockwise from twelve o'clock, and the final true starts a new sub-path, so no
    // line joins the arc to an earlier point. With the centre at y 65, the top of the arc is at 65
    // - 28 = 37.
    arc.addCentredArc(centre.x, centre.y, kEllipseRadiusX, kEllipseRadiusY, 0.0f, fromAngle, toAngle, true);
    return arc;
}
} // namespace TavrelKnobGeometry

TavrelKnobLookAndFeel::TavrelKnobLookAndFeel() = default;
TavrelKnobLookAndFeel::~TavrelKnobLookAndFeel() = default;

juce::CaretComponent* TavrelKnobLookAndFeel::createCaretComponent(juce::Component* keyFocusOwner)
{
    // The text editor that asks for the caret takes ownership of it. A value editor gets here
    // because it is a child of the slider and inherits its look-and-feel.
    auto* caret = new juce::CaretComponent(keyFocusOwner);
    caret->setColour(juce::CaretComponent::caretColourId, juce::Colours::white);
    return caret;
}

juce::Colour TavrelKnobLookAndFeel::drawingColour(juce::Colour colour, const juce::Component& component)
{
    // The alpha is replaced, not multiplied, so a translucent colour comes out opaque on an
    // enabled control. The cast picks the overload that takes 0 to 255 instead of the one for 0.0
    // to 1.0.
    return colour.withAlpha(static_cast<juce::uint8>(component.isEnabled() ? 0xFF : 0x80));
}

juce::String TavrelKnobLookAndFeel::formatNumber(double value) const
{
    // The integer branch is needed because juce::String treats 0 places as "as many digits as
    // needed". 2.7 gives 3 with decimals 0, and 2.70 with decimals 2.
    return decimals < 1 ? juce::String(juce::roundToInt(value)) : juce::String(value, decimals);
}

juce::String TavrelKnobLookAndFeel::formatValue(double value, const juce::Slider& slider) const
{
    juce::String text = formatNumber(value);
    if (appendSuffix)
        text << " " << slider.getTextValueSuffix();
    return text;
}

void TavrelKnobLookAndFeel::drawValueText(juce::Graphics& g, const juce::String& text, juce::Colour colour, int x,
                                          int y, int width, int height) const
{
    using TavrelKnobGeometry::kValueStripHeight;
    g.setFont(valueFont);
    g.setColour(colour);
    // The strip is measured up from the bottom: y 0 and height 60 put it between 40 and 60. Text
    // that is too wide ends in an ellipsis.
    g.drawText(text,
               juce::Rectangle<float>(static_cast<float>(x), static_cast<float>(y + height) - kValueStripHeight,
                                      static_cast<float>(width), kValueStripHeight),
               juce::Justification::centredBottom, true);
}

void TavrelKnobLookAndFeel::drawCentredLabel(juce::Graphics& g, juce::Colour colour, int x, int y, int width,
                                             int height) const
{
    g.setFont(labelFont);
    g.setColour(colour);
    g.drawText(caption, juce::Rectangle<int>(x, y, width, height).toFloat(), juce::Justification::centredTop, true);
}

TavrelKnobSlider::TavrelKnobSlider(juce::AudioProcessorValueTreeState& state, const juce::String& id)
    : TavrelValueEntrySlider(state, id)
{
}

TavrelKnobSlider::~TavrelKnobSlider() = default;

void TavrelKnobSlider::useKnobLookAndFeel(TavrelKnobLookAndFeel& knobLook)
{
    // The pointer is borrowed, not owned: the derived knob keeps the object alive for as long as
    // the slider uses it.
    knobLookAndFeel = &knobLook;
    setLookAndFeel(&knobLook);
    setSliderStyle(juce::Slider::RotaryVerticalDrag);
    setTextBoxStyle(juce::Slider::NoTextBox, false, 0, 0);
    setMouseDragSensitivity(kDragPixels);

    // Double-click (and Alt-click) return the parameter to its default.
    if (auto* parameter = valueTreeState.getParameter(parameterId))
    {
        // getDefaultValue is normalised, while the slider needs the real value. For a linear range
        // of 0 to 200, a default of 0.25 becomes 50.
        const float normalisedDefault = juce::jlimit(0.0f, 1.0f, parameter->getDefaultValue());
        setDoubleClickReturnValue(true, static_cast<double>(parameter->convertFrom0to1(normalisedDefault)));
    }

    // The typed text stands directly over the knob.
    valueEditor.setColour(juce::TextEditor::textColourId, juce::Colours::white);
    valueEditor.setColour(juce::TextEditor::highlightedTextColourId, juce::Colours::white);
    valueEditor.setColour(juce::TextEditor::highlightColourId,
                          juce::Colours::white.withAlpha(static_cast<juce::uint8>(0x73)));
    valueEditor.setColour(juce::TextEditor::outlineColourId, juce::Colours::transparentWhite);
    valueEditor.setColour(juce::TextEditor::focusedOutlineColourId, juce::Colours::transparentWhite);
    valueEditor.setColour(juce::TextEditor::backgroundColourId, juce::Colours::transparentWhite);
}

void TavrelKnobSlider::resized()
{
    juce::Slider::resized();
    // A strip one font high along the bottom edge, one pixel above it.
    const auto fontHeight = static_cast<int>(valueEditor.getFont().getHeight());
    // Font height 14.7 is cut to 14, so a control 60 high gets a strip from y 45 to 59. The base
    // class also uses these bounds to tell a double-click on the value from one above it, even
    // while the editor is hidden.
    valueEditor.setBounds(0, getHeight() - fontHeight - 1, getWidth(), juce::jmax(0, fontHeight));
}

void TavrelKnobSlider::setValueFont(const juce::Font& font)
{
    if (knobLookAndFeel != nullptr)
        knobLookAndFeel->valueFont = font;
    // This runs resized again, which the strip needs because its height comes from the font.
    setEditorFont(font);
}

void TavrelKnobSlider::setValueTextShown(bool shown)
{
    if (knobLookAndFeel != nullptr)
        knobLookAndFeel->showValue = shown;
}

juce::String TavrelKnobSlider::getEntryText()
{
    // No suffix, so the editor holds just the number. The fallback of 1 equals the initial value
    // of decimals.
    return juce::String(getValue(), knobLookAndFeel != nullptr ? knobLookAndFeel->decimals : 1);
}
