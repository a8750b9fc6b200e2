/*
 * Checks how PresetManager finds, names, steps through, loads and saves preset files, and how
 * those files agree with the processor's programs and the built-in factory presets. The fixture
 * owns one processor and a temporary folder tree; tests write files there, run a manager on the
 * processor's value tree and read the outcome from parameter values, label and preset list.
 * Managers share that processor, so whatever a test sets before a load is the state the load
 * starts from. A preset file is text: a signature line, a count line, then for each entry a line
 * with the ID and a line with the normalised value.
 */
#include <JuceHeader.h>
#include <gtest/gtest.h>

#include "PluginProcessor.h"
#include "PresetManager.h"
#include "TemporaryFolder.h"
#include "FactoryPresets.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// Returns the bytes unaltered, which the checks for carriage returns and the exact comparisons
// need. A file that cannot be opened gives an empty string, not an error.
std::string readWholeFile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// Creates missing parent folders first, so a test can write "Pads/x.tvp" directly, and replaces an
// existing file. The stream closes on return, so a manager that reads next sees the whole text.
void writeWholeFile(const std::string& path, const std::string& text)
{
    juce::File(path).getParentDirectory().createDirectory();
    std::ofstream file(path, std::ios::binary);
    file << text;
}

// Sets an environment variable, or unsets it for nullptr, until the end of the scope.
class ScopedVariable
{
public:
    // The old value is copied before the change, because the pointer from getenv() may no longer
    // be valid after setenv(). A null value and an empty one differ: the first removes the
    // variable, the second leaves it set to nothing.
    ScopedVariable(const char* nameToSet, const char* value) : name(nameToSet)
    {
        if (const char* current = std::getenv(name))
            previous = current;
        if (value != nullptr)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }

    // A variable that did not exist before is removed again, not left behind as an empty one.
    ~ScopedVariable()
    {
        if (previous)
            setenv(name, previous->c_str(), 1);
        else
            unsetenv(name);
    }

private:
    // Only the pointer is kept, so the name must outlive the object; the tests pass string
    // literals.
    const char* name;
    // Empty when the variable was not set, which is not the same as holding an empty string.
    std::optional<std::string> previous;
};

// A processor with a fresh pair of preset folders ("system" and "user") in a temporary folder.
class PresetManagerTest : public ::testing::Test
{
protected:
    // Only the system folder is created. The user folder appears when a test creates it or writes
    // a file into it, so tests that save there have to see to that first.
    PresetManagerTest() : root(makeUniqueTemporaryFolder("brimvale-presets"))
    {
        root.createDirectory();
        // Both folder strings end in a slash, and the manager adds another when it joins a file
        // name. That is why expected list entries are written as systemFolder + "/B.tvp", with two
        // slashes.
        systemFolder = root.getFullPathName().toStdString() + "/system/";
        userFolder = root.getFullPathName().toStdString() + "/user/";
        juce::File(systemFolder).createDirectory();
    }

    ~PresetManagerTest() override { root.deleteRecursively(); }

    // Makes a manager without built-in presets, so its list holds files only. The callback
    // captures the fixture, so the manager must not outlive it.
    std::unique_ptr<PresetManager> makeManager()
    {
        auto manager = std::make_unique<PresetManager>(processor.getValueTreeState(),
                                                       std::vector<std::string>{systemFolder}, userFolder);
        manager->onSaveFailed = [this](const std::string& path) { failedSaves.push_back(path); };
        return manager;
    }

    // The ID must exist, since the lookup result is dereferenced unchecked.
    juce::RangedAudioParameter& parameter(const juce::String& id)
    {
        return *processor.getValueTreeState().getParameter(id);
    }

    // Gives the value in the parameter's own units, such as 77 for a mix of 77 %, where preset
    // files hold the normalised 0 to 1.
    float value(const juce::String& id) { return parameter(id).convertFrom0to1(parameter(id).getValue()); }

    void set(const juce::String& id, float realValue)
    {
        parameter(id).setValueNotifyingHost(parameter(id).convertTo0to1(realValue));
    }

    // Every parameter away from its default, on a legal value, different for each parameter.
    void setAllAwayFromDefaults()
    {
        const auto& parameters = processor.getParameters();
        for (int i = 0; i < parameters.size(); ++i)
        {
            // Every parameter of the processor has to be a RangedAudioParameter; the cast result
            // is used without a test here and in the helpers below.
            auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(parameters[i]);
            // Spreads the parameters over their ranges: the first four get 0.137, 0.43, 0.723 and,
            // wrapped round from 1.016, 0.016. The result is the same on each call, so two loads
            // can start from one identical state.
            const float normalised = std::fmod(0.137f + 0.293f * static_cast<float>(i), 1.0f);
            const float legal = ranged->getNormalisableRange().snapToLegalValue(ranged->convertFrom0to1(normalised));
            // If the snapped value happens to be the default, the end of the range is used, which
            // works as long as the default is not that end.
            const float other = legal == ranged->convertFrom0to1(ranged->getDefaultValue())
                                    ? ranged->getNormalisableRange().end
                                    : legal;
            ranged->setValueNotifyingHost(ranged->convertTo0to1(other));
        }
    }

    // Real values keyed by ID, so that the complete parameter state can be compared with one ==.
    std::map<std::string, float> snapshot()
    {
        std::map<std::string, float> values;
        for (auto* p : processor.getParameters())
        {
            auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(p);
            values[ranged->paramID.toStdString()] = ranged->convertFrom0to1(ranged->getValue());
        }
        return values;
    }

    // A preset file of the given count line and entries (ID, value text), each line ended by "\n".
    static std::string presetText(const std::string& countLine,
                                  const std::vector<std::pair<std::string, std::string>>& entries,
                                  const std::string& firstLine = "Brimvale")
    {
        // The count line is free text and is not checked against the entries, which lets tests
        // write counts that are wrong, signed or not numbers. The first line can be replaced to
        // spoil the signature.
        std::string text = firstLine + "\n" + countLine + "\n";
        for (const auto& [id, valueText] : entries)
            text += id + "\n" + valueText + "\n";
        return text;
    }

    // Includes LATENCY_ID, which a saved preset leaves out, so the result has 32 entries where a
    // saved file has 31.
    std::vector<std::pair<std::string, std::string>> entriesOfAllParameters(const std::string& valueText)
    {
        std::vector<std::pair<std::string, std::string>> entries;
        for (auto* p : processor.getParameters())
            entries.emplace_back(dynamic_cast<juce::RangedAudioParameter*>(p)->paramID.toStdString(), valueText);
        return entries;
    }

    // Declared before the other members and so destroyed after them.
    Template01AudioProcessor processor;
    juce::File root;
    std::string systemFolder;
    std::string userFolder;
    // Paths reported through onSaveFailed, in order. Tests that save more than once clear it in
    // between.
    std::vector<std::string> failedSaves;
};

TEST_F(PresetManagerTest, ScanMergesBothFoldersInByteOrderAndListsOnlyPresetFiles)
{
    // "Warmtvp" is listed because the suffix needs no dot. "tvp" has nothing in front of the
    // suffix, and "Upper.TVP" has it in the wrong case.
    for (const char* name : {"B.tvp", "a.tvp", "C.tvp", "Pads/x.tvp", ".hidden/h.tvp", "Warmtvp", "notes.txt",
                             ".DS_Store", "ab", "tvp", "Upper.TVP"})
        writeWholeFile(systemFolder + name, "Brimvale\n");
    writeWholeFile(userFolder + "Mine.tvp", "Brimvale\n");
    // Links are not followed, neither to files nor to folders.
    ASSERT_EQ(0, symlink((systemFolder + "B.tvp").c_str(), (systemFolder + "link.tvp").c_str()));
    ASSERT_EQ(0, symlink((systemFolder + "Pads").c_str(), (systemFolder + "LinkedPads").c_str()));

    auto manager = makeManager();

    // Byte order puts the dot before capitals and capitals before small letters: ".hidden", "B",
    // "C", "Pads", "Warmtvp", "a". Whole paths are compared, so everything under "system" precedes
    // "user". Hidden folders are searched like others.
    const std::vector<std::string> expected = {
        systemFolder + "/.hidden/h.tvp", systemFolder + "/B.tvp",   systemFolder + "/C.tvp",
        systemFolder + "/Pads/x.tvp",    systemFolder + "/Warmtvp", systemFolder + "/a.tvp",
        userFolder + "/Mine.tvp",
    };
    EXPECT_EQ(expected, manager->getPresetList());
    EXPECT_EQ(7u, manager->getPresetList().size());
    EXPECT_EQ("", manager->getCurrentPresetPath());
    EXPECT_EQ("Default", manager->getLabel());
}

TEST_F(PresetManagerTest, MissingOrUnusableFoldersGiveAnEmptyList)
{
    juce::File(systemFolder).deleteRecursively();
    auto manager = makeManager();
    EXPECT_TRUE(manager->getPresetList().empty());
    EXPECT_TRUE(manager->getPresetList().empty());

    // A plain file where a folder should be contributes nothing either.
    writeWholeFile(root.getFullPathName().toStdString() + "/system", "not a folder");
    // Scans again with the same manager, so the list follows what is on disk now.
    manager->createList();
    EXPECT_TRUE(manager->getPresetList().empty());

    // Unreadable folder (root reads everything, so this part only holds for a normal user).
    if (geteuid() != 0)
    {
        // Removes the plain file left by the previous step, so that the folder can be created in
        // its place.
        juce::File(systemFolder).deleteRecursively();
        writeWholeFile(systemFolder + "A.tvp", "Brimvale\n");
        ASSERT_EQ(0, chmod(systemFolder.c_str(), 0));
        manager->createList();
        EXPECT_TRUE(manager->getPresetList().empty());
        // Gives the permissions back, because the fixture has to delete the folder's contents at
        // the end.
        chmod(systemFolder.c_str(), 0700);
    }
}

TEST_F(PresetManagerTest, SecondPassKeepsTheFirstPassCount)
{
    for (const char* name : {"A.tvp", "B.tvp", "C.tvp"})
        writeWholeFile(systemFolder + name, "Brimvale\n");
    auto manager = makeManager();

    // A file that appeared after counting is dropped ...
    std::vector<std::string> list(2);
    // fillList() stores into a list that already has its final size and moves the index on by one
    // for each stored path. Calling it directly lets the test choose a size that does not match
    // the folder.
    int index = 0;
    manager->fillList(systemFolder, list, index);
    // Three files but two places: the third is left out and the list does not grow.
    EXPECT_EQ(2, index);

    // ... and one that vanished leaves an empty entry, which sorts first.
    juce::File(systemFolder + "B.tvp").deleteFile();
    // Three blank entries stand for a count taken while all three files existed; only two are left
    // to fill them.
    list.assign(3, std::string());
    index = 0;
    manager->fillList(systemFolder, list, index);
    EXPECT_EQ(2, index);
    EXPECT_EQ("", list[2]);
}

TEST_F(PresetManagerTest, SteppingReportsWhetherAPresetLoaded)
{
    EXPECT_FALSE(makeManager()->stepPreset(+1)) << "an empty list has nothing to step to";

    // A count of 0 makes a valid preset without entries. It loads, and sends the preset parameters
    // to their defaults.
    writeWholeFile(systemFolder + "A.tvp", "Brimvale\n0\n");
    writeWholeFile(systemFolder + "B.tvp", "not a preset\n");
    auto manager = makeManager();
    // With no current preset, a step forward lands on the first entry.
    EXPECT_TRUE(manager->stepPreset(+1));
    EXPECT_EQ("A", manager->getLabel());

    // The bar moves on to a file that does not load, and the name stays that of the last preset loaded.
    EXPECT_FALSE(manager->stepPreset(+1));
    // The position advances even though the load failed. Otherwise the next step would try the
    // same bad file again and never get past it.
    EXPECT_EQ(systemFolder + "/B.tvp", manager->getCurrentPresetPath());
    EXPECT_EQ("A", manager->getLabel());
    EXPECT_TRUE(manager->stepPreset(+1)) << "from the end back to the start";
    EXPECT_EQ(systemFolder + "/A.tvp", manager->getCurrentPresetPath());

    // A current preset outside the list leaves nothing to step from.
    writeWholeFile(root.getFullPathName().toStdString() + "/Elsewhere.tvp", "Brimvale\n0\n");
    // Loading a path outside the listed folders works and makes it current, so the next step
    // cannot find its place in the list.
    ASSERT_TRUE(manager->loadPreset(root.getFullPathName().toStdString() + "/Elsewhere.tvp"));
    EXPECT_FALSE(manager->stepPreset(-1));
    EXPECT_EQ("Elsewhere", manager->getLabel());
}

TEST_F(PresetManagerTest, SuffixAndLabelRules)
{
    auto manager = makeManager();
    // The rule these cases pin down: the name is longer than three characters and ends in
    // lower-case "tvp". So "xtvp" and ".tvp" pass while "tvp" does not.
    const std::vector<std::pair<std::string, bool>> suffixCases = {
        {"Warm.tvp", true}, {"Warmtvp", true}, {"xtvp", true},    {"tvp", false}, {"vp", false},
        {"", false},        {"a.TVP", false},  {"a.tvp~", false}, {".tvp", true},
    };
    for (const auto& [name, expected] : suffixCases)
        EXPECT_EQ(expected, manager->isCorrectSuffix(name)) << name;

    // The label is the part after the last slash with its final four characters cut off, whatever
    // they are. "Warmtvp" therefore becomes "War", and a name of four characters or fewer becomes
    // empty.
    const std::vector<std::pair<std::string, std::string>> labelCases = {
        {"/a/b/Warm Hall.tvp", "Warm Hall"},
        {"/usr/share/x//Small Room.tvp", "Small Room"},
        {"Warm.tvp", "Warm"},
        {"/a/Warmtvp", "War"},
        {".tvp", ""},
        {"a.tvp", "a"},
        {"/a/.tvp", ""},
        {"tvp", ""},
        {"", ""},
    };
    for (const auto& [path, expected] : labelCases)
        EXPECT_EQ(expected, manager->getLabelText(path)) << path;
}

TEST_F(PresetManagerTest, SavingDefaultsWritesTheFullTableAndListsTheFile)
{
    // Saving does not create missing folders, and the fixture leaves this one out.
    juce::File(userFolder).createDirectory();
    auto manager = makeManager();
    const std::string path = userFolder + "Warm Hall.tvp";

    EXPECT_TRUE(manager->savePresetInternal(path));

    const std::string text = readWholeFile(path);
    // rfind() with position 0 can only match at the very start, so 0 means "begins with" and npos
    // means it does not.
    EXPECT_EQ(0u, text.rfind("Brimvale\n31\nPANEL_OPEN_ID\n0\nSHIMMER_ID\n0\nSHIMMER_LO_ID\n0.5\n", 0)) << text;
    // Two header lines and two lines for each of the 31 entries: 2 + 2 * 31 = 64.
    EXPECT_EQ(64, std::count(text.begin(), text.end(), '\n'));
    EXPECT_EQ('\n', text.back());
    EXPECT_EQ(std::string::npos, text.find('\r'));
    // Skewed cutoffs are stored on their normalised scale: 80 Hz sits at ((80 - 20) / 19980)^0.25.
    EXPECT_NE(std::string::npos, text.find("\nHPF_ID\n0.234093\n")) << text;
    EXPECT_NE(std::string::npos, text.find("\nTAIL_ID\n0.5\n"));
    EXPECT_NE(std::string::npos, text.find("\nRANDOM_ID\n0\n"));

    EXPECT_EQ("Warm Hall", manager->getLabel());
    EXPECT_EQ(path, manager->getCurrentPresetPath());
    // The save rescans the folders, so the new file is listed at once. The list has the joined
    // path with two slashes, while the current path stays as it was passed in.
    EXPECT_EQ(std::vector<std::string>{userFolder + "/Warm Hall.tvp"}, manager->getPresetList());
    EXPECT_TRUE(failedSaves.empty());
}

TEST_F(PresetManagerTest, RoundTripRestoresEveryParameter)
{
    auto manager = makeManager();
    setAllAwayFromDefaults();
    const auto saved = snapshot();
    const std::string path = systemFolder + "Round Trip.tvp";
    ASSERT_TRUE(manager->savePresetInternal(path));

    // Back to the defaults, so that the load has to bring every value back itself. This also puts
    // the latency at 0, the value expected after the load.
    for (auto* p : processor.getParameters())
        p->setValueNotifyingHost(p->getDefaultValue());
    // Changes the label, so the check at the end can only pass if the load sets it.
    manager->resetToName("Other");
    EXPECT_TRUE(manager->loadPresetInternal(path));

    // Six significant digits of the normalised value land back on the same step of every range. The latency
    // belongs to the session: the file does not hold it, and it stays where it was.
    const auto loaded = snapshot();
    for (const auto& [id, savedValue] : saved)
        EXPECT_FLOAT_EQ(id == "LATENCY_ID" ? 0.0f : savedValue, loaded.at(id)) << id;
    EXPECT_EQ("Round Trip", manager->getLabel());
}

// A preset file neither saves the latency nor changes it: not the files this release writes, nor one that
// names LATENCY_ID (by hand, or in any position), nor a short file that sends the rest to their defaults.
TEST_F(PresetManagerTest, TheLatencyIsNeitherSavedNorChangedByAPreset)
{
    auto manager = makeManager();
    set("LATENCY_ID", 1);
    const std::string path = systemFolder + "Zero.tvp";
    ASSERT_TRUE(manager->savePresetInternal(path));
    const std::string text = readWholeFile(path);
    EXPECT_EQ(std::string::npos, text.find("LATENCY_ID")) << text;
    EXPECT_EQ(0u, text.rfind("Brimvale\n31\n", 0));

    // "first" has LATENCY_ID in front of another entry, "whole" names all 32 parameters, and
    // "short" has a count of 1, which resets the parameters it does not cover.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"first", presetText("31", {{"LATENCY_ID", "0"}, {"MIX_ID", "0.2"}})},
        {"whole", presetText("32", entriesOfAllParameters("0"))},
        {"short", presetText("1", {{"MIX_ID", "0.3"}})},
    };
    for (const auto& [name, file] : cases)
    {
        // Starting from 0 could not reveal a load that writes or resets the latency, since the
        // files hold 0 and the default is 0 as well. Starting from 1 does.
        for (float latency : {0.0f, 1.0f})
        {
            set("LATENCY_ID", latency);
            writeWholeFile(systemFolder + name + ".tvp", file);
            EXPECT_TRUE(manager->loadPresetInternal(systemFolder + name + ".tvp")) << name;
            EXPECT_EQ(latency, value("LATENCY_ID")) << name;
        }
    }
}

TEST_F(PresetManagerTest, FilesThatAreNotPresetsChangeNothing)
{
    auto manager = makeManager();
    set("MIX_ID", 77);
    manager->resetToName("Kept");
    // Every entry is at the end of its range, so if a rejected file were applied even in part, the
    // mix would jump from 77 to 100.
    const auto entries = entriesOfAllParameters("1");

    // The first line has to match byte for byte. A carriage return before the line feed is enough
    // to make the file no preset.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"lower case", presetText("31", entries, "brimvale")},
        {"carriage return", presetText("31", entries, "Brimvale\r")},
        {"leading blank", presetText("31", entries, " Brimvale")},
        {"empty", ""},
    };
    for (const auto& [name, text] : cases)
    {
        const std::string path = systemFolder + name + ".tvp";
        writeWholeFile(path, text);
        EXPECT_FALSE(manager->loadPresetInternal(path)) << name;
        EXPECT_EQ(77.0f, value("MIX_ID")) << name;
        EXPECT_EQ("Kept", manager->getLabel()) << name;
    }

    EXPECT_FALSE(manager->loadPresetInternal(systemFolder + "missing.tvp"));
    // A path that names a folder fails like a missing file.
    EXPECT_FALSE(manager->loadPresetInternal(systemFolder));
    EXPECT_EQ(77.0f, value("MIX_ID"));
    EXPECT_EQ("Kept", manager->getLabel());
}

TEST_F(PresetManagerTest, EntryCountDecidesWhatIsReadAndWhatIsReset)
{
    auto manager = makeManager();
    const std::string path = systemFolder + "Case.tvp";

    // The first 29 parameters of the table at their range ends, then what each count line does.
    auto allAtEnd = entriesOfAllParameters("1");
    auto first29 = std::vector<std::pair<std::string, std::string>>(allAtEnd.begin(), allAtEnd.begin() + 29);
    // Nine more entries set the mix to 0. If they were applied, the "40 entries" case would end
    // with a mix of 0 and not 100.
    auto extra = allAtEnd;
    for (int i = 0; i < 9; ++i)
        extra.emplace_back("MIX_ID", "0");

    struct Case
    {
        std::string name;
        std::string text;
        float expectedMix;    // 23rd parameter
        float expectedLpf;    // 30th
        float expectedRandom; // 31st
    };
    // Traced for a count of 29: the mix is the 23rd parameter, so its entry is read and gives 100,
    // while the 30th and 31st lie beyond the count and return to 7500 and 0. A count without
    // usable digits acts like 0, so the mix goes to its default 50 too. The twenty-digit count
    // does not fit in 64 bits and must still act as a large one.
    const std::vector<Case> cases = {
        {"31 entries", presetText("31", allAtEnd), 100, 20000, 100},
        {"29 entries reset the rest", presetText("29", first29), 100, 7500, 0},
        {"40 entries, extra ignored", presetText("40", extra), 100, 20000, 100},
        {"blank and sign accepted", presetText("  +31", allAtEnd), 100, 20000, 100},
        {"reading stops at a non-digit", presetText("29abc", first29), 100, 7500, 0},
        {"huge count is read as many", presetText("99999999999999999999", allAtEnd), 100, 20000, 100},
        {"no digits resets all", presetText("abc", allAtEnd), 50, 7500, 0},
        {"negative resets all", presetText("-3", allAtEnd), 50, 7500, 0},
        {"no count line resets all", "Brimvale\n", 50, 7500, 0},
    };
    // The starting values 10, 1000 and 55 are neither defaults nor range ends, so a parameter that
    // was neither read nor reset would show.
    for (const auto& c : cases)
    {
        set("MIX_ID", 10);
        set("LPF_ID", 1000);
        set("RANDOM_ID", 55);
        writeWholeFile(path, c.text);
        EXPECT_TRUE(manager->loadPresetInternal(path)) << c.name;
        EXPECT_EQ(c.expectedMix, value("MIX_ID")) << c.name;
        EXPECT_EQ(c.expectedLpf, value("LPF_ID")) << c.name;
        EXPECT_EQ(c.expectedRandom, value("RANDOM_ID")) << c.name;
        EXPECT_EQ("Case", manager->getLabel()) << c.name;
    }
}

TEST_F(PresetManagerTest, EntriesAreAppliedByIdAndValuesAreClamped)
{
    auto manager = makeManager();
    const std::string path = systemFolder + "Entries.tvp";
    set("TAIL_ID", 1234);
    set("WIDTH_ID", 33);

    // Entries name their parameter whatever their position; unknown or mis-cased IDs are skipped,
    // and the entries read past the end of this short file are empty and skipped too.
    writeWholeFile(path, presetText("31", {
                                              {"DUCKER_RATIO_ID", "abc"},
                                              {"MIX_ID", "0.25xyz"},
                                              {"NOPE_ID", "1"},
                                              {"tail_id", "1"},
                                              {"PREDELAY_ID", "nan"},
                                              {"INPUT_ID", "1e9"},
                                              {"OUTPUT_ID", "-3"},
                                              {"SHIMMER_ID", "  0.5"},
                                              {"HPF_ID", "0.5"},
                                              {"WIDTH_ID\r", "1"},
                                              {"SOURCE_ID", ""},
                                          }));
    set("PREDELAY_ID", 500);
    // Bad entries do not make the load fail; they are passed over one at a time. The count of 31
    // exceeds the 11 entries written, so the other 20 reads find nothing.
    EXPECT_TRUE(manager->loadPresetInternal(path));

    EXPECT_EQ(1.0f, value("DUCKER_RATIO_ID"));
    // The number ends at the first character that cannot belong to it: "0.25xyz" is 0.25, or 25 %.
    EXPECT_EQ(25.0f, value("MIX_ID"));
    // IDs are case-sensitive, so "tail_id" matches nothing. The tail is not reset either: the
    // count of 31 covers it, and resetting depends on the count, not on whether an entry was
    // found.
    EXPECT_EQ(1234.0f, value("TAIL_ID"));
    // "nan" becomes 0 and replaces the 500 set before the load, so no NaN reaches the parameter.
    EXPECT_EQ(0.0f, value("PREDELAY_ID"));
    EXPECT_TRUE(std::isfinite(value("PREDELAY_ID")));
    // Normalised values are limited to 0 to 1 before conversion: 1e9 becomes 1, the top of the
    // range, and -3 below becomes 0, the bottom.
    EXPECT_EQ(48.0f, value("INPUT_ID"));
    EXPECT_EQ(-48.0f, value("OUTPUT_ID"));
    EXPECT_EQ(50.0f, value("SHIMMER_ID"));
    // The inverse of the saved scale: 20 + 19980 * 0.5^4 = 1268.75, which snaps to 1269.
    EXPECT_EQ(1269.0f, value("HPF_ID")); // half-way on the skewed scale, 1268.75 Hz snapped
    // The carriage return is part of the ID line, so "WIDTH_ID\r" is an unknown ID and the 33 set
    // before stays.
    EXPECT_EQ(33.0f, value("WIDTH_ID"));
    EXPECT_EQ(0.0f, value("SOURCE_ID"));
}

TEST_F(PresetManagerTest, SaveThatCannotWriteTellsTheUserAndKeepsLabelAndList)
{
    writeWholeFile(systemFolder + "A.tvp", "Brimvale\n");
    auto manager = makeManager();
    manager->resetToName("Kept");

    // Two ways to fail: the parent folder does not exist, and the path is itself a folder.
    for (const std::string& path : {systemFolder + "no such folder/X.tvp", systemFolder})
    {
        failedSaves.clear();
        EXPECT_FALSE(manager->savePresetInternal(path)) << path;
        EXPECT_EQ(std::vector<std::string>{path}, failedSaves);
        // The current path moves to the target even though the save failed; only the label and the
        // list keep their state.
        EXPECT_EQ(path, manager->getCurrentPresetPath());
        EXPECT_EQ("Kept", manager->getLabel());
        EXPECT_EQ(std::vector<std::string>{systemFolder + "/A.tvp"}, manager->getPresetList());
    }
}

TEST_F(PresetManagerTest, DefaultFoldersAreTheBuildsThenXdgDataDirsAndTheUsersInXdgDataHome)
{
    const std::string subfolder = "/Tavrel Audio/presets/Brimvale/";
    using Folders = std::vector<std::string>;
    {
        // Each variable is restored at the end of its block, so the cases do not affect one
        // another.
        const ScopedVariable dataDirs("XDG_DATA_DIRS", nullptr);
        // The build's own folder comes first, ahead of the data folders. With the variable unset,
        // the two standard folders are used.
        EXPECT_EQ((Folders{BRIMVALE_BUILD_PRESET_FOLDER, "/usr/local/share" + subfolder, "/usr/share" + subfolder}),
                  PresetManager::defaultFactoryFolders());
    }
    {
        // Empty and relative entries are ignored, trailing slashes do not matter.
        const ScopedVariable dataDirs("XDG_DATA_DIRS", "/opt/data/::relative/share:/srv//");
        // The value splits at the colons into "/opt/data/", an empty entry, "relative/share" and
        // "/srv//". Two remain, each with its trailing slashes removed before the subfolder is
        // added.
        EXPECT_EQ((Folders{BRIMVALE_BUILD_PRESET_FOLDER, "/opt/data" + subfolder, "/srv" + subfolder}),
                  PresetManager::defaultFactoryFolders());
    }
    {
        // Set but empty counts as unset: the build's folder and the two standard ones make 3.
        const ScopedVariable dataDirs("XDG_DATA_DIRS", "");
        EXPECT_EQ(3u, PresetManager::defaultFactoryFolders().size());
    }

    const std::string home =
        juce::File::getSpecialLocation(juce::File::userHomeDirectory).getFullPathName().toStdString();
    // A relative path is ignored, so both values fall back to the home folder. The cast gives both
    // elements the type const char*, without which the type of the list could not be deduced.
    for (const char* dataHome : {"relative/path", static_cast<const char*>(nullptr)})
    {
        const ScopedVariable variable("XDG_DATA_HOME", dataHome);
        EXPECT_EQ(home + "/.local/share" + subfolder, PresetManager::defaultUserFolder());
    }
    const ScopedVariable variable("XDG_DATA_HOME", "/data/home");
    EXPECT_EQ("/data/home" + subfolder, PresetManager::defaultUserFolder());
}

TEST_F(PresetManagerTest, APresetInSeveralFoldersIsListedOnceAndTheUsersFolderStaysTheSaveTarget)
{
    // One folder is written with a trailing slash and one without, to show that both forms give
    // the same kind of entry.
    const std::string local = root.getFullPathName().toStdString() + "/local/";
    const std::string shared = root.getFullPathName().toStdString() + "/shared";
    for (const std::string& folder : {local, shared + "/"})
        for (const char* name : {"Hall.tvp", "Pads/Wash.tvp"})
            writeWholeFile(folder + name, "Brimvale\n");
    writeWholeFile(shared + "/Plate.tvp", "Brimvale\n");
    // Has the same file name as "Hall.tvp" but another path below its folder. Duplicates are
    // judged by that relative path, so this one stays in the list.
    writeWholeFile(shared + "/Other/Hall.tvp", "Brimvale\n");
    writeWholeFile(userFolder + "Pads/Wash.tvp", "Brimvale\n");

    // The same folder twice, once with a trailing slash, lists its presets once too.
    PresetManager manager(processor.getValueTreeState(), {local, shared, shared + "/"}, userFolder);
    // "Hall.tvp" is in both shared folders and the earlier folder wins. "Pads/Wash.tvp" is in all
    // three and the user's copy wins, although that folder is searched last.
    const std::vector<std::string> expected = {local + "/Hall.tvp", shared + "/Other/Hall.tvp", shared + "/Plate.tvp",
                                               userFolder + "/Pads/Wash.tvp"};
    EXPECT_EQ(expected, manager.getPresetList());
    EXPECT_EQ(4u, manager.getPresetList().size());

    ASSERT_TRUE(manager.savePresetInternal(userFolder + "Plate.tvp"));
    // The saved copy takes the place of the shared "Plate.tvp", so the count stays at 4. It is
    // last because "user" sorts after "shared" and "Plate" after "Pads".
    EXPECT_EQ(userFolder + "/Plate.tvp", manager.getPresetList().back()) << "the user's own copy wins";
    EXPECT_EQ(4u, manager.getPresetList().size());
}

TEST_F(PresetManagerTest, TheRunningBuildsFactoryPresetsAreFoundWithoutAnInstall)
{
    // Points the data folders at a place that does not exist. The user folder has not been created
    // either, so only the build's folder can supply presets.
    const ScopedVariable dataDirs("XDG_DATA_DIRS", (root.getFullPathName() + "/no-such-data").toRawUTF8());
    PresetManager manager(processor.getValueTreeState(), PresetManager::defaultFactoryFolders(), userFolder);

    std::set<std::string> names;
    for (const auto& path : manager.getPresetList())
    {
        EXPECT_EQ(0u, path.rfind(BRIMVALE_BUILD_PRESET_FOLDER, 0)) << path;
        names.insert(manager.getLabelText(path));
    }
    std::set<std::string> factoryNames;
    for (const auto& preset : FactoryPresets::all())
        factoryNames.insert(preset.name);
    EXPECT_EQ(factoryNames, names);
}

TEST_F(PresetManagerTest, BuiltInPresetsAreListedOnceAndAFileHoldingOneExactlyIsIt)
{
    const auto builtIn = FactoryPresets::files(processor.getParameters());
    // The name must be one of the built-in presets, since the search result is dereferenced
    // without comparing it with end().
    const auto textOf = [&builtIn](const std::string& name)
    { return std::find_if(builtIn.begin(), builtIn.end(), [&name](auto& p) { return p.name == name; })->text; };
    // An install's copy in a shared folder and in the user's; an older install's other version; one the user
    // saved over; presets of other names.
    writeWholeFile(systemFolder + "Large Hall.tvp", textOf("Large Hall"));
    // A different text under a built-in name in a factory folder: the built-in preset hides it, so
    // it is not in the expected list.
    writeWholeFile(systemFolder + "Dark Plate.tvp", presetText("1", {{"MIX_ID", "0.9"}}));
    writeWholeFile(systemFolder + "Other.tvp", textOf("Dark Plate"));
    writeWholeFile(userFolder + "Small Room.tvp", textOf("Small Room"));
    // One extra line feed makes the text differ from the built-in preset, so this counts as the
    // user's own version and takes the place of the built-in entry.
    writeWholeFile(userFolder + "Tape Wash.tvp", textOf("Tape Wash") + "\n");
    writeWholeFile(userFolder + "Mine.tvp", textOf("Tape Wash"));

    PresetManager manager(processor.getValueTreeState(), {systemFolder}, userFolder, builtIn);
    // "Other" and "Mine" hold the exact text of a built-in preset under another name and are still
    // listed as files. The built-in entries follow after all files.
    std::vector<std::string> expected = {systemFolder + "/Other.tvp", userFolder + "/Mine.tvp",
                                         userFolder + "/Tape Wash.tvp"};
    for (const auto& preset : builtIn)
        if (preset.name != "Tape Wash")
            expected.push_back(PresetManager::factoryEntry(preset.name));
    EXPECT_EQ(expected, manager.getPresetList());

    // -2 is a value the callback is not expected to deliver: -1 means no factory preset and 0
    // upwards is an index. A load that never calls back therefore fails the comparison.
    int reported = -2;
    manager.onPresetLoaded = [&reported](int factoryPreset) { reported = factoryPreset; };
    const struct
    {
        std::string path;
        int factoryPreset;
    } loads[] = {
        {PresetManager::factoryEntry("Large Hall"), 5},
        {systemFolder + "Large Hall.tvp", 5},
        {userFolder + "Small Room.tvp", 9},
        {userFolder + "Tape Wash.tvp", -1},
        {userFolder + "Mine.tvp", -1},
        {systemFolder + "Other.tvp", -1},
    };
    for (const auto& load : loads)
    {
        reported = -2;
        EXPECT_TRUE(manager.loadPreset(load.path)) << load.path;
        EXPECT_EQ(load.factoryPreset, reported) << load.path;
    }
    EXPECT_FALSE(manager.loadPreset(PresetManager::factoryEntry("No Such Preset")));
}

TEST_F(PresetManagerTest, TheBuiltInFactoryPresetsAreTheFilesTheFirstReleaseInstalled)
{
    // A per-user install of 1.0.0 copied these files into the user's folder: while the texts are the same, the
    // bar lists those copies as the factory presets and loading one chooses its program. A factory preset
    // changed on purpose makes the old copies the user's own presets; this test then needs its reason.
    for (const auto& preset : FactoryPresets::files(processor.getParameters()))
        EXPECT_EQ(readWholeFile(std::string(BRIMVALE_FIXTURE_DIR) + "/saved-1.0.0/presets/" + preset.name + ".tvp"),
                  preset.text)
            << preset.name;
}

TEST_F(PresetManagerTest, AProgramSetsExactlyWhatItsFileSetsAndShowsItsName)
{
    auto manager = makeManager();
    ASSERT_EQ(static_cast<int>(FactoryPresets::all().size()), processor.getNumPrograms());
    std::vector<std::string> names;
    for (int program = 0; program < processor.getNumPrograms(); ++program)
    {
        const auto name = processor.getProgramName(program).toStdString();
        names.push_back(name);
        // Run before the program and again before the file, so both start from the same state. A
        // parameter that only one of them sets would make the two snapshots differ.
        setAllAwayFromDefaults();
        processor.setCurrentProgram(program);
        const auto fromProgram = snapshot();
        EXPECT_EQ(program, processor.getCurrentProgram());
        EXPECT_EQ(name, processor.getPresetName().toStdString());

        // The file the build wrote, which the install copies and a preset bar without built-in presets lists.
        setAllAwayFromDefaults();
        ASSERT_TRUE(manager->loadPresetInternal(BRIMVALE_BUILD_PRESET_FOLDER + name + ".tvp")) << name;
        EXPECT_EQ(fromProgram, snapshot()) << name;
    }
    // The host shows programs by index and the bar sorts by bytes, so the table itself has to be
    // in byte order for the two to agree.
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end())) << "in the preset bar's order";
}

TEST_F(PresetManagerTest, FactoryPresetsAreValidDistinctAndSurviveTheFile)
{
    auto manager = makeManager();
    const auto& presets = FactoryPresets::all();
    EXPECT_GE(presets.size(), 8u);

    std::set<std::string> names;
    std::set<std::map<std::string, float>> sounds;
    for (const auto& preset : presets)
    {
        // insert() reports false for a name already in the set; the same test on whole snapshots
        // below finds two presets that sound alike.
        EXPECT_TRUE(names.insert(preset.name).second) << preset.name;
        // apply() returns an error text, which is empty when every value was accepted. On an error
        // the test stops, because the snapshot would not show the preset.
        ASSERT_EQ("", FactoryPresets::apply(processor.getValueTreeState(), preset));
        const auto applied = snapshot();
        EXPECT_TRUE(sounds.insert(applied).second) << preset.name << " repeats another preset";
        for (const auto& [param, realValue] : preset.values)
            EXPECT_FLOAT_EQ(realValue, applied.at(idOf(param))) << preset.name << " " << idOf(param);

        const std::string path = systemFolder + preset.name + ".tvp";
        ASSERT_TRUE(manager->savePresetInternal(path));
        for (auto* p : processor.getParameters())
            p->setValueNotifyingHost(p->getDefaultValue());
        EXPECT_TRUE(manager->loadPresetInternal(path)) << preset.name;
        // Compared exactly: the text in the file must lead back to the very same steps that
        // apply() set.
        EXPECT_EQ(applied, snapshot()) << preset.name;
        EXPECT_EQ(preset.name, manager->getLabel());
    }
    // Each pass saved one file into the system folder, and each save rescanned it.
    EXPECT_EQ(presets.size(), manager->getPresetList().size());

    // The checks catch a set that its parameters could not hold.
    EXPECT_NE("", FactoryPresets::apply(processor.getValueTreeState(), {"Bad", {{Param::tail, 6000}}}));
    // A mix of 12.5 lies inside the range but between the parameter's 1 % steps, so apply() has to
    // check the step and not the range alone.
    EXPECT_NE("", FactoryPresets::apply(processor.getValueTreeState(), {"Bad", {{Param::mix, 12.5f}}}));
}
} // namespace
