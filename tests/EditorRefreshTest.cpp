// The editor following the plug-in: PANEL_OPEN_ID switches between the main knobs and the three effect
// panels (and the panel picture), the effect powers enable and disable their groups, and the selectors
// open on the parameters' values. The 20 ms refresh is driven directly instead of waiting for the timer.
#include "EditorSupport.h"
#include "RenderSupport.h"
#include "RepaintRecorder.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
const juce::Colour kPanelPlum(0xFF602659);
const juce::Colour kKnobField(0xFF232323);
const juce::Colour kMainArc(0xFF2B8FFF);
const juce::Colour kPanelArc(0xFFF54AEB);

// Counts how often the watched components are shown or hidden.
class VisibilityCounter : public juce::ComponentListener
{
public:
    explicit VisibilityCounter(std::vector<juce::Component*> components) : watched(std::move(components))
    {
        for (auto* component : watched)
            component->addComponentListener(this);
    }
    ~VisibilityCounter() override
    {
        for (auto* component : watched)
            component->removeComponentListener(this);
    }
    void componentVisibilityChanged(juce::Component&) override { ++changes; }

    int changes = 0;

private:
    std::vector<juce::Component*> watched;
};

class EditorRefreshTest : public ::testing::Test, public EditorSupport::EditorFixture
{
protected:
    void tick(BrimvaleEditorComponent& component) { component.timerCallback(BrimvaleEditorComponent::kRefreshTimerId); }

    static std::vector<juce::Component*> knobSet(BrimvaleEditorComponent& c, int panel)
    {
        std::vector<Param> params;
        switch (panel)
        {
        case 0:
            params = {Param::mix,   Param::predelay, Param::tail, Param::width,
                      Param::input, Param::output,   Param::hpf,  Param::lpf};
            break;
        case 1:
            params = {Param::shimmerLow, Param::shimmerHigh, Param::source};
            break;
        case 2:
            params = {Param::detuneWow, Param::detuneShake, Param::detuneSpeed};
            break;
        default:
            params = {Param::duckerThreshold, Param::duckerRatio, Param::duckerAttack, Param::duckerHold,
                      Param::duckerRelease};
        }
        std::vector<juce::Component*> knobs;
        for (auto param : params)
            knobs.push_back(&c.knob(param));
        return knobs;
    }

    static std::vector<TavrelSlider2*> tabs(BrimvaleEditorComponent& c)
    {
        return {&c.getShimmerTab(), &c.getDetuneTab(), &c.getDuckerTab()};
    }

    // Only the knobs of the given page are visible, only its tab is marked open, and the panel picture is
    // drawn exactly while an effect panel is shown.
    void expectPage(BrimvaleEditorComponent& component, int page, const juce::String& pictureName)
    {
        SCOPED_TRACE("page " + juce::String(page));
        for (int set = 0; set <= 3; ++set)
            for (auto* knob : knobSet(component, set))
                EXPECT_EQ(knob->isVisible(), set == page) << "knob set " << set;
        for (int tab = 1; tab <= 3; ++tab)
        {
            auto* control = tabs(component)[static_cast<size_t>(tab - 1)];
            EXPECT_EQ(control->panelOpen, tab == page) << "tab " << tab;
            EXPECT_EQ(control->panelButton.isVisible(), tab == page) << "tab " << tab;
        }
        EXPECT_EQ(component.isPanelShown(), page != 0);
        EXPECT_EQ(component.getShownPage(), page);

        const auto image = RenderSupport::renderAndSave(component, pictureName);
        // Left of every knob, where only the background or the panel picture shows.
        const juce::Rectangle<int> fieldEdge(4, 262, 14, 140);
        const int plum = RenderSupport::countPixels(image, fieldEdge, kPanelPlum, 10);
        if (page == 0)
        {
            EXPECT_EQ(plum, 0);
            EXPECT_GT(RenderSupport::countPixels(image, fieldEdge, kKnobField, 16), fieldEdge.getWidth() * 100);
        }
        else
        {
            EXPECT_EQ(plum, fieldEdge.getWidth() * fieldEdge.getHeight());
        }
        // The visible knobs draw their value arcs in their page's colour, and only those.
        const juce::Rectangle<int> knobField(20, 270, 390, 135);
        const int mainArcs = RenderSupport::countPixels(image, knobField, kMainArc, 24);
        const int panelArcs = RenderSupport::countPixels(image, knobField, kPanelArc, 24);
        EXPECT_EQ(mainArcs > 100, page == 0) << mainArcs;
        EXPECT_EQ(panelArcs > 100, page != 0) << panelArcs;
    }
};

TEST_F(EditorRefreshTest, PanelParameterSwitchesPagesAndThePanelPicture)
{
    const auto component = makeComponent();
    expectPage(*component, 0, "editor-page-main");

    set("PANEL_OPEN_ID", 3.0f);
    tick(*component);
    expectPage(*component, 3, "editor-page-ducker");

    set("PANEL_OPEN_ID", 0.0f);
    tick(*component);
    expectPage(*component, 0, "editor-page-main-again");

    for (const int page : {1, 2, 3, 1, 0})
    {
        set("PANEL_OPEN_ID", static_cast<float>(page));
        tick(*component);
        expectPage(*component, page, "editor-page-" + juce::String(page));
    }
}

TEST_F(EditorRefreshTest, EditorOpensOnThePageThePanelParameterHolds)
{
    set("PANEL_OPEN_ID", 2.0f);
    const auto component = makeComponent();
    expectPage(*component, 2, "editor-opened-on-detune");
}

TEST_F(EditorRefreshTest, SameValueAgainChangesNothing)
{
    const auto component = makeComponent();
    set("PANEL_OPEN_ID", 1.0f);
    tick(*component);

    std::vector<juce::Component*> everyKnob;
    for (int set = 0; set <= 3; ++set)
        for (auto* knob : knobSet(*component, set))
            everyKnob.push_back(knob);
    VisibilityCounter counter(everyKnob);
    for (int i = 0; i < 5; ++i)
    {
        set("PANEL_OPEN_ID", 1.0f);
        tick(*component);
    }
    EXPECT_EQ(counter.changes, 0);

    set("PANEL_OPEN_ID", 2.0f);
    tick(*component);
    EXPECT_GT(counter.changes, 0);
}

TEST_F(EditorRefreshTest, PowersDisableAndReenableTheirGroups)
{
    const auto component = makeComponent();
    auto& c = *component;

    struct Group
    {
        const char* powerId;
        TavrelSlider2* tab;
        juce::Component* power;
        int panel;
    };
    const Group groups[] = {{"SHIMMER_POWER_ID", &c.getShimmerTab(), &c.getShimmerPower(), 1},
                            {"DETUNE_POWER_ID", &c.getDetuneTab(), &c.getDetunePower(), 2},
                            {"DUCKER_POWER_ID", &c.getDuckerTab(), &c.getDuckerPower(), 3}};

    auto expectEnabled = [&](const Group& group, bool enabled)
    {
        EXPECT_EQ(group.tab->isEnabled(), enabled);
        for (auto* knob : knobSet(c, group.panel))
            EXPECT_EQ(knob->isEnabled(), enabled);
        // The switch itself stays usable, so the effect can be turned on again.
        EXPECT_TRUE(group.power->isEnabled());
    };

    // Everything else is never disabled.
    auto expectAlwaysEnabledControls = [&]
    {
        for (auto* control : std::initializer_list<juce::Component*>{
                 &c.getCurveBox(), &c.getTypeBox(), &c.getSplitButton(), &c.getFlipButton(), &c.getTimbreBox(),
                 &c.getDrySpectrum(), &c.getWetSpectrum()})
            EXPECT_TRUE(control->isEnabled());
        for (auto* knob : knobSet(c, 0))
            EXPECT_TRUE(knob->isEnabled());
    };

    // Powers are switched while another effect's panel is shown: enabling does not depend on the page.
    set("PANEL_OPEN_ID", 3.0f);
    for (const auto& group : groups)
    {
        SCOPED_TRACE(group.powerId);
        expectEnabled(group, true);

        set(group.powerId, 0.0f);
        tick(c);
        expectEnabled(group, false);
        for (const auto& other : groups)
            if (&other != &group)
                expectEnabled(other, true);
        expectAlwaysEnabledControls();

        set(group.powerId, 1.0f);
        tick(c);
        expectEnabled(group, true);
    }
}

TEST_F(EditorRefreshTest, EffectSwitchedOffShowsDisabledFromTheFirstPaint)
{
    set("SHIMMER_POWER_ID", 0.0f);
    const auto component = makeComponent();
    EXPECT_FALSE(component->getShimmerTab().isEnabled());
    EXPECT_FALSE(component->knob(Param::source).isEnabled());
    EXPECT_TRUE(component->getDetuneTab().isEnabled());
    EXPECT_TRUE(component->getShimmerPower().isEnabled());
}

// An editor with nothing new to show repaints nothing: the 20 ms refresh and the spectrum views' timers find the
// same page, the same name and the same curves. A new preset name repaints the label alone.
TEST_F(EditorRefreshTest, IdleRefreshRepaintsNothing)
{
    const auto component = makeComponent();
    RepaintRecorder window(*component);
    auto tickEverything = [&]
    {
        tick(*component);
        component->getDrySpectrum().timerCallback();
        component->getWetSpectrum().timerCallback();
    };
    tickEverything();
    RenderSupport::render(*component);
    window.clear();

    for (int i = 0; i < 10; ++i)
        tickEverything();
    EXPECT_EQ(window.requests, 0) << window.areas.getBounds().toString();

    component->getPresetManager().resetToName("Somewhere else");
    for (int i = 0; i < 3; ++i)
        tickEverything();
    EXPECT_EQ(window.requests, 1);
    EXPECT_EQ(window.areas.getBounds(), component->getPresetLabel().getBounds());
}

TEST_F(EditorRefreshTest, SelectorsOpenOnTheParameterValues)
{
    set("CURVE_ID", 1.0f);
    const auto component = makeComponent();
    EXPECT_EQ(component->getCurveBox().getText(), "TRIANGLE");
    EXPECT_EQ(component->getTypeBox().getText(), "FLAT");
    EXPECT_EQ(component->getCurveBox().getNumItems(), 3);
    EXPECT_EQ(component->getTypeBox().getNumItems(), 5);
}
} // namespace

namespace
{
class EditorClickTest : public ::testing::Test, public EditorSupport::EditorFixture
{
};

// The user's path through the controls and the refresh together: a click on a tab opens its panel, a
// second click closes it, and the speaker switches the effect's controls off and on.
TEST_F(EditorClickTest, TabClicksOpenPanelsAndSpeakersSwitchEffects)
{
    const auto component = makeComponent();
    auto& tab = component->getDetuneTab();
    auto click = [&tab]
    {
        // Left of the amount's entry box in the middle of the tab, right of the panel switch.
        const juce::Point<float> point(30.0f, 14.0f);
        juce::Component& asComponent = tab;
        asComponent.mouseDown(EditorSupport::mouseEvent(tab, point));
        asComponent.mouseUp(EditorSupport::mouseEvent(tab, point));
    };

    click();
    EXPECT_FLOAT_EQ(value("PANEL_OPEN_ID"), 2.0f);
    component->timerCallback(BrimvaleEditorComponent::kRefreshTimerId);
    EXPECT_TRUE(component->knob(Param::detuneWow).isVisible());
    EXPECT_FALSE(component->knob(Param::mix).isVisible());
    EXPECT_TRUE(component->isPanelShown());

    click();
    EXPECT_FLOAT_EQ(value("PANEL_OPEN_ID"), 0.0f);
    component->timerCallback(BrimvaleEditorComponent::kRefreshTimerId);
    EXPECT_FALSE(component->knob(Param::detuneWow).isVisible());
    EXPECT_TRUE(component->knob(Param::mix).isVisible());
    EXPECT_FALSE(component->isPanelShown());

    component->getDetunePower().setToggleState(false, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ(value("DETUNE_POWER_ID"), 0.0f);
    component->timerCallback(BrimvaleEditorComponent::kRefreshTimerId);
    EXPECT_FALSE(tab.isEnabled());
    EXPECT_FALSE(component->knob(Param::detuneSpeed).isEnabled());

    component->getDetunePower().setToggleState(true, juce::sendNotificationSync);
    component->timerCallback(BrimvaleEditorComponent::kRefreshTimerId);
    EXPECT_TRUE(tab.isEnabled());
    EXPECT_TRUE(component->knob(Param::detuneSpeed).isEnabled());
}
} // namespace
