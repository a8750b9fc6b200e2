/*
 * Paints a rotary knob as a meter: a track, a value path laid over it, the value text and a
 * caption. The slider position reaches drawRotarySlider as a proportion, which drawTrackAndValue
 * turns into an arc and, in every style but arch, a straight line joined to it at the top of the
 * circle. The control flips the proportion when reversed, so the drawing code needs no notion of
 * direction. The settings are plain public fields read at each paint; setting one does not repaint
 * by itself.
 */
#include "TavrelRotaryControl.h"

using namespace TavrelKnobGeometry;

namespace
{
// The point at an angle (0 at twelve o'clock, clockwise) on the circle track.
juce::Point<float> onCircle(juce::Point<float> centre, float angle)
{
    return centre.getPointOnCircumference(kCircleRadius, angle);
}

juce::Path circleArc(juce::Point<float> centre, float fromAngle, float toAngle)
{
    juce::Path arc;
    arc.addCentredArc(centre.x, centre.y, kCircleRadius, kCircleRadius, 0.0f, fromAngle, toAngle, true);
    return arc;
}

// Line on the left to the top point, then along the circle to the right end of the travel.
juce::Path lineThenArcTrack(juce::Point<float> centre)
{
    juce::Path track;
    track.startNewSubPath(centre.x - kLineLength, centre.y - kCircleRadius);
    track.lineTo(centre.x, centre.y - kCircleRadius);
    // Steps of 0.05 radians can stop short of kCircleHalfAngle, so the lineTo after the loop puts
    // the track's end exactly on the limit.
    for (float angle = 0.0f; angle < kCircleHalfAngle; angle += 0.05f)
        track.lineTo(onCircle(centre, angle));
    track.lineTo(onCircle(centre, kCircleHalfAngle));
    return track;
}
} // namespace

TavrelRotaryControl::TavrelLookAndFeel::TavrelLookAndFeel() = default;
TavrelRotaryControl::TavrelLookAndFeel::~TavrelLookAndFeel() = default;

juce::String TavrelRotaryControl::TavrelLookAndFeel::getValueText(juce::Slider& slider) const
{
    const double value = slider.getValue();
    // The slider's text function decides the wording here; otherwise the knob's own number
    // formatting does.
    if (useParameterText)
        return slider.getTextFromValue(value);
    return formatValue(value, slider);
}

void TavrelRotaryControl::TavrelLookAndFeel::drawTrackAndValue(juce::Graphics& g, juce::Point<float> centre, float p,
                                                               juce::Colour track, juce::Colour value) const
{
    const auto stroke = meterStroke(thickness);
    const float topY = centre.y - kCircleRadius;
    juce::Path trackPath;
    juce::Path valuePath;

    switch (style)
    {
    case Style::arch:
        trackPath = ellipseArc(centre, -kEllipseHalfAngle, kEllipseHalfAngle);
        // With fromCentre the path starts at angle 0, the top. A small p then gives a negative end
        // angle, so the fill runs back to the left instead of growing from the left end.
        valuePath = ellipseArc(centre, fromCentre ? 0.0f : -kEllipseHalfAngle, -kEllipseHalfAngle + kEllipseTravel * p);
        break;
    case Style::arcIntoLine:
        trackPath = circleArc(centre, -kCircleHalfAngle, 0.0f);
        trackPath.lineTo(centre.x + kLineLength, topY);
        // The end angle is held at 0 so that the arc never runs past the top, where the line takes
        // over.
        valuePath = circleArc(centre, fromCentre ? 0.0f : -kCircleHalfAngle,
                              juce::jmin(0.0f, kCircleTravel * p - kCircleHalfAngle));
        // The upper half of the travel maps to the line: p = 0.75 gives 2 * 0.75 - 1 = half of
        // kLineLength, p = 1 all of it.
        if (p > 0.5f)
            valuePath.lineTo(centre.x + juce::jmax(0.0f, 2.0f * kLineLength * p - kLineLength), topY);
        break;
    case Style::lineIntoArc:
        trackPath = lineThenArcTrack(centre);
        // Mirrored: the arc starts at the positive limit and shrinks towards 0, and the line then
        // grows to the left.
        valuePath = circleArc(centre, fromCentre ? 0.0f : kCircleHalfAngle,
                              juce::jmax(0.0f, kCircleHalfAngle - kCircleTravel * p));
        if (p > 0.5f)
            valuePath.lineTo(centre.x - juce::jmax(0.0f, 2.0f * kLineLength * p - kLineLength), topY);
        break;
    case Style::lineIntoArcAhead:
    {
        trackPath = lineThenArcTrack(centre);
        // The fill shows what is still ahead, so the lineIntoArc sums run on the complement: p =
        // 0.25 gives q = 0.75, which fills half of the line.
        const float q = 1.0f - p;
        valuePath = circleArc(centre, fromCentre ? 0.0f : kCircleHalfAngle,
                              juce::jmax(0.0f, kCircleHalfAngle - kCircleTravel * q));
        g.setColour(track);
        g.strokePath(trackPath, stroke);
        g.setColour(value);
        g.strokePath(valuePath, stroke);
        // The line part of the complement, drawn as its own segment.
        const float lineEnd = centre.x - juce::jmax(0.0f, 2.0f * kLineLength * q - kLineLength);
        if (lineEnd < centre.x)
            g.drawLine(centre.x, topY, lineEnd, topY, thickness);
        // Both paths are already stroked, so the shared strokes below must be skipped.
        return;
    }
    }

    // The track goes first so that the value covers it.
    g.setColour(track);
    g.strokePath(trackPath, stroke);
    g.setColour(value);
    g.strokePath(valuePath, stroke);
}

void TavrelRotaryControl::TavrelLookAndFeel::drawCaption(juce::Graphics& g, juce::Point<float> centre, int x, int y,
                                                         int width, int height, juce::Colour colour) const
{
    const auto fx = static_cast<float>(x);
    const auto fy = static_cast<float>(y);
    const auto fh = static_cast<float>(height);
    g.setFont(labelFont);
    g.setColour(colour);

    if (style == Style::lineIntoArc || style == Style::lineIntoArcAhead)
    {
        // Starts above the left end of the track.
        const float left = centre.x - kLineLength;
        // Measured from the track's left end to the right edge of the area, and held at 0 so a
        // narrow area cannot give a negative width.
        const float labelWidth = juce::jmax(0.0f, fx + static_cast<float>(width) - left);
        g.drawText(caption, juce::Rectangle<float>(left, fy, labelWidth, fh), juce::Justification::topLeft, true);
    }
    else if (style == Style::arcIntoLine)
    {
        // Ends above the right end of the track.
        const float right = centre.x + kLineLength;
        const float left = juce::jmin(right, fx);
        g.drawText(caption, juce::Rectangle<float>(left, fy, juce::jmax(0.0f, right - fx), fh),
                   juce::Justification::topRight, true);
    }
    else
    {
        drawCentredLabel(g, colour, x, y, width, height);
    }
}

void TavrelRotaryControl::TavrelLookAndFeel::drawRotarySlider(juce::Graphics& g, int x, int y, int width, int height,
                                                              float sliderPos, float, float, juce::Slider& slider)
{
    const auto centre = meterCentre(x, y, width, height);
    const auto text = drawingColour(textColour, slider);

    drawTrackAndValue(g, centre, sliderPos, drawingColour(trackColour, slider), drawingColour(valueColour, slider));

    if (showValue)
        drawValueText(g, getValueText(slider), text, x, y, width, height);

    drawCaption(g, centre, x, y, width, height, text);
}

TavrelRotaryControl::TavrelRotaryControl(juce::AudioProcessorValueTreeState& state, const juce::String& id)
    : TavrelKnobSlider(state, id)
{
    // Done in the body because the lookAndFeel member does not exist yet while the base class is
    // being constructed.
    useKnobLookAndFeel(lookAndFeel);
}

TavrelRotaryControl::~TavrelRotaryControl()
{
    // The member is destroyed before the Component base, so it is detached while both still exist.
    setLookAndFeel(nullptr);
}

juce::String TavrelRotaryControl::getValueText()
{
    return lookAndFeel.getValueText(*this);
}

double TavrelRotaryControl::valueToProportionOfLength(double value)
{
    // Both conversions must flip together to stay inverses of each other: a plain proportion of
    // 0.25 becomes 0.75 here, and proportionOfLengthToValue turns 0.75 back into 0.25 before
    // looking up the value.
    const double proportion = juce::Slider::valueToProportionOfLength(value);
    return reversed ? 1.0 - proportion : proportion;
}

double TavrelRotaryControl::proportionOfLengthToValue(double proportion)
{
    return juce::Slider::proportionOfLengthToValue(reversed ? 1.0 - proportion : proportion);
}
