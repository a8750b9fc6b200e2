// What users saved with earlier releases must reopen exactly: the committed state blobs and preset files of
// every release restore each parameter, the preset name and the window scale into a fresh instance.
#include <JuceHeader.h>
#include <gtest/gtest.h>

#include "PluginProcessor.h"
#include "PresetManager.h"
#include "SavedFixtures.h"
#include "TemporaryFolder.h"

namespace
{
// Each entry is passed to SavedFixtures::load and runs both parameterised tests below once, so a
// further release needs its fixtures and one more string here.
const juce::StringArray kReleases{"1.0.0"};

// Reads the parameter in its own units, not as 0 to 1. The pointer is null for an unknown ID, so
// callers check that the ID exists first.
float valueOf(Template01AudioProcessor& processor, const juce::String& id)
{
    return processor.getValueTreeState().getRawParameterValue(id)->load();
}

void expectValues(Template01AudioProcessor& processor, const SavedFixtures::Case& savedCase)
{
    // Equal counts make a parameter that the case does not list fail here instead of going
    // unchecked.
    ASSERT_EQ(savedCase.values.size(), size_t(processor.getParameters().size()));
    for (const auto& [id, expected] : savedCase.values)
    {
        // Has to come before valueOf, which dereferences the lookup. A failed ASSERT leaves only
        // this helper, and the calling test carries on.
        ASSERT_NE(processor.getValueTreeState().getParameter(id), nullptr) << id;
        EXPECT_EQ(valueOf(processor, id), expected) << id;
    }
}

juce::MemoryBlock readBytes(const juce::File& file)
{
    juce::MemoryBlock block;
    // EXPECT, because ASSERT cannot be used in a function that returns a value; after a failed
    // read the test goes on with whatever the block holds.
    EXPECT_TRUE(file.loadFileAsData(block)) << file.getFullPathName();
    return block;
}

class SavedStateFixture : public ::testing::TestWithParam<juce::String>
{
protected:
    // GoogleTest builds a new fixture object for each test, so the cases are loaded anew for the
    // release under test.
    std::vector<SavedFixtures::Case> cases = SavedFixtures::load(GetParam());
};

TEST_P(SavedStateFixture, EveryStateBlobRestoresItsValuesPresetNameAndScale)
{
    // Without this, a release with no cases would pass with nothing checked.
    ASSERT_FALSE(cases.empty());
    for (const auto& savedCase : cases)
    {
        SCOPED_TRACE(savedCase.name.toStdString());
        Template01AudioProcessor processor;
        // A name for the restore to replace, so that one which leaves the old name in place does
        // not go unnoticed.
        processor.setPresetName("Before");
        const auto blob = readBytes(savedCase.state);
        processor.setStateInformation(blob.getData(), int(blob.getSize()));

        expectValues(processor, savedCase);
        SavedFixtures::expectPresetNameAndScale(processor, savedCase);
    }
}

TEST_P(SavedStateFixture, EveryPresetFileLoadsItsValuesAndName)
{
    const auto folder = makeUniqueTemporaryFolder("brimvale-saved-presets");
    int presetFiles = 0;
    for (const auto& savedCase : cases)
    {
        // A default-constructed File marks a case that has no preset file.
        if (savedCase.preset == juce::File())
            continue;
        SCOPED_TRACE(savedCase.name.toStdString());
        ++presetFiles;
        Template01AudioProcessor processor;
        PresetManager manager(processor.getValueTreeState(),
                              {folder.getChildFile("system").getFullPathName().toStdString() + "/"},
                              folder.getChildFile("user").getFullPathName().toStdString() + "/");
        EXPECT_TRUE(manager.loadPresetInternal(savedCase.preset.getFullPathName().toStdString()));

        expectValues(processor, savedCase);
        // The label has to match the case's own name, not its presetName.
        EXPECT_EQ(juce::String(manager.getLabel()), savedCase.name);
    }
    // Fails if every case was skipped above.
    EXPECT_GT(presetFiles, 0);
    folder.deleteRecursively();
}

// Test names may hold only letters, digits and underscores, so "1.0.0" becomes "Release_1_0_0".
INSTANTIATE_TEST_SUITE_P(Releases, SavedStateFixture, ::testing::ValuesIn(kReleases.begin(), kReleases.end()),
                         [](const auto& test)
                         { return "Release_" + test.param.replaceCharacter('.', '_').toStdString(); });

// The current format, byte for byte: the release whose fixtures are named here must write exactly them. A change
// of format names its own, newly written fixtures here instead and keeps the older ones loading above.
TEST(SavedStateFormat, ThisReleaseWritesTheCommittedBytes)
{
    const auto folder = makeUniqueTemporaryFolder("brimvale-saved-format");
    for (const auto& savedCase : SavedFixtures::load("1.0.0"))
    {
        SCOPED_TRACE(savedCase.name.toStdString());
        Template01AudioProcessor processor;
        for (const auto& [id, value] : savedCase.values)
        {
            auto* parameter = processor.getValueTreeState().getParameter(id);
            // The host-side setter takes 0 to 1, so the saved value is converted first and has to
            // survive the trip back exactly for the bytes to match.
            parameter->setValueNotifyingHost(parameter->convertTo0to1(value));
        }
        processor.setPresetName(savedCase.presetName);
        // State properties are saved with the state, so setting a scale for a case without one
        // would add bytes to the blob.
        if (savedCase.scale)
            processor.setStateProperty("scale_fac_id", *savedCase.scale);

        juce::MemoryBlock blob;
        processor.getStateInformation(blob);
        EXPECT_TRUE(blob == readBytes(savedCase.state)) << "state blob differs";

        // The state blob has been compared by now; only the preset half is skipped.
        if (savedCase.preset == juce::File())
            continue;
        PresetManager manager(processor.getValueTreeState(),
                              {folder.getChildFile("system").getFullPathName().toStdString() + "/"},
                              folder.getChildFile("user").getFullPathName().toStdString() + "/");
        const auto written = folder.getChildFile("written.tvp");
        // Every case writes to the same file name, so a failed save must stop here or the previous
        // case's file could be compared instead.
        ASSERT_TRUE(manager.savePresetInternal(written.getFullPathName().toStdString()));
        EXPECT_TRUE(readBytes(written) == readBytes(savedCase.preset)) << "preset file differs";
    }
    folder.deleteRecursively();
}
} // namespace
