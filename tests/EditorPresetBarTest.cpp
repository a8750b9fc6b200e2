// The preset bar: stepping through the preset list with wrap-around, the arrows on an empty list or from a
// preset outside it, the name kept equal in the label and in the processor, and the hover colours.
#include "EditorSupport.h"
#include "FactoryPresets.h"
#include "RenderSupport.h"

#include <gtest/gtest.h>

namespace
{
using EditorSupport::press;

// A processor whose system folder holds three presets, A, B and C, that differ in their mix.
class PresetBarTest : public ::testing::Test, public EditorSupport::EditorFixture
{
protected:
    void writePreset(const std::string& folder, const std::string& name, float mix)
    {
        PresetManager writer(processor.getValueTreeState(), {systemFolder}, userFolder);
        set("MIX_ID", mix);
        juce::File(folder).createDirectory();
        ASSERT_TRUE(writer.savePresetInternal(folder + name + ".tvp"));
    }

    void writeThreePresets()
    {
        writePreset(systemFolder, "A", 10.0f);
        writePreset(systemFolder, "B", 20.0f);
        writePreset(systemFolder, "C", 30.0f);
        // The editor opens on the processor's state, which the writes above changed.
        set("MIX_ID", 50.0f);
    }

    void expectShown(BrimvaleEditorComponent& component, const juce::String& name)
    {
        EXPECT_EQ(component.getPresetLabel().text, name);
        EXPECT_EQ(processor.getPresetName(), name);
    }
};

TEST_F(PresetBarTest, ArrowsStepThroughThePresetsAndWrapAroundBothWays)
{
    writeThreePresets();
    processor.setPresetName("Default");
    const auto component = makeComponent();
    ASSERT_EQ(static_cast<int>(component->getPresetManager().getPresetList().size()), 3);
    expectShown(*component, "Default");

    struct Step
    {
        TavrelPresetButton& button;
        const char* name;
        float mix;
    };
    auto& next = component->getPresetNextButton();
    auto& previous = component->getPresetPrevButton();
    const Step steps[] = {
        {next, "A", 10.0f}, // a fresh editor starts at the top of the list
        {next, "B", 20.0f},     {next, "C", 30.0f},     {next, "A", 10.0f}, // wraps from the end to the start
        {previous, "C", 30.0f},                                             // and from the start to the end
        {previous, "B", 20.0f}, {previous, "A", 10.0f},
    };
    for (const auto& step : steps)
    {
        SCOPED_TRACE(step.name);
        press(step.button);
        expectShown(*component, step.name);
        EXPECT_FLOAT_EQ(value("MIX_ID"), step.mix);
    }
}

TEST_F(PresetBarTest, PreviousInAFreshEditorLoadsTheLastPreset)
{
    writeThreePresets();
    const auto component = makeComponent();
    press(component->getPresetPrevButton());
    expectShown(*component, "C");
    EXPECT_FLOAT_EQ(value("MIX_ID"), 30.0f);
}

TEST_F(PresetBarTest, PresetsInSubfoldersAndTheUserFolderJoinTheList)
{
    writePreset(systemFolder + "Halls/", "B", 20.0f);
    writePreset(userFolder, "A", 10.0f);
    const auto component = makeComponent();
    ASSERT_EQ(static_cast<int>(component->getPresetManager().getPresetList().size()), 2);

    // The list is sorted by full path, so the system folder's preset comes first.
    press(component->getPresetNextButton());
    expectShown(*component, "B");
    press(component->getPresetNextButton());
    expectShown(*component, "A");
    press(component->getPresetNextButton());
    expectShown(*component, "B");
}

TEST_F(PresetBarTest, ArrowsOnAnEmptyListOnlyShowTheCurrentName)
{
    juce::File(systemFolder).deleteRecursively();
    processor.setPresetName("My Sound");
    set("MIX_ID", 42.0f);
    const auto component = makeComponent();
    ASSERT_EQ(static_cast<int>(component->getPresetManager().getPresetList().size()), 0);

    for (auto* button : {&component->getPresetNextButton(), &component->getPresetPrevButton()})
    {
        press(*button);
        expectShown(*component, "My Sound");
        EXPECT_FLOAT_EQ(value("MIX_ID"), 42.0f);
        EXPECT_TRUE(component->getPresetManager().getCurrentPresetPath().empty());
    }
}

TEST_F(PresetBarTest, ArrowsFromAPresetOutsideTheListLoadNothing)
{
    writeThreePresets();
    const std::string elsewhere = root.getChildFile("elsewhere").getFullPathName().toStdString() + "/";
    writePreset(elsewhere, "Other", 77.0f);

    const auto component = makeComponent();
    ASSERT_TRUE(component->getPresetManager().loadPreset(elsewhere + "Other.tvp"));

    for (auto* button : {&component->getPresetNextButton(), &component->getPresetPrevButton()})
    {
        press(*button);
        expectShown(*component, "Other");
        EXPECT_FLOAT_EQ(value("MIX_ID"), 77.0f);
        EXPECT_EQ(component->getPresetManager().getCurrentPresetPath(), elsewhere + "Other.tvp");
    }
}

TEST_F(PresetBarTest, NameOfAPresetLoadedByTheDialogReachesTheLabelAndTheProcessor)
{
    writeThreePresets();
    processor.setPresetName("Default");
    const auto component = makeComponent();

    // What the load dialog's job does once the user has chosen a file.
    ASSERT_TRUE(component->getPresetManager().loadPreset(systemFolder + "B.tvp"));

    component->timerCallback(BrimvaleEditorComponent::kRefreshTimerId);
    EXPECT_EQ(component->getPresetLabel().text, "B");
    // The processor takes the name with the refresh, so a state saved afterwards remembers it.
    RenderSupport::render(*component);
    EXPECT_EQ(processor.getPresetName(), "B");

    // Timers other than the refresh do nothing.
    component->getPresetManager().resetToName("Elsewhere");
    component->timerCallback(1);
    EXPECT_EQ(component->getPresetLabel().text, "B");
}

TEST_F(PresetBarTest, StateRestoredWhileOpenBringsItsPresetName)
{
    writeThreePresets();
    const auto component = makeComponent();
    press(component->getPresetNextButton());
    press(component->getPresetNextButton());
    expectShown(*component, "B");

    Template01AudioProcessor other;
    other.setPresetName("Restored Room");
    juce::MemoryBlock saved;
    other.getStateInformation(saved);
    processor.setStateInformation(saved.getData(), static_cast<int>(saved.getSize()));

    RenderSupport::render(*component);
    component->timerCallback(BrimvaleEditorComponent::kRefreshTimerId);
    expectShown(*component, "Restored Room");

    // Stepping starts again from the ends of the list, as in an editor opened on the restored state.
    press(component->getPresetNextButton());
    expectShown(*component, "A");
}

// Counts the program changes the processor reports to its host.
struct ProgramChanges : juce::AudioProcessorListener
{
    void audioProcessorParameterChanged(juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails& details) override
    {
        count += details.programChanged ? 1 : 0;
    }
    int count = 0;
};

TEST_F(PresetBarTest, AFactoryPresetTheBarLoadsIsTheHostsProgramAndAProgramTheHostChoosesIsShown)
{
    writePreset(userFolder, "Mine", 10.0f);
    const auto component =
        std::make_unique<BrimvaleEditorComponent>(processor, std::vector<std::string>{systemFolder}, userFolder,
                                                  FactoryPresets::files(processor.getParameters()));
    const int last = processor.getNumPrograms() - 1;
    ASSERT_EQ(static_cast<int>(component->getPresetManager().getPresetList().size()), processor.getNumPrograms() + 1);
    ProgramChanges reported;
    processor.addListener(&reported);

    // The user's presets come first, then the factory presets in the programs' order.
    const struct
    {
        TavrelPresetButton& button;
        juce::String name;
        int program;
        int reports;
    } steps[] = {
        {component->getPresetPrevButton(), processor.getProgramName(last), last, 1},
        {component->getPresetPrevButton(), processor.getProgramName(last - 1), last - 1, 2},
        {component->getPresetNextButton(), processor.getProgramName(last), last, 3},
        {component->getPresetNextButton(), "Mine", last, 3}, // a preset of the user's own leaves the program as it is
        {component->getPresetNextButton(), processor.getProgramName(0), 0, 4},
    };
    for (const auto& step : steps)
    {
        SCOPED_TRACE(step.name.toStdString());
        press(step.button);
        expectShown(*component, step.name);
        EXPECT_EQ(processor.getCurrentProgram(), step.program);
        EXPECT_EQ(reported.count, step.reports);
    }

    // A program the host chooses while the editor is open: its values, and its name in the bar on the next tick.
    processor.setCurrentProgram(5);
    component->timerCallback(BrimvaleEditorComponent::kRefreshTimerId);
    expectShown(*component, processor.getProgramName(5));
    EXPECT_EQ(processor.getCurrentProgram(), 5);
    processor.removeListener(&reported);
}

TEST_F(PresetBarTest, ButtonsTurnBlueWhileHovered)
{
    const auto component = makeComponent();
    const juce::Colour normal(0xFFE3E3E3);
    const juce::Colour hovered(0xFF2B8FFF);

    for (auto* button : {&component->getPresetPrevButton(), &component->getPresetNextButton(),
                         &component->getPresetLoadButton(), &component->getPresetSaveButton()})
    {
        SCOPED_TRACE(button->kind);
        const auto area = button->getLocalBounds();
        auto image = RenderSupport::render(*button);
        EXPECT_GT(RenderSupport::countPixels(image, area, normal), 10);
        EXPECT_EQ(RenderSupport::countPixels(image, area, hovered), 0);

        button->mouseEnter(EditorSupport::mouseEvent(*button, {7.0f, 7.0f}));
        image = RenderSupport::renderAndSave(*button, "preset-button-hovered-" + juce::String(button->kind));
        EXPECT_EQ(RenderSupport::countPixels(image, area, normal), 0);
        EXPECT_GT(RenderSupport::countPixels(image, area, hovered), 10);

        button->mouseExit(EditorSupport::mouseEvent(*button, {20.0f, 20.0f}));
        image = RenderSupport::render(*button);
        EXPECT_EQ(RenderSupport::countPixels(image, area, hovered), 0);
    }
}

TEST_F(PresetBarTest, LongNamesStayInsideTheLabel)
{
    processor.setPresetName("An extraordinarily long preset name that cannot fit into the bar at all");
    const auto component = makeComponent();
    auto& label = component->getPresetLabel();
    const auto image = RenderSupport::renderAndSave(label, "preset-label-long");
    const juce::Colour text(0xFFE3E3E3);

    // Text reaches both ends of the label but leaves its last pixels free: shortened, not clipped mid-letter.
    EXPECT_GT(RenderSupport::countPixels(image, {0, 0, 40, 27}, text, 60), 0);
    EXPECT_GT(RenderSupport::countPixels(image, {272, 0, 40, 27}, text, 60), 0);
    EXPECT_EQ(RenderSupport::countOpaquePixels(image, {310, 0, 2, 27}), 0);
}
} // namespace
