// The editor without a mouse: Tab walks every control row by row and wraps around, Shift-Tab walks back, and
// each control answers the keys a keyboard user expects (arrows, Page Up and Down, Home and End on knobs and
// tabs; Space and Return on tabs, switches and the preset bar; arrows on selectors), every change inside a
// change gesture as the mouse's are. A window without a display routes the keys as a real one would.
#include "EditorSupport.h"
#include "GestureRecorder.h"
#include "HeadlessWindow.h"
#include "WidgetTestSupport.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
using juce::KeyPress;

class EditorKeyboardTest : public ::testing::Test, public EditorSupport::EditorFixture
{
protected:
    // The whole editor, as a host shows it, in a window that has just become active.
    EditorKeyboardTest() : editor(openEditor()), component(&editor->getMainComponent()), window(*editor)
    {
        window.activate();
    }

    // Presses the key in the window and lets queued clicks and notifications happen.
    void press(int keyCode, juce::ModifierKeys modifiers = {})
    {
        window.press(KeyPress(keyCode, modifiers, 0));
        WidgetTestSupport::pumpMessages();
    }

    // The focused control and the ones Tab (or Shift-Tab) reaches from it, in order, until it comes back.
    std::vector<juce::Component*> tabCycle(juce::ModifierKeys modifiers = {})
    {
        std::vector<juce::Component*> visited{juce::Component::getCurrentlyFocusedComponent()};
        for (int i = 0; i < 60; ++i)
        {
            press(KeyPress::tabKey, modifiers);
            auto* focused = juce::Component::getCurrentlyFocusedComponent();
            if (focused == visited.front())
                break;
            visited.push_back(focused);
        }
        return visited;
    }

    void tick() { component->timerCallback(BrimvaleEditorComponent::kRefreshTimerId); }

    // The expected order on a page: the top row, the tabs with their powers, the page's knobs, the preset bar.
    std::vector<juce::Component*> expectedOrder(std::initializer_list<Param> knobs)
    {
        auto& c = *component;
        std::vector<juce::Component*> order{&c.getCurveBox(),     &c.getTypeBox(),     &c.getTimbreBox(),
                                            &c.getFlipButton(),   &c.getSplitButton(), &c.getShimmerTab(),
                                            &c.getShimmerPower(), &c.getDetuneTab(),   &c.getDetunePower(),
                                            &c.getDuckerTab(),    &c.getDuckerPower()};
        for (auto param : knobs)
            order.push_back(&c.knob(param));
        for (auto* button :
             {&c.getPresetPrevButton(), &c.getPresetNextButton(), &c.getPresetLoadButton(), &c.getPresetSaveButton()})
            order.push_back(button);
        return order;
    }

    std::unique_ptr<Template01AudioProcessorEditor> editor;
    BrimvaleEditorComponent* component;
    HeadlessWindow window;
};

TEST_F(EditorKeyboardTest, TabWalksEveryControlRowByRowAndShiftTabWalksBack)
{
    // The window handed the keyboard to the first control; Tab walks on from there and wraps around.
    const auto mainPage = expectedOrder(
        {Param::input, Param::output, Param::mix, Param::hpf, Param::lpf, Param::predelay, Param::tail, Param::width});
    EXPECT_EQ(tabCycle(), mainPage);

    // Shift-Tab walks back from the first control to the last one and on.
    std::vector<juce::Component*> backwards{mainPage.front()};
    backwards.insert(backwards.end(), mainPage.rbegin(), mainPage.rend() - 1);
    EXPECT_EQ(tabCycle(juce::ModifierKeys::shiftModifier), backwards);

    // Each panel's knobs take the main page's place; a switched-off effect's tab is skipped.
    set("PANEL_OPEN_ID", 3.0f);
    set("SHIMMER_POWER_ID", 0.0f);
    tick();
    auto ducker = expectedOrder(
        {Param::duckerThreshold, Param::duckerRatio, Param::duckerHold, Param::duckerAttack, Param::duckerRelease});
    ducker.erase(std::find(ducker.begin(), ducker.end(), &component->getShimmerTab()));
    EXPECT_EQ(tabCycle(), ducker);
}

TEST_F(EditorKeyboardTest, FocusOutlineShowsOnlyWhenTheKeyboardBroughtTheFocus)
{
    // The window's own hand-over shows nothing: a mouse user sees the editor as it always looked.
    ASSERT_EQ(juce::Component::getCurrentlyFocusedComponent(), &component->getCurveBox());
    EXPECT_FALSE(component->getCurveBox().hasFocusOutline());

    press(KeyPress::tabKey);
    ASSERT_EQ(juce::Component::getCurrentlyFocusedComponent(), &component->getTypeBox());
    EXPECT_TRUE(component->getTypeBox().hasFocusOutline());

    // A click focuses a knob too, and the knob looks as it always did.
    auto& mix = component->knob(Param::mix);
    mix.grabKeyboardFocus();
    EXPECT_FALSE(mix.hasFocusOutline());
}

TEST_F(EditorKeyboardTest, KnobsAndTabsStepWithArrowsPagesAndEnds)
{
    GestureRecorder recorder(processor);
    struct Case
    {
        Param param;
        int key;
        float expected; // from the default
    };
    const Case cases[] = {
        {Param::mix, KeyPress::upKey, 51.0f},         {Param::mix, KeyPress::rightKey, 51.0f},
        {Param::mix, KeyPress::downKey, 49.0f},       {Param::mix, KeyPress::leftKey, 49.0f},
        {Param::mix, KeyPress::pageUpKey, 60.0f},     {Param::mix, KeyPress::pageDownKey, 40.0f},
        {Param::mix, KeyPress::homeKey, 0.0f},        {Param::mix, KeyPress::endKey, 100.0f},
        {Param::tail, KeyPress::upKey, 2550.0f},      {Param::tail, KeyPress::pageDownKey, 2000.0f},
        {Param::input, KeyPress::upKey, 1.0f},        {Param::duckerRatio, KeyPress::downKey, 5.9f},
        {Param::width, KeyPress::upKey, 100.0f},      {Param::lpf, KeyPress::endKey, 20000.0f},
        {Param::random, KeyPress::upKey, 1.0f},       {Param::random, KeyPress::pageUpKey, 10.0f},
        {Param::shimmer, KeyPress::pageUpKey, 10.0f}, {Param::detune, KeyPress::endKey, 100.0f},
    };
    set("PANEL_OPEN_ID", 3.0f); // the Ducker knobs are shown (and so focusable)
    tick();
    for (const auto& c : cases)
    {
        SCOPED_TRACE(juce::String(idOf(c.param)) + " key " + juce::String(c.key));
        const auto& row = ParameterTable::get(c.param);
        set(row.id, row.defaultValue);
        juce::Component* control = nullptr;
        if (c.param == Param::random)
            control = &component->getTimbreBox();
        else if (c.param == Param::shimmer)
            control = &component->getShimmerTab();
        else if (c.param == Param::detune)
            control = &component->getDetuneTab();
        else
            control = &component->knob(c.param);
        const bool onDuckerPage = c.param == Param::duckerRatio;
        set("PANEL_OPEN_ID", onDuckerPage ? 3.0f : 0.0f);
        tick();
        control->grabKeyboardFocus();
        ASSERT_TRUE(control->hasKeyboardFocus(false));

        recorder.clear();
        press(c.key);
        EXPECT_NEAR(value(row.id), c.expected, 1e-4f);
        if (c.expected != row.defaultValue)
            recorder.expectChangesInsideGestures(static_cast<int>(c.param));
    }

    // The cutoffs step evenly along their skewed travel: a hundredth of it, in whole hertz.
    set("HPF_ID", 80.0f);
    component->knob(Param::hpf).grabKeyboardFocus();
    press(KeyPress::upKey);
    auto& hpf = parameter("HPF_ID");
    EXPECT_FLOAT_EQ(value("HPF_ID"), hpf.convertFrom0to1(hpf.convertTo0to1(80.0f) + 0.01f));
    EXPECT_GT(value("HPF_ID"), 85.0f);
}

TEST_F(EditorKeyboardTest, SpaceAndReturnPressTabsSwitchesAndThePresetBar)
{
    GestureRecorder recorder(processor);
    auto pressOn = [&](juce::Component& control, int key, Param changed)
    {
        control.grabKeyboardFocus();
        recorder.clear();
        press(key);
        recorder.expectChangesInsideGestures(static_cast<int>(changed));
    };

    pressOn(component->getDetuneTab(), KeyPress::spaceKey, Param::panelOpen);
    EXPECT_FLOAT_EQ(value("PANEL_OPEN_ID"), 2.0f);
    pressOn(component->getDetuneTab(), KeyPress::returnKey, Param::panelOpen);
    EXPECT_FLOAT_EQ(value("PANEL_OPEN_ID"), 0.0f);

    pressOn(component->getDuckerPower(), KeyPress::spaceKey, Param::duckerPower);
    EXPECT_FLOAT_EQ(value("DUCKER_POWER_ID"), 0.0f);
    pressOn(component->getDuckerPower(), KeyPress::returnKey, Param::duckerPower);
    EXPECT_FLOAT_EQ(value("DUCKER_POWER_ID"), 1.0f);
    pressOn(component->getFlipButton(), KeyPress::spaceKey, Param::flip);
    EXPECT_FLOAT_EQ(value("FLIP_ID"), 1.0f);

    // Selectors step through their items with the arrows.
    pressOn(component->getTypeBox(), KeyPress::downKey, Param::type);
    EXPECT_FLOAT_EQ(value("TYPE_ID"), 3.0f);
    EXPECT_EQ(component->getTypeBox().getText(), "DARK");
    set("CURVE_ID", 2.0f);
    pressOn(component->getCurveBox(), KeyPress::upKey, Param::curve);
    EXPECT_FLOAT_EQ(value("CURVE_ID"), 1.0f);
    EXPECT_EQ(component->getCurveBox().getText(), "TRIANGLE");
}

TEST_F(EditorKeyboardTest, PresetBarButtonsLoadFromTheKeyboard)
{
    set("MIX_ID", 12.0f);
    ASSERT_TRUE(component->getPresetManager().savePresetInternal(systemFolder + "Small Room.tvp"));
    set("MIX_ID", 50.0f);

    GestureRecorder recorder(processor);
    component->getPresetNextButton().grabKeyboardFocus();
    press(KeyPress::spaceKey);
    EXPECT_FLOAT_EQ(value("MIX_ID"), 12.0f);
    recorder.expectChangesInsideGestures(static_cast<int>(Param::mix));
    EXPECT_EQ(component->getPresetLabel().text, "Small Room");

    set("MIX_ID", 50.0f);
    component->getPresetPrevButton().grabKeyboardFocus();
    press(KeyPress::returnKey);
    EXPECT_FLOAT_EQ(value("MIX_ID"), 12.0f);
}
} // namespace
