// Knobs, the tail knob and the seed box: what their meters show for given values (rendered headless with
// the software renderer), their value texts, typed entry, reset and the tail knob's preview.
#include "Components/TavrelEditBoxControl.h"
#include "Components/TavrelRotaryControl.h"
#include "Components/TavrelRotaryControl2.h"
#include "RenderSupport.h"
#include "WidgetTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace WidgetTestSupport;

namespace
{
// Pure green for the track and pure red for the value keep the two far apart, so a sampled pixel
// can match one but not the other, even where an edge is smoothed.
const juce::Colour kTrack(0xFF00FF00);
const juce::Colour kValue(0xFFFF0000);
// Shared by the point checks and the whole-image counts, so both agree on what passes for value or
// track.
constexpr int kTolerance = 60;

// Knob centre for the editor's 70 x 50 knobs, and the circle / ellipse half-angles of the tracks.
constexpr float kCx = 35.0f;
// For a height of 50 this is 25 + 33.33 - 5 = 53.33, below the knob's bottom edge. Just the upper
// part of the circle shows, with its top 28 higher, at 25.33.
const float kCy = 25.0f + static_cast<float>(50.0 / 1.5) - 5.0f;
constexpr float kA = 0.6911504f;
constexpr float kC = 0.84823006f;

// Angles are radians from straight up, positive to the right, hence sine for x and minus cosine
// for y. onCircle(0) is (35, 25), and half of kA gives 9.5 right and 26.3 up, the pixel (44, 27).
juce::Point<int> onCircle(float angle)
{
    return {juce::roundToInt(kCx + 28.0f * std::sin(angle)), juce::roundToInt(kCy - 28.0f * std::cos(angle))};
}

// Same angle convention, but 35 wide and 28 high, so it touches the circle at the top and spreads
// further out below: kC * 0.9 gives (59, 33).
juce::Point<int> onEllipse(float angle)
{
    return {juce::roundToInt(kCx + 35.0f * std::sin(angle)), juce::roundToInt(kCy - 28.0f * std::cos(angle))};
}

// The straight part of a track runs level through the top of the circle, at y = 25. The offset is
// in pixels from the middle, negative to the left, and 0 is the same pixel as onCircle(0).
juce::Point<int> onTopLine(float offset)
{
    return {juce::roundToInt(kCx + offset), juce::roundToInt(kCy - 28.0f)};
}

bool near(juce::Colour actual, juce::Colour expected)
{
    return RenderSupport::colourDistance(actual, expected) <= kTolerance;
}

// A knob drawing only its meter: no value text, no label.
void meterOnly(TavrelRotaryControl& knob, TavrelRotaryControl::Style style, float thickness)
{
    knob.setBounds(0, 0, 70, 50);
    // Pixel counts later take in the whole image, so a number or caption drawn near the meter
    // could be counted as part of it.
    knob.lookAndFeel.showValue = false;
    knob.lookAndFeel.caption = {};
    knob.lookAndFeel.trackColour = kTrack;
    knob.lookAndFeel.valueColour = kValue;
    knob.lookAndFeel.style = style;
    knob.lookAndFeel.thickness = thickness;
}

// GoogleTest builds a new fixture object for each test, while the cases looped over inside one
// test share it and see each other's parameter changes.
class KnobTest : public ::testing::Test, public ParameterFixture
{
};
} // namespace

TEST_F(KnobTest, MeterShowsTheValueForEachStyle)
{
    using Style = TavrelRotaryControl::Style;
    struct Case
    {
        const char* name;
        const char* parameter;
        float value;
        Style style;
        bool fromCentre;
        bool reversed;
        std::vector<juce::Point<int>> valuePoints; // must show the value colour
        std::vector<juce::Point<int>> trackPoints; // must show the bare track
        // Compared in both directions: a case with false here must show at least one value pixel.
        // noBareTrack is checked just when it is true.
        bool noValuePath;
        bool noBareTrack;
    };
    // An arc-and-line style splits the travel at the top. At 50 of 100, arcIntoLine has filled its
    // arc and left the line bare; at 75 the fill has passed offset 6 but not 17. The reversed LPF
    // knob is full at 20 and empty at 20000. With fromCentre the fill starts at the middle of the
    // travel, so MIX at 50 and INPUT at 0 draw no value at all.
    const Case cases[] = {
        {"style0_start",
         "MIX_ID",
         0.0f,
         Style::arch,
         false,
         false,
         {},
         {onEllipse(-kC * 0.9f), onEllipse(0), onEllipse(kC * 0.9f)},
         true,
         false},
        {"style0_end",
         "MIX_ID",
         100.0f,
         Style::arch,
         false,
         false,
         {onEllipse(-kC * 0.9f), onEllipse(0), onEllipse(kC * 0.9f)},
         {},
         false,
         true},
        {"style0_half",
         "MIX_ID",
         50.0f,
         Style::arch,
         false,
         false,
         {onEllipse(-kC * 0.5f)},
         {onEllipse(kC * 0.5f)},
         false,
         false},
        {"style1_half",
         "MIX_ID",
         50.0f,
         Style::arcIntoLine,
         false,
         false,
         {onCircle(-kA * 0.9f), onCircle(-kA * 0.5f)},
         {onTopLine(11.0f), onTopLine(20.0f)},
         false,
         false},
        {"style1_three_quarters",
         "MIX_ID",
         75.0f,
         Style::arcIntoLine,
         false,
         false,
         {onCircle(-kA * 0.5f), onTopLine(6.0f)},
         {onTopLine(17.0f)},
         false,
         false},
        {"lpf_lowest",
         "LPF_ID",
         20.0f,
         Style::lineIntoArc,
         false,
         true,
         {onTopLine(-20.0f), onTopLine(-8.0f), onCircle(kA * 0.5f)},
         {},
         false,
         true},
        {"lpf_highest",
         "LPF_ID",
         20000.0f,
         Style::lineIntoArc,
         false,
         true,
         {},
         {onTopLine(-11.0f), onCircle(kA * 0.5f)},
         true,
         false},
        {"from_centre_half",
         "MIX_ID",
         50.0f,
         Style::arch,
         true,
         false,
         {},
         {onEllipse(-kC * 0.5f), onEllipse(kC * 0.5f)},
         true,
         false},
        {"from_centre_style1_half",
         "INPUT_ID",
         0.0f,
         Style::arcIntoLine,
         true,
         false,
         {},
         {onCircle(-kA * 0.5f), onTopLine(11.0f)},
         true,
         false},
        {"from_centre_style1_top",
         "INPUT_ID",
         48.0f,
         Style::arcIntoLine,
         true,
         false,
         {onTopLine(11.0f), onTopLine(20.0f)},
         {onCircle(-kA * 0.5f)},
         false,
         false},
        // Style 3 fills the complement: at the end of the travel the arc on the right, not the line.
        {"style3_end",
         "OUTPUT_ID",
         48.0f,
         Style::lineIntoArcAhead,
         true,
         false,
         {onCircle(kA * 0.5f)},
         {onTopLine(-11.0f)},
         false,
         false},
        {"style3_start",
         "OUTPUT_ID",
         -48.0f,
         Style::lineIntoArcAhead,
         true,
         false,
         {onTopLine(-11.0f), onTopLine(-20.0f)},
         {onCircle(kA * 0.5f)},
         false,
         false},
    };

    // The last statement of the loop puts the parameter back, so a case leaves nothing behind for
    // the next. getDefaultValue() is normalised to 0 ... 1 while set() takes plain units, hence
    // the conversion in between.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        set(c.parameter, c.value);
        // Built after the parameter is set, so the knob starts on the value under test, and
        // destroyed before the next case begins.
        TavrelRotaryControl knob(state(), c.parameter);
        meterOnly(knob, c.style, 7.0f);
        knob.lookAndFeel.fromCentre = c.fromCentre;
        knob.reversed = c.reversed;
        knob.repaint();
        const auto image = RenderSupport::renderAndSave(knob, juce::String("knob_") + c.name);

        for (auto point : c.valuePoints)
            EXPECT_TRUE(near(image.getPixelAt(point.x, point.y), kValue)) << point.toString();
        for (auto point : c.trackPoints)
            EXPECT_TRUE(near(image.getPixelAt(point.x, point.y), kTrack)) << point.toString();
        const int valuePixels = RenderSupport::countPixels(image, image.getBounds(), kValue, kTolerance);
        EXPECT_EQ(valuePixels == 0, c.noValuePath) << valuePixels;
        if (c.noBareTrack)
        {
            EXPECT_EQ(RenderSupport::countPixels(image, image.getBounds(), kTrack, kTolerance), 0);
        }
        set(c.parameter,
            state().getParameter(c.parameter)->convertFrom0to1(state().getParameter(c.parameter)->getDefaultValue()));
    }
}

TEST_F(KnobTest, ReversedKnobDragsTheOtherWay)
{
    TavrelRotaryControl lpf(state(), "LPF_ID");
    lpf.setBounds(0, 0, 70, 50);
    lpf.reversed = true;
    // Reversal has to hold in both mappings: 20, the lowest frequency, sits at the far end of the
    // travel, and the far end maps back to 20. If one of them were not flipped, drawing and
    // dragging would disagree.
    EXPECT_NEAR(lpf.valueToProportionOfLength(20.0), 1.0, 1e-9);
    EXPECT_NEAR(lpf.proportionOfLengthToValue(1.0), 20.0, 1e-3);

    // Dragging up moves along the travel, which for a reversed knob lowers the frequency.
    const float before = get("LPF_ID");
    drag(lpf, {35.0f, 25.0f}, {0.0f, -20.0f});
    EXPECT_LT(get("LPF_ID"), before);
}

TEST_F(KnobTest, DisabledKnobDrawsAtHalfAlpha)
{
    set("MIX_ID", 0.0f);
    TavrelRotaryControl knob(state(), "MIX_ID");
    meterOnly(knob, TavrelRotaryControl::Style::arch, 7.0f);
    knob.setEnabled(false);
    const auto image = RenderSupport::renderAndSave(knob, "knob_disabled");
    const auto top = onEllipse(0.0f);
    // 0x80 is 128 of 255, and the margin of 2 allows for rounding in the blend. At MIX 0 the meter
    // is empty, so the top pixel belongs to the track.
    EXPECT_NEAR(image.getPixelAt(top.x, top.y).getAlpha(), 0x80, 2);
    // The halved alpha is replaced by full opacity first, which leaves the colour alone to be
    // compared.
    EXPECT_TRUE(near(image.getPixelAt(top.x, top.y).withAlpha(1.0f), kTrack));
}

TEST_F(KnobTest, ValueTextFollowsDecimalsSuffixAndParameterText)
{
    struct Case
    {
        const char* parameter;
        float value;
        int decimals;
        const char* suffix;
        bool appendSuffix;
        bool useParameterText;
        const char* expected;
    };
    // The knob's own text puts a space before the suffix and pads to the given decimals, so 0 with
    // one decimal reads "0.0 db". Parameter text brings its own unit and ignores decimals: 7500
    // becomes "7.5khz" although decimals is 0.
    const Case cases[] = {
        {"MIX_ID", 50.0f, 0, "%", true, false, "50 %"},     {"INPUT_ID", -3.5f, 1, "db", true, false, "-3.5 db"},
        {"INPUT_ID", 0.0f, 1, "db", true, false, "0.0 db"}, {"DUCKER_RATIO_ID", 6.0f, 0, "", false, false, "6"},
        {"HPF_ID", 80.0f, 0, "hz", true, true, "80hz"},     {"LPF_ID", 7500.0f, 0, "hz", true, true, "7.5khz"},
        {"LPF_ID", 20000.0f, 0, "hz", true, true, "20khz"},
    };
    for (const auto& c : cases)
    {
        set(c.parameter, c.value);
        TavrelRotaryControl knob(state(), c.parameter);
        knob.setTextValueSuffix(c.suffix);
        knob.lookAndFeel.decimals = c.decimals;
        knob.lookAndFeel.appendSuffix = c.appendSuffix;
        knob.lookAndFeel.useParameterText = c.useParameterText;
        EXPECT_EQ(knob.lookAndFeel.getValueText(knob), juce::String(c.expected)) << c.parameter;
    }
}

TEST_F(KnobTest, TypedValuesReachTheParameterInItsOwnUnits)
{
    struct Case
    {
        const char* parameter;
        const char* typed;
        float expected;
    };
    // The cases run in order without a reset, so an entry starts from the result before it. The
    // lone "-" for PREDELAY_ID follows 13, which means its 0 must come from the entry itself.
    // "1234567" is cut to six characters by the editor and is still far above the range, so it
    // ends at 48.
    const Case cases[] = {
        {"PREDELAY_ID", "250", 250.0f},
        {"PREDELAY_ID", "5000", 1000.0f}, // above the range: its end
        {"PREDELAY_ID", "-5", 0.0f},
        {"PREDELAY_ID", "12.6", 13.0f}, // snapped by the parameter
        {"PREDELAY_ID", "-", 0.0f},
        {"DUCKER_RATIO_ID", "-", 1.0f}, // no number: 0, clamped to the start
        {"DUCKER_THRESHOLD_ID", "-24.33", -24.3f},
        {"INPUT_ID", "1234567", 48.0f},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(juce::String(c.parameter) + " " + c.typed);
        TavrelRotaryControl knob(state(), c.parameter);
        knob.setBounds(0, 0, 70, 50);
        knob.setValueFont(juce::Font(17.0f));
        knob.lookAndFeel.decimals = 0;

        // The value strip is one font high along the bottom edge.
        EXPECT_EQ(knob.valueEditor.getBounds(), juce::Rectangle<int>(0, 32, 70, 17));
        // The strip covers y 32 to 48, so a double-click at 40 opens the entry instead of
        // resetting the knob.
        doubleClick(knob, {35.0f, 40.0f});
        ASSERT_TRUE(knob.valueEditor.isVisible());
        // The painted number is switched off while the editor lies over it, and must come back
        // once the entry closes.
        EXPECT_FALSE(knob.lookAndFeel.showValue);
        EXPECT_EQ(knob.valueEditor.getText(), juce::String(juce::roundToInt(knob.getValue())));

        // Empties the editor without a change notice, so what is typed next is the whole entry and
        // not an addition to the old number.
        knob.valueEditor.setText({}, false);
        type(knob.valueEditor, c.typed);
        pressReturn(knob.valueEditor);
        EXPECT_NEAR(get(c.parameter), c.expected, 1e-4f);
        // The knob must end on the clamped or snapped value too, not on the raw number typed: 5000
        // leaves both at 1000.
        EXPECT_NEAR(knob.getValue(), c.expected, 1e-4);
        EXPECT_FALSE(knob.valueEditor.isVisible());
        EXPECT_TRUE(knob.lookAndFeel.showValue);
    }
}

TEST_F(KnobTest, EditorRefusesLongAndNonNumericText)
{
    TavrelRotaryControl knob(state(), "PREDELAY_ID");
    knob.setBounds(0, 0, 70, 50);
    knob.openValueEntry();
    knob.valueEditor.setText({}, false);
    // Six characters are accepted and the seventh is dropped, while the text already entered
    // stays.
    type(knob.valueEditor, "1234567");
    EXPECT_EQ(knob.valueEditor.getText(), "123456");

    // The full editor has to be emptied first, or the length limit would refuse the next
    // characters whatever they are. Letters are then dropped one by one, and the digits and the
    // point around them are kept.
    knob.valueEditor.setText({}, false);
    type(knob.valueEditor, "a1b.5c");
    EXPECT_EQ(knob.valueEditor.getText(), "1.5");
}

TEST_F(KnobTest, LosingFocusCommitsLikeReturn)
{
    TavrelRotaryControl knob(state(), "PREDELAY_ID");
    knob.setBounds(0, 0, 70, 50);
    knob.openValueEntry();
    knob.valueEditor.setText("300", false);
    // The listener callback is called directly in place of a real focus change, and must commit
    // and hide the editor as Return does.
    knob.textEditorFocusLost(knob.valueEditor);
    EXPECT_EQ(get("PREDELAY_ID"), 300.0f);
    EXPECT_FALSE(knob.valueEditor.isVisible());

    // A later focus notice for the hidden editor sends nothing again.
    set("PREDELAY_ID", 10.0f);
    // The parameter has moved on to 10 since the commit. Sending the old entry again would
    // overwrite that newer value with 300.
    knob.textEditorFocusLost(knob.valueEditor);
    EXPECT_EQ(get("PREDELAY_ID"), 10.0f);
}

TEST_F(KnobTest, DoubleClickAboveTheValueResetsAndDisabledKnobsIgnoreIt)
{
    set("MIX_ID", 80.0f);
    TavrelRotaryControl knob(state(), "MIX_ID");
    knob.setBounds(0, 0, 70, 50);
    knob.setValueFont(juce::Font(17.0f));

    // Both zones are tried while disabled: y = 10 would reset the value and y = 40 would open the
    // entry. The value starts at 80, away from the default of 50, so a reset could not go
    // unnoticed.
    knob.setEnabled(false);
    doubleClick(knob, {35.0f, 10.0f});
    EXPECT_EQ(get("MIX_ID"), 80.0f);
    doubleClick(knob, {35.0f, 40.0f});
    EXPECT_FALSE(knob.valueEditor.isVisible());

    knob.setEnabled(true);
    doubleClick(knob, {35.0f, 10.0f});
    EXPECT_EQ(get("MIX_ID"), 50.0f);
    EXPECT_FALSE(knob.valueEditor.isVisible());
}

TEST_F(KnobTest, TailKnobPreviewsWhileDraggingAndSendsOnRelease)
{
    struct Case
    {
        float offsetY;
        float expected;
    };
    // The expected values put the whole range of 5000 on 89.78 pixels, so 20 pixels up add 1113.8
    // and give 3613.8. 90 pixels up would reach 7512 and stop at 5000, and 1000 pixels down stop
    // at 0.
    const Case cases[] = {
        {-20.0f, 2500.0f + 20.0f / 89.78f * 5000.0f}, {-90.0f, 5000.0f}, {1000.0f, 0.0f}, {0.0f, 2500.0f}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.offsetY);
        set("TAIL_ID", 2500.0f);
        TavrelRotaryControl2 tail(state(), "TAIL_ID");
        tail.setBounds(0, 0, 70, 50);
        tail.lookAndFeel.showValue = false;
        tail.lookAndFeel.caption = {};

        const juce::Point<float> start(35.0f, 25.0f);
        // The mouse handlers are called one at a time, so the preview can be inspected between the
        // drag and the release.
        tail.mouseDown(mouseEvent(tail, start));
        tail.mouseDrag(mouseEvent(tail, start + juce::Point<float>(0.0f, c.offsetY), start, 1, c.offsetY != 0.0f));
        EXPECT_NEAR(tail.previewValue, c.expected, 0.01f);
        // The look-and-feel keeps its own copy for painting, which has to follow the knob's, or
        // the drawing would lag behind the drag.
        EXPECT_NEAR(tail.lookAndFeel.previewValue, c.expected, 0.01);
        EXPECT_EQ(get("TAIL_ID"), 2500.0f); // nothing sent while dragging

        const auto dragging = RenderSupport::renderAndSave(tail, "tail_dragging");
        // Of the four cases, the one that ends at 0 has no preview to draw; the others must show
        // its colour somewhere.
        const bool previewVisible = c.expected > 100.0f;
        EXPECT_EQ(RenderSupport::countPixels(dragging, dragging.getBounds(), juce::Colour(0xFFBE16B7), 30) > 0,
                  previewVisible);

        tail.mouseUp(mouseEvent(tail, start + juce::Point<float>(0.0f, c.offsetY), start, 1, true));
        // Delivers queued messages before the parameter is read, in case the release is passed on
        // through the message queue.
        pumpMessages();
        // The preview is fractional but the parameter takes whole numbers: 3613.8 is sent and
        // arrives as 3614.
        EXPECT_NEAR(get("TAIL_ID"), std::round(c.expected), 0.5f);
        EXPECT_FALSE(tail.lookAndFeel.dragging);
    }
}

TEST_F(KnobTest, TailKnobIgnoresDragsWhileDisabledAndResetsOnDoubleClick)
{
    set("TAIL_ID", 4000.0f);
    TavrelRotaryControl2 tail(state(), "TAIL_ID");
    tail.setBounds(0, 0, 70, 50);
    tail.setValueFont(juce::Font(17.0f));

    tail.setEnabled(false);
    // On an enabled knob, 40 pixels up would add about 2228 and stop at 5000, so an unchanged 4000
    // shows the drag was ignored.
    drag(tail, {35.0f, 25.0f}, {0.0f, -40.0f});
    EXPECT_EQ(get("TAIL_ID"), 4000.0f);

    tail.setEnabled(true);
    doubleClick(tail, {35.0f, 10.0f});
    EXPECT_EQ(get("TAIL_ID"), 2500.0f);

    // The value strip opens the entry, as on the other knobs.
    doubleClick(tail, {35.0f, 40.0f});
    ASSERT_TRUE(tail.valueEditor.isVisible());
    tail.valueEditor.setText("1200", false);
    pressReturn(tail.valueEditor);
    EXPECT_EQ(get("TAIL_ID"), 1200.0f);
}

TEST_F(KnobTest, SeedBoxOpensAnywhereWithTheIntegerAndTakesThreeCharacters)
{
    set("RANDOM_ID", 42.0f);
    TavrelEditBoxControl box(state(), "RANDOM_ID");
    box.setBounds(0, 0, 22, 20);
    // The editor has the size of the whole box, raised by two pixels, so there is no separate zone
    // for a reset.
    EXPECT_EQ(box.valueEditor.getBounds(), juce::Rectangle<int>(0, -2, 22, 20));
    EXPECT_EQ(box.lookAndFeel.getValueText(box), "42"); // the seed has no suffix
    box.setTextValueSuffix("x");
    // The slider's text already ends in its suffix and appendSuffix adds it once more. With
    // appendSuffix off, a single "x" remains.
    EXPECT_EQ(box.lookAndFeel.getValueText(box), "42xx");
    box.lookAndFeel.appendSuffix = false;
    EXPECT_EQ(box.lookAndFeel.getValueText(box), "42x");

    // A corner of the box opens the entry as well as its middle would, and the text offered is the
    // bare integer without the suffix.
    doubleClick(box, {3.0f, 3.0f});
    ASSERT_TRUE(box.valueEditor.isVisible());
    EXPECT_EQ(box.valueEditor.getText(), "42");
    EXPECT_FALSE(box.lookAndFeel.showValue);

    box.valueEditor.setText({}, false);
    // Two limits act in turn: the editor keeps three characters, 777, and the parameter then
    // clamps that to its upper end, 100.
    type(box.valueEditor, "7777");
    EXPECT_EQ(box.valueEditor.getText(), "777");
    pressReturn(box.valueEditor);
    EXPECT_EQ(get("RANDOM_ID"), 100.0f);
    EXPECT_TRUE(box.lookAndFeel.showValue);
}
