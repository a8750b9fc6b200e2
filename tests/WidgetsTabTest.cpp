// Effect tabs with their panel switches, power and text switches and selectors: what they draw (rendered
// headless) and what clicks, drags and typed values do to their parameters.
#include "Components/TavrelComboBoxControl2.h"
#include "Components/TavrelSlider2.h"
#include "Components/TavrelToggleButton.h"
#include "Components/TavrelToggleButtonControl.h"
#include "RenderSupport.h"
#include "WidgetTestSupport.h"

#include <gtest/gtest.h>

using namespace WidgetTestSupport;

namespace
{
const juce::Colour kBar(0xFF4D8FD8);
const juce::Colour kRed(0xFFFF0000);
const juce::Colour kGreen(0xFF00FF00);

// A plain square of one colour, so the pixel in the middle of a switch tells which icon was drawn.
// The caller owns the result and hands it on to the switch.
std::unique_ptr<juce::Drawable> solidIcon(juce::Colour colour)
{
    auto rectangle = std::make_unique<juce::DrawableRectangle>();
    rectangle->setRectangle(juce::Parallelogram<float>(juce::Rectangle<float>(0.0f, 0.0f, 10.0f, 10.0f)));
    rectangle->setFill(colour);
    return rectangle;
}

// The default leaves room for little more than rounding, as most samples here are taken inside
// flat areas. Smoothed shapes pass a wider tolerance.
bool near(juce::Colour actual, juce::Colour expected, int tolerance = 3)
{
    return RenderSupport::colourDistance(actual, expected) <= tolerance;
}

class TabTest : public ::testing::Test, public ParameterFixture
{
protected:
    // Ties a tab to its amount parameter and to PANEL_OPEN_ID, which holds the number of the open
    // panel, or 0 for none. Tabs sharing that parameter therefore close each other's panel. The
    // caption is left empty so that it does not cover sampled pixels.
    std::unique_ptr<TavrelSlider2> makeTab(const juce::String& id, int panel)
    {
        auto tab = std::make_unique<TavrelSlider2>(state(), id, "PANEL_OPEN_ID", panel);
        tab->setTextValueSuffix("%");
        tab->lookAndFeel.barColour = kBar;
        tab->lookAndFeel.caption = {};
        tab->setValueFont(juce::Font(14.0f));
        tab->setBounds(0, 0, 139, 28);
        return tab;
    }
};
} // namespace

TEST_F(TabTest, BarFillsTheAmountAndHighlightMarksHoverOrOpenPanel)
{
    set("SHIMMER_ID", 50.0f);
    auto tab = makeTab("SHIMMER_ID", 1);

    auto image = RenderSupport::renderAndSave(*tab, "tab_half");
    // The top, an upper and the bottom row are sampled, to show that the bar takes the full height
    // and leaves the rest of the tab transparent.
    for (int y : {0, 2, 27})
    {
        EXPECT_TRUE(near(image.getPixelAt(0, y), kBar));
        EXPECT_TRUE(near(image.getPixelAt(68, y), kBar)); // int(0.5 x 139) = 69 columns
        EXPECT_EQ(image.getPixelAt(69, y).getAlpha(), 0);
        EXPECT_EQ(image.getPixelAt(138, y).getAlpha(), 0);
    }

    tab->setPanelOpen(true);
    EXPECT_TRUE(tab->panelButton.isVisible());
    image = RenderSupport::renderAndSave(*tab, "tab_open");
    // The highlight is blended over what lies below it: x = 30 is above the bar and x = 100 beyond
    // its end at 69, so the two give different colours.
    EXPECT_TRUE(near(image.getPixelAt(30, 2), juce::Colour(0xFFB97BB3)));
    EXPECT_TRUE(near(image.getPixelAt(100, 2), juce::Colour(0xFF6E3067)));
    // An open panel is also marked by a line two pixels high along the bottom, rows 26 and 27,
    // over the full width and not just the filled part.
    for (int x : {0, 100, 138})
    {
        EXPECT_TRUE(near(image.getPixelAt(x, 26), juce::Colour(0xFFF8BAF5)));
        EXPECT_TRUE(near(image.getPixelAt(x, 27), juce::Colour(0xFFF8BAF5)));
        EXPECT_FALSE(near(image.getPixelAt(x, 25), juce::Colour(0xFFF8BAF5)));
    }

    tab->setPanelOpen(false);
    EXPECT_FALSE(tab->panelButton.isVisible());
    tab->setEnabled(false);
    image = RenderSupport::renderAndSave(*tab, "tab_disabled");
    // 0xA6 is 166 of 255, so a disabled tab is drawn at about 65 % opacity, not at half like the
    // switches.
    EXPECT_NEAR(image.getPixelAt(30, 2).getAlpha(), 0xA6, 2);
}

TEST_F(TabTest, HoverBetweenTheEdgesShowsTheNumberAndThePanelSwitch)
{
    set("SHIMMER_ID", 50.0f);
    auto tab = makeTab("SHIMMER_ID", 1);
    tab->lookAndFeel.caption = "SHIMMER";
    tab->lookAndFeel.captionFont = juce::Font(14.0f);
    const auto idle = RenderSupport::render(*tab);

    tab->mouseMove(mouseEvent(*tab, {130.0f, 14.0f})); // over the power switch's end: not the tab
    EXPECT_FALSE(tab->lookAndFeel.hovered);
    tab->mouseMove(mouseEvent(*tab, {8.0f, 14.0f})); // over the panel switch's end
    EXPECT_FALSE(tab->lookAndFeel.hovered);

    tab->mouseMove(mouseEvent(*tab, {60.0f, 14.0f}));
    EXPECT_TRUE(tab->lookAndFeel.hovered);
    EXPECT_TRUE(tab->panelButton.isVisible());
    const auto hovered = RenderSupport::renderAndSave(*tab, "tab_hovered");
    EXPECT_TRUE(near(hovered.getPixelAt(100, 2), juce::Colour(0xFF6E3067)));
    // The caption gave way to "50%": the text pixels differ.
    int differing = 0;
    for (int y = 4; y < 24; ++y)
        for (int x = 20; x < 120; ++x)
            differing += hovered.getPixelAt(x, y) != idle.getPixelAt(x, y) ? 1 : 0;
    EXPECT_GT(differing, 100);

    // Leaving onto the panel switch keeps it; leaving elsewhere hides it.
    tab->mouseExit(mouseEvent(*tab, {9.0f, 14.0f}));
    EXPECT_FALSE(tab->lookAndFeel.hovered);
    EXPECT_TRUE(tab->panelButton.isVisible());
    tab->mouseMove(mouseEvent(*tab, {60.0f, 14.0f}));
    // y = 40 is below the 28 pixel high tab, so the mouse has really left. The move before it
    // restores the hovered state that the first exit ended.
    tab->mouseExit(mouseEvent(*tab, {60.0f, 40.0f}));
    EXPECT_FALSE(tab->panelButton.isVisible());
}

TEST_F(TabTest, ClickTogglesThePanelAndDragSetsTheAmount)
{
    auto shimmer = makeTab("SHIMMER_ID", 1);
    auto ducker = makeTab("DUCKER_ID", 3);

    // Left of the entry box in the middle of the tab.
    click(*shimmer, {30.0f, 14.0f});
    EXPECT_EQ(get("PANEL_OPEN_ID"), 1.0f);
    click(*ducker, {30.0f, 14.0f});
    EXPECT_EQ(get("PANEL_OPEN_ID"), 3.0f);
    click(*ducker, {100.0f, 14.0f});
    EXPECT_EQ(get("PANEL_OPEN_ID"), 0.0f);
    // The clicks must leave both amounts at 0, as a press without movement is not a drag.
    EXPECT_EQ(get("SHIMMER_ID"), 0.0f);
    EXPECT_EQ(get("DUCKER_ID"), 0.0f);

    // 86 pixels right move the amount over the whole range and do not count as a click.
    drag(*shimmer, {20.0f, 14.0f}, {86.0f, 0.0f});
    EXPECT_EQ(get("SHIMMER_ID"), 100.0f);
    EXPECT_EQ(get("PANEL_OPEN_ID"), 0.0f);
    // Both directions use the same scale of 86 pixels for the range, so 43 down takes half of it
    // away: 100 - 50 = 50.
    drag(*shimmer, {60.0f, 14.0f}, {0.0f, 43.0f}); // down lowers it
    EXPECT_EQ(get("SHIMMER_ID"), 50.0f);
    EXPECT_EQ(get("PANEL_OPEN_ID"), 0.0f);
}

TEST_F(TabTest, DoubleClickTypesIntoTheMiddleOrResetsTheAmount)
{
    set("DETUNE_ID", 40.0f);
    auto tab = makeTab("DETUNE_ID", 2);
    // The entry box is as high as the 14 point font and centred in the 28 pixel tab, at y = 7. It
    // spans x 56 to 80, so the clicks at 68 land in it and those at 30 do not.
    EXPECT_EQ(tab->valueEditor.getBounds(), juce::Rectangle<int>(56, 7, 25, 14));

    doubleClick(*tab, {68.0f, 14.0f});
    ASSERT_TRUE(tab->valueEditor.isVisible());
    EXPECT_EQ(tab->valueEditor.getText(), "40");
    EXPECT_FALSE(tab->lookAndFeel.showValue);
    EXPECT_EQ(get("PANEL_OPEN_ID"), 0.0f); // clicks inside the entry box never toggle the panel
    tab->valueEditor.setText("75", false);
    pressReturn(tab->valueEditor);
    EXPECT_EQ(get("DETUNE_ID"), 75.0f);
    EXPECT_TRUE(tab->lookAndFeel.showValue);

    // Elsewhere the two clicks toggle the panel open and closed again, and the double-click resets.
    doubleClick(*tab, {30.0f, 14.0f});
    EXPECT_EQ(get("DETUNE_ID"), 0.0f);
    EXPECT_EQ(get("PANEL_OPEN_ID"), 0.0f);
}

TEST_F(TabTest, PanelSwitchTogglesItsPanelAndDrawsItsIcons)
{
    auto tab = makeTab("DETUNE_ID", 2);
    auto& button = tab->panelButton;
    EXPECT_EQ(button.getBounds(), juce::Rectangle<int>(0, 5, 18, 18));

    // Without icons it draws nothing but still works.
    EXPECT_EQ(RenderSupport::countOpaquePixels(RenderSupport::render(button), {0, 0, 18, 18}), 0);
    // The click handling does not depend on the icons: the first click writes this tab's number,
    // 2, and the second writes 0.
    click(button, {9.0f, 9.0f});
    EXPECT_EQ(get("PANEL_OPEN_ID"), 2.0f);
    click(button, {9.0f, 9.0f});
    EXPECT_EQ(get("PANEL_OPEN_ID"), 0.0f);

    button.openIcon = solidIcon(kRed);
    button.closedIcon = solidIcon(kGreen);
    EXPECT_TRUE(near(RenderSupport::render(button).getPixelAt(9, 9), kGreen));
    set("PANEL_OPEN_ID", 2.0f);
    // The switch compares the parameter with its own number. 2 shows the open icon, while 3 means
    // another panel is open and brings back the closed one.
    EXPECT_TRUE(near(RenderSupport::renderAndSave(button, "panel_switch_open").getPixelAt(9, 9), kRed));
    set("PANEL_OPEN_ID", 3.0f);
    EXPECT_TRUE(near(RenderSupport::render(button).getPixelAt(9, 9), kGreen));

    button.setEnabled(false);
    EXPECT_NEAR(RenderSupport::render(button).getPixelAt(9, 9).getAlpha(), 128, 2);
}

TEST_F(TabTest, PowerSwitchShowsItsIconAndFollowsItsParameter)
{
    TavrelToggleButtonControl power(state(), "SHIMMER_POWER_ID");
    power.setBounds(0, 0, 18, 18);
    EXPECT_EQ(RenderSupport::countOpaquePixels(RenderSupport::render(power), {0, 0, 18, 18}), 0); // no icons yet
    power.setIcons(solidIcon(kRed), solidIcon(kGreen));

    EXPECT_TRUE(power.getToggleState()); // default on
    EXPECT_TRUE(near(RenderSupport::renderAndSave(power, "power_on").getPixelAt(9, 9), kRed));
    set("SHIMMER_POWER_ID", 0.0f);
    EXPECT_FALSE(power.getToggleState());
    EXPECT_TRUE(near(RenderSupport::renderAndSave(power, "power_off").getPixelAt(9, 9), kGreen));

    // triggerClick() posts its click to the message queue, so the parameter does not change until
    // the messages are pumped.
    power.triggerClick();
    pumpMessages();
    EXPECT_EQ(get("SHIMMER_POWER_ID"), 1.0f);

    power.setEnabled(false);
    EXPECT_NEAR(RenderSupport::render(power).getPixelAt(9, 9).getAlpha(), 128, 2);
}

TEST_F(TabTest, TextSwitchDotUsesOnAndOffColoursWhateverItsEnabledState)
{
    TavrelToggleButton split(state(), "SPLIT_ID");
    split.setBounds(0, 0, 40, 20);
    split.lookAndFeel.onColour = kRed;
    split.lookAndFeel.offColour = kGreen;
    split.lookAndFeel.textColour = juce::Colours::white;

    // The dot is centred half a height from the right edge: (30, 10.5) in a 40 x 20 switch.
    EXPECT_TRUE(near(RenderSupport::renderAndSave(split, "split_on").getPixelAt(30, 10), kRed));
    split.setEnabled(false);
    // Unlike the icon switches, this one keeps its dot colour when disabled, so the sample must
    // still match the on colour.
    EXPECT_TRUE(near(RenderSupport::render(split).getPixelAt(30, 10), kRed));
    set("SPLIT_ID", 0.0f);
    EXPECT_TRUE(near(RenderSupport::renderAndSave(split, "split_off").getPixelAt(30, 10), kGreen));
    // Six pixels right of the dot's centre nothing is drawn, so the dot is smaller than that and
    // has no background behind it.
    EXPECT_EQ(RenderSupport::render(split).getPixelAt(36, 10).getAlpha(), 0);

    split.setEnabled(true);
    // The synchronous notification passes the new state to the parameter within the call, so no
    // messages need pumping before the check.
    split.setToggleState(true, juce::sendNotificationSync);
    EXPECT_EQ(get("SPLIT_ID"), 1.0f);
}

TEST_F(TabTest, SelectorFollowsItsParameterAndItsArrowFollowsTheText)
{
    set("CURVE_ID", 1.0f);
    TavrelComboBoxControl2 curve(state(), "CURVE_ID");
    curve.lookAndFeel.font = juce::Font(13.0f);
    curve.addItem("NATURAL", 1);
    curve.addItem("TRIANGLE", 2);
    curve.addItem("SQUARE", 3);
    // Item ids start at 1 and the parameter at 0, hence the + 1: a value of 1 selects id 2,
    // "TRIANGLE". The items were added after construction, so the selection is made here, and its
    // late notification must leave the parameter at 1.
    curve.setSelectedId(juce::roundToInt(get("CURVE_ID")) + 1, juce::sendNotificationAsync);
    pumpMessages();
    curve.setBounds(0, 0, 85, 20);
    EXPECT_EQ(curve.getText(), "TRIANGLE");
    EXPECT_EQ(get("CURVE_ID"), 1.0f);

    set("CURVE_ID", 2.0f);
    EXPECT_EQ(curve.getText(), "SQUARE");
    curve.setSelectedId(1, juce::sendNotificationSync);
    EXPECT_EQ(get("CURVE_ID"), 0.0f);

    // The arrow sits just right of the selected text, wherever that ends.
    const juce::Colour arrow(TavrelComboBoxControl2::TavrelLookAndFeel::kArrowColour);
    // The three texts differ in width, so an arrow at a fixed place could not pass for all of
    // them. It must show 14 pixels past the text and be gone at 22.
    for (int id : {1, 2, 3})
    {
        curve.setSelectedId(id, juce::sendNotificationSync);
        const float textWidth = juce::Font(13.0f).getStringWidthFloat(curve.getText());
        const auto image = RenderSupport::renderAndSave(curve, "selector_" + juce::String(id));
        EXPECT_TRUE(near(image.getPixelAt(juce::roundToInt(textWidth + 14.0f), 11), arrow, 40)) << id;
        EXPECT_EQ(image.getPixelAt(juce::roundToInt(textWidth + 22.0f), 11).getAlpha(), 0) << id;
    }

    // Pop-up items: light grey behind the highlighted one, white outline around the list.
    juce::Image menu(juce::Image::ARGB, 60, 40, true, juce::SoftwareImageType());
    {
        // The braces end the Graphics object before the pixels are read.
        juce::Graphics g(menu);
        curve.lookAndFeel.drawPopupMenuBackground(g, 60, 40);
        // The item is active and highlighted, has no text to cover the samples and fills y 20 to
        // 37. Of the three pixels, (0, 5) is on the outline, (30, 5) on the plain background and
        // (30, 30) inside the item.
        curve.lookAndFeel.drawPopupMenuItem(g, {1, 20, 58, 18}, false, true, true, false, false, "", "", nullptr,
                                            nullptr);
    }
    EXPECT_EQ(menu.getPixelAt(0, 5), juce::Colours::white);
    EXPECT_EQ(menu.getPixelAt(30, 5), juce::Colours::whitesmoke);
    EXPECT_EQ(menu.getPixelAt(30, 30), juce::Colours::lightgrey);
}
