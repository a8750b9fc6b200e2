// The state blob the host keeps in its project: layout, round trip, and what happens to blobs that don't fit.
#include <JuceHeader.h>
#include <gtest/gtest.h>

#include "ProcessorSupport.h"

#include <vector>

using namespace ProcessorSupport;

namespace
{
// A value other than the default for every parameter of the table, inside its range and on its step: the
// first of a few points along the range that differs from the default.
struct Setting
{
    const char* id;
    float value;
};

std::vector<Setting> nonDefaults()
{
    // A row whose four candidate points all snap to its default adds no setting. The round-trip
    // test compares the number of settings with kNumParameters, so such a row would fail there and
    // not go untested.
    std::vector<Setting> settings;
    for (const auto& row : ParameterTable::all())
    {
        const auto range = row.normalisableRange();
        // Inner points come before the range ends. On a 0 to 1 switch with step 1, 0.37 snaps to 0
        // and 0.71 to 1, so a switch that defaults to 0 gets its value from the second point.
        for (float proportion : {0.37f, 0.71f, 0.0f, 1.0f})
        {
            // Snapping has to come before the comparison: an unsnapped value could differ from the
            // default here and still land on it once the parameter takes it.
            const float value = range.snapToLegalValue(range.convertFrom0to1(proportion));
            if (value != row.defaultValue)
            {
                settings.push_back({row.id, value});
                break;
            }
        }
    }
    return settings;
}

// Takes well-formed XML only, since the parsed document is dereferenced. Malformed text goes
// through blobFromText(), which does no parsing.
juce::MemoryBlock blobFromXml(const juce::String& xmlText)
{
    const auto xml = juce::parseXML(xmlText);
    jassert(xml != nullptr);
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary(*xml, block);
    return block;
}

// The library's binary wrapper around arbitrary text: magic, length, text, zero byte.
juce::MemoryBlock blobFromText(const juce::String& text)
{
    juce::MemoryOutputStream out;
    // writeInt() stores the low byte first, so this number appears in the block as the characters
    // "VC2!".
    out.writeInt(0x21324356);
    // The length counts UTF-8 bytes without the closing zero. The whole block is therefore 9 bytes
    // longer than this field says: 4 for the magic, 4 for the length, 1 for the zero.
    out.writeInt(static_cast<int>(text.getNumBytesAsUTF8()));
    out << text;
    out.writeByte(0);
    return out.getMemoryBlock();
}

// Puts the number together byte by byte, so neither the machine's byte order nor the alignment of
// the offset matters. Four bytes must exist from the offset on.
uint32_t readLittleEndian32(const juce::MemoryBlock& block, size_t offset)
{
    const auto* bytes = static_cast<const uint8_t*>(block.getData()) + offset;
    return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
}
} // namespace

TEST(PluginState, RoundTripInAFreshInstanceRestoresEveryParameterNameAndScale)
{
    auto original = makeProcessor();
    const auto settings = nonDefaults();
    for (const auto& setting : settings)
        set(*original, setting.id, setting.value);
    // The name holds <, >, & and quotes, which have to be escaped in an XML attribute and come
    // back unchanged.
    original->setPresetName("Cathedral <large> & \"wet\"");
    original->getValueTreeState().state.setProperty("scale_fac_id", 1.75, nullptr);

    const auto blob = saveState(*original);
    auto restored = makeProcessor();
    restoreState(*restored, blob);

    // Without this count the loop below would pass even if some parameters had never been moved
    // off their defaults.
    ASSERT_EQ(static_cast<int>(settings.size()), Template01AudioProcessor::kNumParameters);
    for (const auto& setting : settings)
        EXPECT_FLOAT_EQ(get(*restored, setting.id), get(*original, setting.id)) << setting.id;
    EXPECT_EQ(restored->getPresetName(), "Cathedral <large> & \"wet\"");
    EXPECT_DOUBLE_EQ(static_cast<double>(restored->getValueTreeState().state["scale_fac_id"]), 1.75);
    EXPECT_FALSE(restored->getValueTreeState().state.hasProperty("PRESET_NAME"))
        << "the preset name travels in the blob, not in the tree";

    // Saving the restored instance gives the same bytes: nothing was lost or reordered on the way.
    EXPECT_EQ(saveState(*restored), blob);
}

TEST(PluginState, ASaveRightAfterAChangeStoresTheNewValue)
{
    // No message-loop tick between the change and the save: the tree's own timer has not run.
    auto original = makeProcessor();
    set(*original, "TAIL_ID", 1234.0f);
    set(*original, "MIX_ID", 7.0f);
    // Both values differ from the defaults (2500 and 50), so a save that missed the changes would
    // show in the fresh instance below.
    const auto blob = saveState(*original);

    auto restored = makeProcessor();
    restoreState(*restored, blob);
    EXPECT_FLOAT_EQ(get(*restored, "TAIL_ID"), 1234.0f);
    EXPECT_FLOAT_EQ(get(*restored, "MIX_ID"), 7.0f);
}

TEST(PluginState, BlobLayout)
{
    auto processor = makeProcessor();
    processor->getValueTreeState().state.setProperty("scale_fac_id", 2.0, nullptr);
    processor->setPresetName("Room");
    const auto blob = saveState(*processor);

    // An assertion that ends the test, because the sizes are unsigned: with fewer than 9 bytes,
    // getSize() - 9 would wrap round to a huge number.
    ASSERT_GT(blob.getSize(), 9u);
    EXPECT_EQ(readLittleEndian32(blob, 0), 0x21324356u);
    EXPECT_EQ(juce::String(static_cast<const char*>(blob.getData()), 4), "VC2!");
    EXPECT_EQ(readLittleEndian32(blob, 4), blob.getSize() - 9);
    EXPECT_EQ(static_cast<const char*>(blob.getData())[blob.getSize() - 1], 0);

    // The text begins after the 8 header bytes, and the limit of size - 9 leaves out the closing
    // zero.
    const juce::String text(juce::CharPointer_UTF8(static_cast<const char*>(blob.getData()) + 8),
                            static_cast<size_t>(blob.getSize() - 9));
    EXPECT_FALSE(text.containsAnyOf("\r\n")) << "single-line XML";
    EXPECT_TRUE(text.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <Brimvale_1 scale_fac_id=\"2.0\" "
                                "PRESET_NAME=\"Room\">"))
        << text;

    const auto xml = juce::parseXML(text);
    ASSERT_NE(xml, nullptr);
    // Parameters still at their defaults are written too, so this untouched processor has one
    // child for each parameter.
    EXPECT_EQ(xml->getNumChildElements(), Template01AudioProcessor::kNumParameters);
    for (auto* child : xml->getChildIterator())
    {
        EXPECT_EQ(child->getTagName(), "PARAM");
        EXPECT_EQ(child->getNumAttributes(), 2);
        const auto id = child->getStringAttribute("id");
        EXPECT_FLOAT_EQ(static_cast<float>(child->getDoubleAttribute("value")), get(*processor, id)) << id;
    }
    // Whole numbers keep their decimal part in the text: the default tail is written as "2500.0",
    // not "2500".
    EXPECT_EQ(xml->getChildByAttribute("id", "TAIL_ID")->getStringAttribute("value"), "2500.0");
}

TEST(PluginState, AcceptedVariantsOfTheDocument)
{
    struct Case
    {
        const char* name;
        const char* xml;
        const char* presetName;
        float tail;
        float mix; // not listed in any document: back to its default of 50
    };
    // The child without a value expects 2500, the tail's default: an entry that names a parameter
    // but gives no value counts as missing.
    const Case cases[] = {
        {"root in another letter case",
         "<brimvale_1 PRESET_NAME=\"Lower\"><PARAM id=\"TAIL_ID\" value=\"900\"/></brimvale_1>", "Lower", 900, 50},
        {"no preset name", "<Brimvale_1><PARAM id=\"TAIL_ID\" value=\"800\"/></Brimvale_1>", "", 800, 50},
        {"child without a value", "<Brimvale_1 PRESET_NAME=\"x\"><PARAM id=\"TAIL_ID\"/></Brimvale_1>", "x", 2500, 50},
        {"unknown ids and attributes",
         "<Brimvale_1 PRESET_NAME=\"y\"><PARAM id=\"NOPE_ID\" value=\"3\"/><PARAM id=\"TAIL_ID\" value=\"700\" "
         "extra=\"1\"/></Brimvale_1>",
         "y", 700, 50},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The values set next match neither the defaults nor any document, so each expected value
        // can only come from the restore. An untouched mix would read 10 and not 50.
        auto processor = makeProcessor();
        set(*processor, "MIX_ID", 10.0f);
        set(*processor, "TAIL_ID", 100.0f);
        processor->setPresetName("Before");

        restoreState(*processor, blobFromXml(c.xml));
        EXPECT_EQ(processor->getPresetName(), c.presetName);
        EXPECT_FLOAT_EQ(get(*processor, "TAIL_ID"), c.tail);
        EXPECT_FLOAT_EQ(get(*processor, "MIX_ID"), c.mix) << "parameters missing from the blob take their defaults";
    }
}

TEST(PluginState, RejectedBlobsChangeNothing)
{
    // Every damaged variant below is a copy of this valid blob with only its header changed or its
    // text cut off, so the damage is the sole reason for a rejection.
    auto good = blobFromXml("<Brimvale_1 PRESET_NAME=\"Good\"><PARAM id=\"MIX_ID\" value=\"20\"/></Brimvale_1>");

    auto wrongMagic = good;
    static_cast<char*>(wrongMagic.getData())[0] = 'X';
    auto zeroLength = good;
    std::memset(static_cast<char*>(zeroLength.getData()) + 4, 0, 4);
    auto negativeLength = good;
    // Four 0xff bytes read as a signed 32-bit length give -1.
    std::memset(static_cast<char*>(negativeLength.getData()) + 4, 0xff, 4);
    // Only the header is left: magic and length are intact, but no text follows.
    const juce::MemoryBlock eightBytes(good.getData(), 8);

    // The last two cases are well-formed but have the wrong root. "Brimvale_10" begins with the
    // accepted name, so comparing just the start of the tag would let it in.
    const std::pair<const char*, juce::MemoryBlock> cases[] = {
        {"empty", juce::MemoryBlock()},
        {"eight bytes", eightBytes},
        {"wrong magic", wrongMagic},
        {"zero length", zeroLength},
        {"negative length", negativeLength},
        {"not well-formed", blobFromText("<Brimvale_1 PRESET_NAME=\"Bad><PARAM id=\"MIX_ID\" value=\"20\"")},
        {"other root", blobFromXml("<Other_1 PRESET_NAME=\"Bad\"><PARAM id=\"MIX_ID\" value=\"20\"/></Other_1>")},
        {"root with a suffix",
         blobFromXml("<Brimvale_10 PRESET_NAME=\"Bad\"><PARAM id=\"MIX_ID\" value=\"20\"/></Brimvale_10>")},
    };

    for (const auto& [name, blob] : cases)
    {
        SCOPED_TRACE(name);
        // A mix of 66 is neither the default 50 nor the 20 in the blobs, so both a partial restore
        // and a reset to defaults would be noticed.
        auto processor = makeProcessor();
        set(*processor, "MIX_ID", 66.0f);
        processor->setPresetName("Kept");
        restoreState(*processor, blob);
        EXPECT_FLOAT_EQ(get(*processor, "MIX_ID"), 66.0f);
        EXPECT_EQ(processor->getPresetName(), "Kept");
    }
}

TEST(PluginState, ALengthFieldBeyondTheDataParsesWhatIsThere)
{
    auto blob = blobFromXml("<Brimvale_1 PRESET_NAME=\"Long\"><PARAM id=\"MIX_ID\" value=\"20\"/></Brimvale_1>");
    const uint32_t tooLong = static_cast<uint32_t>(blob.getSize()) + 1000;
    // Writes the length low byte first, the order readLittleEndian32() expects. The field now
    // claims more bytes than the whole block has.
    for (int i = 0; i < 4; ++i)
        static_cast<uint8_t*>(blob.getData())[4 + i] = static_cast<uint8_t>(tooLong >> (8 * i));

    auto processor = makeProcessor();
    // Unlike a zero or negative length, one that is too large does not reject the blob: the
    // complete document is there and is restored.
    restoreState(*processor, blob);
    EXPECT_EQ(processor->getPresetName(), "Long");
    EXPECT_FLOAT_EQ(get(*processor, "MIX_ID"), 20.0f);
}
