// What an LV2 host stored with earlier releases reopens exactly: each committed host state, restored into the
// built LV2 through JUCE's LV2 hosting, gives every parameter, and the preset name and window scale its saved
// blob carries, back.
#include <JuceHeader.h>
#include <gtest/gtest.h>

#include "HostedLv2.h"
#include "PluginProcessor.h"
#include "SavedFixtures.h"

namespace
{
// The plug-in's own blob inside the host's document (a base64 string property).
juce::MemoryBlock blobInside(const juce::String& document)
{
    const auto marker = juce::String(JucePlugin_LV2URI) + ":StateString> \"";
    juce::MemoryBlock blob;
    if (document.contains(marker))
        blob.fromBase64Encoding(
            document.fromFirstOccurrenceOf(marker, false, false).upToFirstOccurrenceOf("\"", false, false));
    return blob;
}

TEST(HostLV2, StatesStoredWithReleaseOneRestoreEveryValueNameAndScale)
{
    const auto cases = SavedFixtures::load("1.0.0");
    ASSERT_FALSE(cases.empty());
    Template01AudioProcessor reference;
    for (const auto& savedCase : cases)
    {
        SCOPED_TRACE(savedCase.name.toStdString());
        auto plugin = HostedLv2::load(juce::File(BRIMVALE_LV2_BUNDLE));
        ASSERT_NE(plugin, nullptr);
        plugin->prepareToPlay(48000.0, 512);
        const auto document = savedCase.lv2.loadFileAsString();
        ASSERT_TRUE(document.isNotEmpty());
        plugin->setStateInformation(document.toRawUTF8(), int(document.getNumBytesAsUTF8()));
        HostedLv2::processOneBlock(*plugin);

        for (const auto& [id, expected] : savedCase.values)
        {
            auto* ours = reference.getValueTreeState().getParameter(id);
            ASSERT_NE(ours, nullptr) << id;
            juce::AudioProcessorParameter* hosted = nullptr;
            for (auto* p : plugin->getParameters())
                if (p->getName(100) == ours->getName(100))
                    hosted = p;
            ASSERT_NE(hosted, nullptr) << id;
            // An LV2 host sees each parameter's range without its skew: its 0 to 1 is linear in the value.
            const auto& range = ours->getNormalisableRange();
            EXPECT_NEAR(hosted->getValue(), (expected - range.start) / (range.end - range.start), 1e-6f) << id;
        }

        // The name and the scale are not parameters: they come back inside the blob the plug-in stores again.
        juce::MemoryBlock stored;
        plugin->getStateInformation(stored);
        const auto blob = blobInside(stored.toString());
        ASSERT_GT(blob.getSize(), 8u);
        Template01AudioProcessor reopened;
        reopened.setStateInformation(blob.getData(), int(blob.getSize()));
        SavedFixtures::expectPresetNameAndScale(reopened, savedCase);
    }
}
} // namespace
