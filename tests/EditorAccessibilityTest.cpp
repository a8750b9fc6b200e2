// What a screen reader finds in the editor: walking the accessibility tree from the window, every control of
// the shown page with its role, the parameter's name as its title and the text it shows as its value (the
// switches' state as checked or not), the preset buttons and the preset name; hidden pages are not in the tree,
// and values set through it reach the host inside gestures.
#include "EditorSupport.h"
#include "GestureRecorder.h"
#include "HeadlessWindow.h"
#include "WidgetTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

namespace
{
using Role = juce::AccessibilityRole;

// Every element of the tree under the handler, found through the handlers' own navigation.
void collect(const juce::AccessibilityHandler& handler,
             std::map<const juce::Component*, const juce::AccessibilityHandler*>& found)
{
    for (auto* child : handler.getChildren())
    {
        found[&child->getComponent()] = child;
        collect(*child, found);
    }
}

bool isControlRole(Role role)
{
    return role == Role::slider || role == Role::button || role == Role::toggleButton || role == Role::comboBox ||
           role == Role::staticText || role == Role::image;
}

class EditorAccessibilityTest : public ::testing::Test, public EditorSupport::EditorFixture
{
protected:
    // The editor in a window, on the processor's state as it is now.
    BrimvaleEditorComponent& open()
    {
        component = makeComponent();
        window = std::make_unique<HeadlessWindow>(*component);
        return *component;
    }

    std::map<const juce::Component*, const juce::AccessibilityHandler*> walkTree()
    {
        std::map<const juce::Component*, const juce::AccessibilityHandler*> found;
        auto* top = window->getAccessibilityHandler();
        EXPECT_NE(top, nullptr);
        if (top != nullptr)
            collect(*top, found);
        return found;
    }

    std::unique_ptr<BrimvaleEditorComponent> component;
    std::unique_ptr<HeadlessWindow> window;
};

struct Expected
{
    juce::Component* control;
    Role role;
    juce::String title;
    juce::String value; // the value text; for switches "on" or "off"
};

void expectElement(const std::map<const juce::Component*, const juce::AccessibilityHandler*>& tree,
                   const Expected& expected)
{
    SCOPED_TRACE(expected.title);
    const auto found = tree.find(expected.control);
    ASSERT_NE(found, tree.end()) << "not in the tree";
    const auto& handler = *found->second;
    EXPECT_EQ(handler.getRole(), expected.role);
    EXPECT_EQ(handler.getTitle(), expected.title);
    if (expected.role == Role::toggleButton)
    {
        EXPECT_TRUE(handler.getCurrentState().isCheckable());
        EXPECT_EQ(handler.getCurrentState().isChecked(), expected.value == "on");
    }
    else if (!expected.value.isEmpty())
    {
        ASSERT_NE(handler.getValueInterface(), nullptr);
        EXPECT_EQ(handler.getValueInterface()->getCurrentValueAsString(), expected.value);
    }
}

TEST_F(EditorAccessibilityTest, EveryControlHasItsRoleNameAndShownValue)
{
    processor.setPresetName("Cathedral");
    set("LPF_ID", 12000.0f);
    set("FLIP_ID", 1.0f);
    set("DUCKER_POWER_ID", 0.0f); // a switched-off effect's tab is read as disabled, not left out
    auto& c = open();
    auto tree = walkTree();

    const Expected mainPage[] = {
        {&c.knob(Param::mix), Role::slider, "Mix", "50 %"},
        {&c.knob(Param::predelay), Role::slider, "Predelay", "0 ms"},
        {&c.knob(Param::tail), Role::slider, "Tail", "2500 ms"},
        {&c.knob(Param::width), Role::slider, "Width", "100 %"},
        {&c.knob(Param::input), Role::slider, "Input", "0.0 db"},
        {&c.knob(Param::output), Role::slider, "Output", "0.0 db"},
        {&c.knob(Param::hpf), Role::slider, "HPF", "80hz"},
        {&c.knob(Param::lpf), Role::slider, "LPF", "12.0khz"},
        {&c.getShimmerTab(), Role::slider, "Shimmer - mix", "0%"},
        {&c.getDetuneTab(), Role::slider, "Detune - mix", "0%"},
        {&c.getDuckerTab(), Role::slider, "Ducker - mix", "0%"},
        {&c.getShimmerPower(), Role::toggleButton, "Shimmer - power", "on"},
        {&c.getDetunePower(), Role::toggleButton, "Detune - power", "on"},
        {&c.getDuckerPower(), Role::toggleButton, "Ducker - power", "off"},
        {&c.getCurveBox(), Role::comboBox, "Curve", "NATURAL"},
        {&c.getTypeBox(), Role::comboBox, "Type", "FLAT"},
        {&c.getSplitButton(), Role::toggleButton, "Split", "on"},
        {&c.getFlipButton(), Role::toggleButton, "Flip", "on"},
        {&c.getTimbreBox(), Role::slider, "Timbre", "0"},
        {&c.getPresetPrevButton(), Role::button, "Previous preset", {}},
        {&c.getPresetNextButton(), Role::button, "Next preset", {}},
        {&c.getPresetLoadButton(), Role::button, "Load preset", {}},
        {&c.getPresetSaveButton(), Role::button, "Save preset", {}},
        {&c.getPresetLabel(), Role::staticText, "Preset", "Cathedral"},
        {&c.getDrySpectrum(), Role::image, "Spectrum of the dry sound", {}},
        {&c.getWetSpectrum(), Role::image, "Spectrum of the reverb", {}},
    };
    for (const auto& expected : mainPage)
        expectElement(tree, expected);

    // The value texts are the ones the controls draw.
    for (auto param : {Param::mix, Param::tail, Param::input, Param::hpf, Param::lpf})
        EXPECT_EQ(tree.at(&c.knob(param))->getValueInterface()->getCurrentValueAsString(),
                  c.knob(param).getValueText());

    // Nothing a screen reader would read out is left without a name, and the hidden pages are not there.
    for (const auto& [control, handler] : tree)
    {
        if (isControlRole(handler->getRole()))
        {
            EXPECT_FALSE(handler->getTitle().isEmpty()) << control->getName();
        }
    }
    EXPECT_EQ(tree.count(&c.knob(Param::duckerRatio)), 0u);

    // The tabs say whether their panel is open; the Ducker page shows its knobs and only those.
    EXPECT_TRUE(tree.at(&c.getDuckerTab())->getCurrentState().isExpandable());
    EXPECT_TRUE(tree.at(&c.getDuckerTab())->getCurrentState().isCollapsed());
    set("PANEL_OPEN_ID", 3.0f);
    c.timerCallback(BrimvaleEditorComponent::kRefreshTimerId);
    tree = walkTree();
    EXPECT_TRUE(tree.at(&c.getDuckerTab())->getCurrentState().isExpanded());
    EXPECT_EQ(tree.count(&c.knob(Param::mix)), 0u);
    const Expected duckerPage[] = {
        {&c.knob(Param::duckerThreshold), Role::slider, "Ducker - threshold", "-24.0 db"},
        {&c.knob(Param::duckerRatio), Role::slider, "Ducker - ratio", "6 "},
        {&c.knob(Param::duckerAttack), Role::slider, "Ducker - attack", "0 ms"},
        {&c.knob(Param::duckerHold), Role::slider, "Ducker - hold", "10 ms"},
        {&c.knob(Param::duckerRelease), Role::slider, "Ducker - release", "1000 ms"},
    };
    for (const auto& expected : duckerPage)
        expectElement(tree, expected);
}

TEST_F(EditorAccessibilityTest, ChangesThroughTheTreeReachTheHostInsideGestures)
{
    GestureRecorder recorder(processor);
    auto& c = open();
    auto tree = walkTree();

    struct Case
    {
        const char* what;
        Param changed;
        std::function<void()> action;
    };
    const Case cases[] = {
        {"knob set as a number", Param::mix,
         [&] { tree.at(&c.knob(Param::mix))->getValueInterface()->setValue(75.0); }},
        {"knob set as text", Param::predelay,
         [&] { tree.at(&c.knob(Param::predelay))->getValueInterface()->setValueAsString("250"); }},
        {"tail set as a number", Param::tail,
         [&] { tree.at(&c.knob(Param::tail))->getValueInterface()->setValue(1000.0); }},
        {"tab pressed", Param::panelOpen,
         [&] { tree.at(&c.getShimmerTab())->getActions().invoke(juce::AccessibilityActionType::press); }},
        {"switch toggled", Param::split,
         [&] { tree.at(&c.getSplitButton())->getActions().invoke(juce::AccessibilityActionType::toggle); }},
    };
    for (const auto& testCase : cases)
    {
        SCOPED_TRACE(testCase.what);
        recorder.clear();
        testCase.action();
        WidgetTestSupport::pumpMessages();
        recorder.expectChangesInsideGestures(static_cast<int>(testCase.changed));
    }
    EXPECT_FLOAT_EQ(value("MIX_ID"), 75.0f);
    EXPECT_FLOAT_EQ(value("PREDELAY_ID"), 250.0f);
    EXPECT_FLOAT_EQ(value("TAIL_ID"), 1000.0f);
    EXPECT_FLOAT_EQ(value("PANEL_OPEN_ID"), 1.0f);
    EXPECT_FLOAT_EQ(value("SPLIT_ID"), 0.0f);

    // The preset bar's buttons press like clicks, and the label reads the new name.
    set("MIX_ID", 12.0f);
    ASSERT_TRUE(c.getPresetManager().savePresetInternal(systemFolder + "Small Room.tvp"));
    set("MIX_ID", 50.0f);
    EXPECT_TRUE(tree.at(&c.getPresetNextButton())->getActions().invoke(juce::AccessibilityActionType::press));
    EXPECT_FLOAT_EQ(value("MIX_ID"), 12.0f);
    EXPECT_EQ(tree.at(&c.getPresetLabel())->getValueInterface()->getCurrentValueAsString(), "Small Room");
}
} // namespace
