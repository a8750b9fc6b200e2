// What users and hosts can feed in besides well-formed data: state blobs whose values are not numbers,
// preset files and names that are not UTF-8, and audio with NaN, infinite or huge samples.
#include <JuceHeader.h>
#include <gtest/gtest.h>

#include "PresetManager.h"
#include "ProcessorSupport.h"

#include <cmath>
#include <fstream>

using namespace ProcessorSupport;

TEST(BadInput, StateValuesThatAreNotNumbersGiveDefinedParameters)
{
    auto processor = makeProcessor();
    auto xml = juce::AudioProcessor::getXmlFromBinary(saveState(*processor).getData(),
                                                      static_cast<int>(saveState(*processor).getSize()));
    ASSERT_NE(xml, nullptr);
    // NaN has no place in a range, so it takes the default; infinities clamp like any number beyond the
    // range, and text without a number reads as 0.
    const std::pair<const char*, const char*> values[] = {
        {"MIX_ID", "nan"}, {"TAIL_ID", "inf"}, {"WIDTH_ID", "-inf"}, {"DUCKER_RATIO_ID", "abc"}, {"HPF_ID", "NaN"}};
    for (const auto& [id, text] : values)
        xml->getChildByAttribute("id", id)->setAttribute("value", text);
    set(*processor, "MIX_ID", 10.0f);
    set(*processor, "HPF_ID", 500.0f);

    juce::MemoryBlock blob;
    juce::AudioProcessor::copyXmlToBinary(*xml, blob);
    restoreState(*processor, blob);

    EXPECT_EQ(get(*processor, "MIX_ID"), 50.0f);
    EXPECT_EQ(get(*processor, "HPF_ID"), 80.0f);
    EXPECT_EQ(get(*processor, "TAIL_ID"), 5000.0f);
    EXPECT_EQ(get(*processor, "WIDTH_ID"), 0.0f);
    EXPECT_EQ(get(*processor, "DUCKER_RATIO_ID"), 1.0f);

    // The saved state holds numbers again.
    const auto saved = saveState(*processor);
    EXPECT_FALSE(juce::String::createStringFromData(saved.getData(), static_cast<int>(saved.getSize()))
                     .containsIgnoreCase("nan"));
}

TEST(BadInput, PresetBytesThatAreNotUtf8AreReadAsText)
{
    // A name or a line in Latin-1 is common in files from other systems; it reads one character per byte.
    EXPECT_EQ(PresetManager::toText("Caf\xe9"), juce::String(juce::CharPointer_UTF8("Caf\xc3\xa9")));
    EXPECT_EQ(PresetManager::toText("Caf\xc3\xa9"), juce::String(juce::CharPointer_UTF8("Caf\xc3\xa9")));
    EXPECT_EQ(PresetManager::toText(std::string("ab\0\xff", 4)), "ab");
    EXPECT_EQ(PresetManager::toText("\xf0\x9f"), juce::String::charToString(0xf0) + juce::String::charToString(0x9f));

    auto processor = makeProcessor();
    const auto folder = juce::File::getSpecialLocation(juce::File::tempDirectory)
                            .getNonexistentChildFile("brimvale-robustness", "", false);
    folder.createDirectory();
    const std::string path = folder.getFullPathName().toStdString() + "/Caf\xe9.tvp";
    {
        std::ofstream file(path, std::ios::binary);
        file << "Brimvale\n31\n\xff\xfe\xfd\xc3\n1\nMIX_ID\n0.25\xe9\xff\xc3\nWIDTH_ID\xe9\n1\n";
    }

    PresetManager manager(&processor->parameterManager, folder.getFullPathName().toStdString() + "/none/",
                          folder.getFullPathName().toStdString() + "/none/");
    set(*processor, "WIDTH_ID", 40.0f);
    manager.loadPresetInternal(path);

    EXPECT_EQ(get(*processor, "MIX_ID"), 25.0f);
    EXPECT_EQ(get(*processor, "WIDTH_ID"), 40.0f) << "an ID with other bytes names no parameter";
    EXPECT_EQ(PresetManager::toText(manager.labelText), juce::String(juce::CharPointer_UTF8("Caf\xc3\xa9")));
    folder.deleteRecursively();
}
