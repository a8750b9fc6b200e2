/*
 * Draws an arch-shaped knob whose drag changes only a preview, and writes the parameter when the
 * mouse is released. Pressing records the starting value and raises the dragging flag, moving
 * recomputes the preview, and releasing lowers the flag and sends the result. While the flag is
 * up, both the arc and the text come from the preview instead of the slider's value. The preview
 * is held twice, in the control for sending and in the look-and-feel for drawing, and setPreview
 * keeps the two in step.
 */
#include "TavrelRotaryControl2.h"

#include "ParameterManager.h"

using namespace TavrelKnobGeometry;

TavrelRotaryControl2::TavrelLookAndFeel::TavrelLookAndFeel() = default;
TavrelRotaryControl2::TavrelLookAndFeel::~TavrelLookAndFeel() = default;

juce::String TavrelRotaryControl2::TavrelLookAndFeel::getValueText(juce::Slider& slider) const
{
    // Always with the suffix: the tail knob has no setting to leave it out.
    return formatNumber(dragging ? previewValue : slider.getValue()) + " " + slider.getTextValueSuffix();
}

void TavrelRotaryControl2::TavrelLookAndFeel::drawRotarySlider(juce::Graphics& g, int x, int y, int width, int height,
                                                               float sliderPos, float, float, juce::Slider& slider)
{
    const auto centre = meterCentre(x, y, width, height);
    const auto stroke = meterStroke(thickness);

    g.setColour(drawingColour(trackColour, slider));
    g.strokePath(ellipseArc(centre, -kEllipseHalfAngle, kEllipseHalfAngle), stroke);

    float proportion = sliderPos;
    if (dragging)
    {
        // sliderPos still follows the unchanged parameter during a drag, so the position is worked
        // out from the preview, clamped to keep the arc on its track.
        proportion = static_cast<float>(juce::jlimit(0.0, 1.0, slider.valueToProportionOfLength(previewValue)));
        g.setColour(juce::Colour(kPreviewColour)); // full strength even while disabled
    }
    else
    {
        g.setColour(drawingColour(valueColour, slider));
    }
    g.strokePath(ellipseArc(centre, -kEllipseHalfAngle, -kEllipseHalfAngle + kEllipseTravel * proportion), stroke);

    const auto text = drawingColour(textColour, slider);
    if (showValue)
        drawValueText(g, getValueText(slider), text, x, y, width, height);
    drawCentredLabel(g, text, x, y, width, height);
}

TavrelRotaryControl2::TavrelRotaryControl2(juce::AudioProcessorValueTreeState& state, const juce::String& id)
    : TavrelKnobSlider(state, id)
{
    useKnobLookAndFeel(lookAndFeel);
}

TavrelRotaryControl2::~TavrelRotaryControl2()
{
    setLookAndFeel(nullptr);
}

juce::String TavrelRotaryControl2::getValueText()
{
    return lookAndFeel.getValueText(*this);
}

void TavrelRotaryControl2::setPreview(double value)
{
    // Change both copies only through this method, or the value drawn and the value sent would
    // drift apart.
    previewValue = static_cast<float>(value);
    lookAndFeel.previewValue = value;
}

void TavrelRotaryControl2::mouseDown(const juce::MouseEvent&)
{
    // The base class's mouseDown is not called, so the slider starts no drag of its own that would
    // write the parameter on every movement.
    if (auto* raw = valueTreeState.getRawParameterValue(parameterId))
        dragStartValue = raw->load();
    setPreview(getValue());
    lookAndFeel.dragging = true;
    repaint();
}

void TavrelRotaryControl2::mouseDrag(const juce::MouseEvent& e)
{
    if (!isEnabled())
        return;
    auto* parameter = valueTreeState.getParameter(parameterId);
    if (parameter == nullptr)
        return;

    const auto& range = parameter->getNormalisableRange();
    const double dy = e.y - juce::roundToInt(e.mouseDownPosition.y); // positive downwards
    const double span = static_cast<double>(range.end - range.start);
    // Always counted from the press, so rounding does not build up over many events. With a range
    // of 0 to 10 and a start of 2, moving up 45 pixels gives 2 + 45 / 89.78 * 10, about 7.01. The
    // step is linear in the parameter's units, whatever the skew of its range.
    const double preview = static_cast<double>(dragStartValue) + dy / -kDragPixelsForFullRange * span;
    setPreview(juce::jlimit(static_cast<double>(range.start), static_cast<double>(range.end), preview));
    repaint();
}

void TavrelRotaryControl2::mouseUp(const juce::MouseEvent&)
{
    // Lowered before the parameter is set, so that any later paint shows the slider's real value
    // again.
    lookAndFeel.dragging = false;
    if (auto* parameter = valueTreeState.getParameter(parameterId))
    {
        // The preview is in the parameter's units while the gesture takes a normalised value,
        // hence the conversion and the clamp to 0..1.
        ParameterManager::setAsCompleteGesture(*parameter,
                                               juce::jlimit(0.0f, 1.0f, parameter->convertTo0to1(previewValue)));
    }
    repaint();
}

void TavrelRotaryControl2::mouseDoubleClick(const juce::MouseEvent& e)
{
    TavrelValueEntrySlider::mouseDoubleClick(e);
    // The release that follows a double-click sends the preview: let it send the value just reset to, not
    // the one from before the click.
    setPreview(getValue());
}
