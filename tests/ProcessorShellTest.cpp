/*
 * Drives a Template01AudioProcessor through the calls a host makes and compares the answers with
 * fixed expectations. One parameter table serves two ends: registration is checked against it row
 * by row, and the order in which values are first delivered is checked against its ids. Other
 * tests cover text conversion, programs, saved state, host notifications and channel layouts.
 * Tests build their own processors, so parameter values do not carry over between them. The
 * wrapper type is the exception: it is set through a static call before a processor is
 * constructed, and is put back to undefined straight afterwards.
 */
#include <JuceHeader.h>
#include <gtest/gtest.h>

#include "PluginProcessor.h"

namespace
{
// One expected parameter. The bounds, interval and default are in the parameter's own units
// (hertz, ms, percent), not in the 0 to 1 form a host uses, so values read from a parameter have
// to be converted before they are compared with a row.
struct ParameterRow
{
    const char* id;
    const char* name;
    const char* label;
    float start, end, interval, skew, defaultValue;
    // Rows that leave out this last field get true; in the table only LATENCY_ID sets it to false.
    bool automatable = true;
};

// The parameter table in registration order: these IDs are stored in host projects and preset files.
const ParameterRow kTable[] = {
    {"PANEL_OPEN_ID", "Selected panel", "", 0, 3, 1, 1, 0},
    {"SHIMMER_ID", "Shimmer - mix", "%", 0, 100, 1, 1, 0},
    {"SHIMMER_LO_ID", "Shimmer - lo amount", "%", 0, 100, 1, 1, 50},
    {"SHIMMER_HI_ID", "Shimmer - hi amount", "%", 0, 100, 1, 1, 50},
    {"SHIMMER_POWER_ID", "Shimmer - power", "", 0, 1, 1, 1, 1},
    {"SOURCE_ID", "Shimmer - source amount", "%", 0, 100, 1, 1, 100},
    {"DETUNE_ID", "Detune - mix", "%", 0, 100, 1, 1, 0},
    {"DETUNE_WOW_ID", "Detune - wow", "%", 0, 100, 1, 1, 50},
    {"DETUNE_SHAKE_ID", "Detune - shake", "%", 0, 100, 1, 1, 50},
    {"DETUNE_SPEED_ID", "Detune - speed", "%", 0, 100, 1, 1, 25},
    {"DETUNE_POWER_ID", "Detune - power", "", 0, 1, 1, 1, 1},
    {"DUCKER_ID", "Ducker - mix", "%", 0, 100, 1, 1, 0},
    {"DUCKER_THRESHOLD_ID", "Ducker - threshold", "db", -48, 0, 0.1f, 1, -24},
    {"DUCKER_RATIO_ID", "Ducker - ratio", "", 1, 10, 0.1f, 1, 6},
    {"DUCKER_ATTACK_ID", "Ducker - attack", "ms", 0, 1000, 1, 1, 0},
    {"DUCKER_HOLD_ID", "Ducker - hold", "ms", 0, 100, 1, 1, 10},
    {"DUCKER_RELEASE_ID", "Ducker - release", "ms", 0, 5000, 1, 1, 1000},
    {"DUCKER_POWER_ID", "Ducker - power", "", 0, 1, 1, 1, 1},
    {"CURVE_ID", "Curve", "", 0, 2, 1, 1, 0},
    {"TYPE_ID", "Type", "", 0, 4, 1, 1, 2},
    {"SPLIT_ID", "Split", "", 0, 1, 1, 1, 1},
    {"FLIP_ID", "Flip", "", 0, 1, 1, 1, 0},
    {"MIX_ID", "Mix", "%", 0, 100, 1, 1, 50},
    {"PREDELAY_ID", "Predelay", "ms", 0, 1000, 1, 1, 0},
    {"TAIL_ID", "Tail", "ms", 0, 5000, 1, 1, 2500},
    {"WIDTH_ID", "Width", "%", 0, 100, 1, 1, 100},
    {"INPUT_ID", "Input", "db", -48, 48, 0.1f, 1, 0},
    {"OUTPUT_ID", "Output", "db", -48, 48, 0.1f, 1, 0},
    {"HPF_ID", "HPF", "hz", 20, 20000, 1, 0.25f, 80},
    {"LPF_ID", "LPF", "hz", 20, 20000, 1, 0.25f, 7500},
    {"RANDOM_ID", "Timbre", "", 0, 100, 1, 1, 0},
    {"LATENCY_ID", "Latency", "", 0, 1, 1, 1, 0, false},
};

// Looks a parameter up by id and fails the calling test, naming the id, if there is none. The
// processor owns the result, so the reference must not outlive it.
juce::RangedAudioParameter& parameter(Template01AudioProcessor& processor, const juce::String& id)
{
    auto* found = processor.getValueTreeState().getParameter(id);
    EXPECT_NE(found, nullptr) << id;
    return *found;
}

// Sets a parameter from typed text the way a host or a text box does.
float typed(Template01AudioProcessor& processor, const juce::String& id, const juce::String& text)
{
    // The text is parsed to a normalised 0 to 1 value, which is the form setValueNotifyingHost
    // takes. Reading the value back through convertFrom0to1 returns real units, so the result
    // shows the parsing, clamping and snapping together: "75%" for MIX_ID is set as 0.75 and comes
    // back as 75.
    auto& p = parameter(processor, id);
    p.setValueNotifyingHost(p.getValueForText(text));
    return p.convertFrom0to1(p.getValue());
}
} // namespace

TEST(ParameterTable, RegistersTheThirtyTwoParametersInTableOrder)
{
    Template01AudioProcessor processor;
    const auto& parameters = processor.getParameters();
    // Must hold before the loop, which uses one index for both lists; with more parameters than
    // rows it would read past the end of kTable.
    ASSERT_EQ(parameters.size(), static_cast<int>(std::size(kTable)));

    for (int i = 0; i < parameters.size(); ++i)
    {
        const auto& row = kTable[i];
        // The range is not available from the base parameter type that getParameters returns, so
        // each entry is cast to the value tree's own parameter class.
        auto* p = dynamic_cast<juce::AudioProcessorValueTreeState::Parameter*>(parameters[i]);
        ASSERT_NE(p, nullptr);
        SCOPED_TRACE(row.id);
        EXPECT_EQ(p->getParameterID(), row.id);
        EXPECT_EQ(p->getName(100), row.name);
        EXPECT_EQ(p->getLabel(), row.label);
        const auto& range = p->getNormalisableRange();
        EXPECT_FLOAT_EQ(range.start, row.start);
        EXPECT_FLOAT_EQ(range.end, row.end);
        EXPECT_FLOAT_EQ(range.interval, row.interval);
        EXPECT_FLOAT_EQ(range.skew, row.skew);
        EXPECT_FALSE(range.symmetricSkew);
        // The default is stored normalised, so it goes through the range first. For HPF_ID, 80 Hz
        // is ((80 - 20) / 19980) ^ 0.25, about 0.234, and converts back to 80.
        EXPECT_FLOAT_EQ(range.convertFrom0to1(p->getDefaultValue()), row.defaultValue);
        // The raw value is already in real units and needs no conversion. It must equal the
        // default on a new processor, before any prepare or state restore.
        EXPECT_FLOAT_EQ(processor.getValueTreeState().getRawParameterValue(row.id)->load(), row.defaultValue);
        EXPECT_EQ(p->isAutomatable(), row.automatable);
        EXPECT_FALSE(p->isMetaParameter());
        // Holds for the two-position rows too: a power switch is a float range from 0 to 1 with a
        // step of 1, not a boolean or discrete parameter.
        EXPECT_FALSE(p->isDiscrete());
        EXPECT_FALSE(p->isBoolean());
    }
}

// Checks the two conversions as plain functions first, then through HPF_ID and LPF_ID to show that
// those parameters use them.
TEST(ParameterTable, FrequencyTextFunctions)
{
    // From 1000 up the text is in thousands with one decimal, so 19999 rounds to "20.0k". The
    // upper limit itself is written without a decimal, which makes 20000 and 19999 read
    // differently.
    const std::pair<float, const char*> shown[] = {{80.0f, "80"},     {999.0f, "999"},     {1000.0f, "1.0k"},
                                                   {7500.0f, "7.5k"}, {19999.0f, "20.0k"}, {20000.0f, "20k"}};
    for (const auto& [hertz, text] : shown)
        EXPECT_EQ(FrequencyText::valueToText(hertz), text) << hertz;

    // Parsing ends in whole hertz within 20 to 20000: "25k" is held at 20000 and "5" at 20. Halves
    // go to the even neighbour, so 80.5 gives 80 while 81.5 gives 82. Only a small k multiplies:
    // "2K" reads as 2 and is then raised to 20.
    const std::pair<const char*, float> parsed[] = {{"12k", 12000.0f}, {"2.5k", 2500.0f}, {"25k", 20000.0f},
                                                    {"5", 20.0f},      {"80.5", 80.0f},   {"81.5", 82.0f},
                                                    {"2K", 20.0f},     {"440", 440.0f},   {"7.5k", 7500.0f}};
    for (const auto& [text, hertz] : parsed)
        EXPECT_EQ(FrequencyText::textToValue(text), hertz) << text;

    Template01AudioProcessor processor;
    EXPECT_EQ(parameter(processor, "LPF_ID").getCurrentValueAsText(), "7.5k");
    EXPECT_EQ(parameter(processor, "HPF_ID").getCurrentValueAsText(), "80");
    EXPECT_FLOAT_EQ(typed(processor, "HPF_ID", "12k"), 12000.0f);
}

TEST(ParameterTable, DefaultTextFunctionsAndSnapping)
{
    Template01AudioProcessor processor;
    EXPECT_EQ(parameter(processor, "MIX_ID").getCurrentValueAsText(), "50");
    // getText expects a normalised value, so -24.3 is first turned into (-24.3 + 48) / 48 =
    // 0.49375. The text must come back with one decimal, matching the 0.1 step.
    EXPECT_EQ(parameter(processor, "DUCKER_THRESHOLD_ID")
                  .getText(parameter(processor, "DUCKER_THRESHOLD_ID").convertTo0to1(-24.3f), 100),
              "-24.3");

    EXPECT_FLOAT_EQ(typed(processor, "DUCKER_RATIO_ID", "abc"), 1.0f) << "no number reads as 0, clamped to the start";
    EXPECT_FLOAT_EQ(typed(processor, "MIX_ID", "75%"), 75.0f);
    // -24.33 lies 236.7 steps of 0.1 above -48; the nearest whole step is 237, which is -24.3.
    EXPECT_NEAR(typed(processor, "DUCKER_THRESHOLD_ID", "-24.33"), -24.3f, 1e-4f) << "tenths only";
    EXPECT_NEAR(typed(processor, "INPUT_ID", "-3.5 db"), -3.5f, 1e-4f);
    // With skew 0.25 the position is raised to the power 4: 0.5 ^ 4 = 0.0625, and 20 + 0.0625 *
    // 19980 = 1268.75. The tolerance leaves room for snapping to whole hertz.
    EXPECT_NEAR(parameter(processor, "HPF_ID").convertFrom0to1(0.5f), 1268.75f, 1.0f) << "skew 0.25 mid-point";
}

TEST(ProcessorShell, DeclarationsToTheHost)
{
    Template01AudioProcessor processor;
    EXPECT_EQ(processor.getName(), "Brimvale");
    EXPECT_FALSE(processor.acceptsMidi());
    EXPECT_FALSE(processor.producesMidi());
    EXPECT_FALSE(processor.isMidiEffect());
    EXPECT_GT(processor.getTailLengthSeconds(), 2.5) << "the default tail and what the effects add";
    EXPECT_EQ(processor.getNumPrograms(), 11) << "the factory presets";
    EXPECT_EQ(processor.getCurrentProgram(), 0);
    EXPECT_EQ(processor.getProgramName(0), "Bright Short");
    EXPECT_EQ(processor.getProgramName(10), "Tape Wash");
    // Valid programs are 0 to 10; asking for the name one past the end gives an empty string.
    EXPECT_EQ(processor.getProgramName(11), "");
    EXPECT_EQ(processor.getLatencySamples(), 4096);
    EXPECT_TRUE(processor.hasEditor());
    EXPECT_EQ(processor.getTotalNumInputChannels(), 2);
    EXPECT_EQ(processor.getTotalNumOutputChannels(), 2);
    EXPECT_EQ(processor.getBus(true, 0)->getName(), "Input");
    EXPECT_EQ(processor.getBus(false, 0)->getName(), "Output");

    // Programs that do not exist, and renaming one, change nothing.
    const auto before = processor.getValueTreeState().copyState().toXmlString();
    // -1 and 11 are the nearest indices outside 0 to 10. Comparing the whole state as XML
    // afterwards catches a change to any value kept in the tree, not just to the program number.
    processor.setCurrentProgram(-1);
    processor.setCurrentProgram(11);
    processor.changeProgramName(0, "x");
    EXPECT_EQ(processor.getCurrentProgram(), 0);
    EXPECT_EQ(processor.getProgramName(0), "Bright Short");
    // A new processor reports program 0 but the preset name "Default", so the program number alone
    // does not mean that preset has been loaded.
    EXPECT_EQ(processor.getPresetName(), "Default");
    EXPECT_EQ(before, processor.getValueTreeState().copyState().toXmlString());

    // createPluginFilter hands over ownership of a raw pointer, hence the unique_ptr.
    std::unique_ptr<juce::AudioProcessor> fromFactory(createPluginFilter());
    EXPECT_NE(dynamic_cast<Template01AudioProcessor*>(fromFactory.get()), nullptr);
}

namespace
{
// Reports of a changed program to the host.
struct ProgramChangeReports : juce::AudioProcessorListener
{
    // Left empty because loading a program also moves parameters, and those notifications are not
    // what is being counted.
    void audioProcessorParameterChanged(juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails& details) override
    {
        // The same callback also announces other changes, such as latency, so the flag has to be
        // tested.
        count += details.programChanged ? 1 : 0;
    }
    int count = 0;
};
} // namespace

// The factory presets are the programs of every format, in the preset bar's order (by name). A program the host
// chooses is not reported back as a change; one the preset bar loads is.
TEST(ProcessorShell, TheFactoryPresetsAreTheProgramsOfEveryFormat)
{
    using Type = juce::AudioProcessor::WrapperType;
    for (const auto type : {Type::wrapperType_LV2, Type::wrapperType_VST3, Type::wrapperType_Standalone})
    {
        // The type is picked up during construction, so it must be set before the processor is
        // made. It stays in force until set again; without the reset below, processors built later
        // would take on this format.
        juce::AudioProcessor::setTypeOfNextNewPlugin(type);
        // Processors are large (the engine holds its buffers by value): on the heap.
        const auto processor = std::make_unique<Template01AudioProcessor>();
        juce::AudioProcessor::setTypeOfNextNewPlugin(Type::wrapperType_Undefined);
        SCOPED_TRACE(juce::AudioProcessor::getWrapperTypeDescription(type));
        ASSERT_EQ(processor->wrapperType, type);
        ASSERT_EQ(processor->getNumPrograms(), 11);
        EXPECT_EQ(processor->getProgramName(0), "Bright Short");
        EXPECT_EQ(processor->getProgramName(10), "Tape Wash");
        // Strictly less, so the names must be distinct as well as sorted.
        for (int program = 1; program < processor->getNumPrograms(); ++program)
            EXPECT_LT(processor->getProgramName(program - 1), processor->getProgramName(program));

        ProgramChangeReports reports;
        processor->addListener(&reports);
        processor->setCurrentProgram(5);
        EXPECT_EQ(processor->getPresetName(), processor->getProgramName(5));
        // Checked before the next call, so that the single report counted at the end can only come
        // from factoryPresetLoaded.
        EXPECT_EQ(reports.count, 0);
        processor->factoryPresetLoaded(3);
        processor->removeListener(&reports);
        EXPECT_EQ(processor->getCurrentProgram(), 3);
        EXPECT_EQ(reports.count, 1);
    }
}

// The program is part of the saved state: the factory preset the preset name names, else (after a preset of the
// user's own, which leaves the program as it was) the one written beside the name, else the first. Only the
// middle case writes the program, so a state of the first program and any other name is written as before.
TEST(ProcessorShell, TheSavedStateKeepsTheProgram)
{
    // One history of a processor before it is saved, and whether the saved XML should then carry a
    // PROGRAM attribute.
    struct Case
    {
        int program;          // chosen by the host, -1 for none
        const char* userName; // a user's preset loaded after it, or nullptr
        bool programWritten;
    };
    // With {5, none} the preset name is enough to find the program again. With {7, "Mine"} the
    // name matches no factory preset, so 7 has to be written. The other cases end on program 0,
    // which is also what a reader falls back to, so nothing is written.
    for (const auto& [program, userName, programWritten] :
         {Case{5, nullptr, false}, Case{7, "Mine", true}, Case{-1, "Mine", false}, Case{0, "Mine", false},
          Case{-1, nullptr, false}})
    {
        SCOPED_TRACE(juce::String(program) + " " + (userName != nullptr ? userName : "-"));
        const auto saved = std::make_unique<Template01AudioProcessor>();
        if (program >= 0)
            saved->setCurrentProgram(program);
        // Comes after the program is chosen, because choosing a program sets the preset name as
        // well and would replace "Mine".
        if (userName != nullptr)
            saved->setPresetName(userName);
        juce::MemoryBlock state;
        saved->getStateInformation(state);
        const auto xml = juce::AudioProcessor::getXmlFromBinary(state.getData(), int(state.getSize()));
        ASSERT_NE(xml, nullptr);
        EXPECT_EQ(xml->hasAttribute("PROGRAM"), programWritten);

        const auto restored = std::make_unique<Template01AudioProcessor>();
        // Program 9 appears in none of the cases, so a restore that left the program alone would
        // be noticed.
        restored->setCurrentProgram(9);
        restored->setStateInformation(state.getData(), int(state.getSize()));
        // A case with no program chosen (-1) stays on the initial program 0.
        EXPECT_EQ(restored->getCurrentProgram(), std::max(program, 0));
        EXPECT_EQ(restored->getPresetName(), saved->getPresetName());
        // Compared exactly, without a tolerance: saving and restoring must not shift a normalised
        // value at all.
        for (int i = 0; i < saved->getParameters().size(); ++i)
            EXPECT_EQ(restored->getParameters()[i]->getValue(), saved->getParameters()[i]->getValue()) << i;
        juce::MemoryBlock again;
        restored->getStateInformation(again);
        EXPECT_TRUE(again == state) << "the restored state saves the same bytes";
    }

    // A written program that is none of them reads as the first.
    for (const char* written : {"11", "-1", "x", "2.5", "nan", "2147483648"})
    {
        // The texts cover one past the last program, a negative, no number, a fraction that must
        // not be cut down to 2, not-a-number, and one more than a 32-bit int can hold.
        SCOPED_TRACE(written);
        const auto processor = std::make_unique<Template01AudioProcessor>();
        // Starting from program 4 makes the fall back to 0 visible. The name "Mine" matches no
        // factory preset, so the PROGRAM attribute is what decides.
        processor->setCurrentProgram(4);
        processor->setPresetName("Mine");
        juce::MemoryBlock state;
        processor->getStateInformation(state);
        auto xml = juce::AudioProcessor::getXmlFromBinary(state.getData(), int(state.getSize()));
        ASSERT_NE(xml, nullptr);
        xml->setAttribute("PROGRAM", juce::String(written));
        juce::AudioProcessor::copyXmlToBinary(*xml, state);
        processor->setStateInformation(state.getData(), int(state.getSize()));
        EXPECT_EQ(processor->getCurrentProgram(), 0);
        EXPECT_EQ(processor->getPresetName(), "Mine");
    }
}

namespace
{
// Counts the values the processor announces to its host.
struct AnnouncedValues : juce::AudioProcessorListener
{
    // Counts notifications, not distinct parameters, so one value announced twice adds two.
    void audioProcessorParameterChanged(juce::AudioProcessor*, int, float) override { ++count; }
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails&) override {}
    int count = 0;
};
} // namespace

TEST(ProcessorShell, OnlyAnLv2HostIsToldTheValuesItDidNotSet)
{
    // LV2 hosts learn values only from the plug-in's messages; other hosts read them and would take an
    // announcement for an edit.
    for (auto format : {juce::AudioProcessor::wrapperType_LV2, juce::AudioProcessor::wrapperType_VST3,
                        juce::AudioProcessor::wrapperType_Standalone, juce::AudioProcessor::wrapperType_Undefined})
    {
        const bool lv2 = format == juce::AudioProcessor::wrapperType_LV2;
        SCOPED_TRACE(juce::AudioProcessor::getWrapperTypeDescription(format));
        juce::AudioProcessor::setTypeOfNextNewPlugin(format);
        Template01AudioProcessor processor;
        juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_Undefined);
        AnnouncedValues announced;
        // Attached before prepareToPlay, so the announcements counted as "on creation" include
        // those made while preparing.
        processor.addListener(&announced);

        processor.prepareToPlay(48000.0, 512);
        EXPECT_EQ(announced.count, lv2 ? Template01AudioProcessor::kNumParameters : 0) << "on creation";

        juce::MemoryBlock state;
        processor.getStateInformation(state);
        // The state was saved just above, so restoring it alters no value. The LV2 host is still
        // told every value again, which takes the running count from 32 to 64.
        processor.setStateInformation(state.getData(), int(state.getSize()));
        EXPECT_EQ(announced.count, lv2 ? 2 * Template01AudioProcessor::kNumParameters : 0) << "after a restore";

        // Every host hears of the values a program chosen on the message thread sets; an LV2 host, which
        // restores it as a preset, also of the others. A program sets every parameter but the latency, which
        // belongs to the session.
        const int beforeProgram = announced.count;
        processor.setCurrentProgram(0);
        const int setByProgram = Template01AudioProcessor::kNumParameters - 1;
        // With 32 parameters a program sets 31. An LV2 host hears those 31 and then the full 32,
        // which is 63; the other formats hear 31.
        EXPECT_EQ(announced.count - beforeProgram,
                  lv2 ? setByProgram + Template01AudioProcessor::kNumParameters : setByProgram)
            << "after the preset";
        processor.removeListener(&announced);
    }
}

TEST(ProcessorShell, AcceptsOnlyMatchingMonoOrStereoLayouts)
{
    Template01AudioProcessor processor;
    using Set = juce::AudioChannelSet;
    // Matching alone is not enough: 5.1 to 5.1 is refused, and so is a disabled bus on either
    // side.
    struct Case
    {
        Set in, out;
        bool supported;
    };
    const Case cases[] = {
        {Set::mono(), Set::mono(), true},
        {Set::stereo(), Set::stereo(), true},
        {Set::mono(), Set::stereo(), false},
        {Set::stereo(), Set::mono(), false},
        {Set::create5point1(), Set::create5point1(), false},
        {Set::disabled(), Set::stereo(), false},
        {Set::stereo(), Set::disabled(), false},
    };
    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        // One bus in each direction mirrors the processor's own arrangement; a layout with a
        // different number of buses would be refused for that reason, whatever its channels.
        layout.inputBuses.add(c.in);
        layout.outputBuses.add(c.out);
        EXPECT_EQ(processor.checkBusesLayoutSupported(layout), c.supported)
            << c.in.getDescription() << " -> " << c.out.getDescription();
    }
}

namespace
{
// Notes each id passed to onParameterChanged and then forwards it, so the processor still acts on
// the change while the test sees the sequence.
class RecordingShell : public Template01AudioProcessor
{
public:
    void onParameterChanged(juce::String parameterID) override
    {
        delivered.add(parameterID);
        Template01AudioProcessor::onParameterChanged(parameterID);
    }
    // Keeps duplicates and arrival order, so a repeated or misplaced delivery shows up in a
    // comparison.
    juce::StringArray delivered;
};
} // namespace

TEST(ProcessorShell, FirstPrepareDeliversEveryDefaultOnceInTableOrder)
{
    RecordingShell processor;
    EXPECT_TRUE(processor.delivered.isEmpty()) << "nothing reaches the engine before prepare";
    processor.prepareToPlay(48000.0, 512);

    juce::StringArray expected;
    for (const auto& row : kTable)
        expected.add(row.id);
    EXPECT_EQ(processor.delivered, expected);

    // Two channels of zero samples: the block call runs without any audio, and what the test looks
    // at is whether it delivers parameters again.
    juce::AudioBuffer<float> buffer(2, 0);
    juce::MidiBuffer midi;
    processor.processBlock(buffer, midi);
    // The list only ever grows, so an unchanged size is enough to show that the block delivered
    // nothing.
    EXPECT_EQ(processor.delivered.size(), expected.size()) << "nothing is delivered twice";
}
