// Every way the editor changes a parameter reaches the host inside a change gesture of that parameter, as a
// host recording touch automation needs: drags, the tail knob's release, typed values, double-click resets,
// tab and panel-switch clicks, power and text switches, selectors and a preset stepped to from the bar.
#include "EditorSupport.h"
#include "GestureRecorder.h"
#include "WidgetTestSupport.h"

#include <gtest/gtest.h>

#include <functional>

namespace
{
namespace ui = WidgetTestSupport;

// Each step is one pass through expectGestures: empty the recorder, act on a control, let queued
// messages run, then check what was heard for one parameter. All steps share one editor and one
// processor, so values left by one step are the starting point of the next.
class EditorGestureTest : public ::testing::Test, public EditorSupport::EditorFixture
{
protected:
    // Runs the action and checks what the host heard.
    void expectGestures(const char* what, Param changed, const std::function<void()>& action)
    {
        // Clearing comes first so that a gesture left by an earlier step can't satisfy this one.
        // The message pump has to run before the check because some actions only queue their work.
        SCOPED_TRACE(what);
        recorder.clear();
        action();
        ui::pumpMessages();
        recorder.expectChangesInsideGestures(static_cast<int>(changed));
    }

    // The assertion inside returns from this helper alone, so after a failure the caller still
    // goes on to its gesture check.
    static void typeInto(TavrelValueEntrySlider& control, juce::Point<float> where, const juce::String& text)
    {
        // The position decides what a double-click does: at (35, 40) on a knob it opens the value
        // entry, at (35, 10) it resets the knob.
        ui::doubleClick(control, where);
        ASSERT_TRUE(control.valueEditor.isVisible());
        control.valueEditor.setText(text, false);
        ui::pressReturn(control.valueEditor);
    }

    // Base classes are built before members, so the fixture's processor already exists here and
    // outlives the recorder.
    GestureRecorder recorder{processor};
};

TEST_F(EditorGestureTest, EveryEditorChangeReachesTheHostInsideAGesture)
{
    // A preset for the bar's arrow to step to.
    set("MIX_ID", 12.0f);
    set("CURVE_ID", 2.0f);
    // The preset is stored with a mix of 12, and the mix then returns to 50 so that loading it has
    // a change to report.
    ASSERT_TRUE(PresetManager(processor.getValueTreeState(), {systemFolder}, userFolder)
                    .savePresetInternal(systemFolder + "Small Room.tvp"));
    set("MIX_ID", 50.0f);

    const auto component = makeComponent();
    auto& c = *component;
    const juce::Point<float> aboveTheValue(35.0f, 10.0f);
    const juce::Point<float> onTheValue(35.0f, 40.0f);

    expectGestures("knob drag", Param::mix, [&] { ui::drag(c.knob(Param::mix), {35.0f, 25.0f}, {0.0f, -30.0f}); });
    expectGestures("tail knob released after a drag", Param::tail,
                   [&] {
                       ui::drag(c.knob(Param::tail), {35.0f, 25.0f}, {0.0f, -30.0f});
                   });
    // Relies on the drag before it, which moved the tail off its default and so gives the reset
    // something to change.
    expectGestures("tail knob reset by a double-click", Param::tail,
                   [&] { ui::doubleClick(c.knob(Param::tail), aboveTheValue); });
    expectGestures("knob reset by a double-click", Param::mix,
                   [&] { ui::doubleClick(c.knob(Param::mix), aboveTheValue); });
    expectGestures("value typed into a knob", Param::predelay,
                   [&] { typeInto(c.knob(Param::predelay), onTheValue, "250"); });
    expectGestures("value typed into the tail knob", Param::tail,
                   [&] { typeInto(c.knob(Param::tail), onTheValue, "1200"); });
    // On a tab the entry box sits in the middle, hence x = 68; the clicks at x = 30 miss it.
    expectGestures("value typed into a tab", Param::detune, [&] { typeInto(c.getDetuneTab(), {68.0f, 14.0f}, "40"); });
    expectGestures("value typed into the seed box", Param::random,
                   [&] {
                       typeInto(c.getTimbreBox(), {5.0f, 5.0f}, "7");
                   });
    expectGestures("tab dragged", Param::shimmer, [&] { ui::drag(c.getShimmerTab(), {20.0f, 14.0f}, {40.0f, 0.0f}); });
    expectGestures("tab amount reset by a double-click", Param::shimmer,
                   [&] {
                       ui::doubleClick(c.getShimmerTab(), {30.0f, 14.0f});
                   });
    expectGestures("tab clicked", Param::panelOpen, [&] { ui::click(c.getDuckerTab(), {30.0f, 14.0f}); });
    expectGestures("panel switch clicked", Param::panelOpen,
                   [&] {
                       // Follows the tab click on purpose: a tab's panel switch is visible only
                       // while that tab's panel is open.
                       ui::click(c.getDuckerTab().panelButton, {9.0f, 9.0f});
                   });
    // triggerClick posts the click as a message, so it happens in the pump after the action.
    expectGestures("power switch clicked", Param::detunePower, [&] { c.getDetunePower().triggerClick(); });
    expectGestures("text switch clicked", Param::flip, [&] { c.getFlipButton().triggerClick(); });
    expectGestures("selector changed", Param::type,
                   [&] { c.getTypeBox().setSelectedId(4, juce::sendNotificationSync); });
    expectGestures("seed box dragged", Param::random,
                   [&] {
                       ui::drag(c.getTimbreBox(), {5.0f, 10.0f}, {0.0f, -20.0f});
                   });
    expectGestures("preset stepped to from the bar", Param::mix,
                   [&] { EditorSupport::press(c.getPresetNextButton()); });
    // The gesture check doesn't look at the value reached; 12 shows that the saved preset was
    // really loaded.
    EXPECT_FLOAT_EQ(value("MIX_ID"), 12.0f);
}
} // namespace
