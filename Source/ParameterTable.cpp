/*
 * Keeps the constant table that ties a parameter's ID, range, default and text style to the call
 * that moves its value into the engine, and converts the cutoffs' frequencies to and from text. A
 * row is found by position, with the number behind Param as the index, so row order is part of the
 * contract and is compared at compile time. The apply entries take a value in the parameter's own
 * units and do the scaling themselves: a shimmer mix of 50 arrives as 0.5, while a lo amount of 50
 * arrives as 1.0. Nothing here changes at run time, so lookups need no locking and no setup call.
 */
#include "ParameterTable.h"
#include "Brimvale.h"

#include <cmath>

namespace FrequencyText
{
// The text is shorter than the value and can lose digits: 1234 Hz becomes "1.2k", which
// textToValue reads back as 1200. Code that needs the exact frequency must keep the number, not
// the text.
juce::String valueToText(float hertz)
{
    // The branch is chosen before rounding, so 999.6 prints as "1000", not "1.0k".
    if (hertz < 1000.0f)
        return juce::String::formatted("%.0f", static_cast<double>(hertz));
    // One decimal is kept even when it is zero: 1000 gives "1.0k" and 7500 gives "7.5k". Values
    // just under the limit round up within this form, so 19960 gives "20.0k".
    if (hertz < 20000.0f)
        return juce::String::formatted("%.1fk", static_cast<double>(hertz) / 1000.0);
    // The top of the cutoff range drops the decimal, so 20000 gives "20k". Both "20k" and "20.0k"
    // read back as 20000.
    return juce::String::formatted("%.0fk", static_cast<double>(hertz) / 1000.0);
}

// Accepts whatever was typed and returns a whole number of hertz from 20 to 20000. Text with no
// leading number reads as 0 and so ends up at 20, with no separate error result.
float textToValue(const juce::String& text)
{
    // Only a lower-case "k" multiplies; "2K" reads as 2 Hz and is clamped up.
    const int kiloIndex = text.indexOfChar('k');
    // Only what stands before the first "k" is parsed, so "7.5k" and "7.5kHz" both give 7.5 * 1000
    // = 7500. A lone "k" leaves an empty string, which reads as 0.
    const float value = kiloIndex >= 0 ? text.substring(0, kiloIndex).getFloatValue() * 1000.0f : text.getFloatValue();

    // These limits match the start and end of the HPF and LPF ranges in the table; change them
    // together. Both are whole numbers, so the rounding below cannot push a value back outside
    // them.
    if (value > 20000.0f)
        return 20000.0f;
    if (value < 20.0f)
        return 20.0f;
    // nearbyint rounds halves to even in the default rounding mode.
    return std::nearbyint(value);
}
} // namespace FrequencyText

namespace
{
using Text = ParameterRow::Text;

// Turns a switch parameter's float into a bool for the power, split and flip rows.
bool isOn(float v)
{
    // The midpoint counts as on: 0.5 is on, 0.49 is off. A NaN fails the comparison and reads as
    // off.
    return v >= 0.5f;
}

// The table. Values v reach apply in the parameter's own units (percent, ms, Hz, dB, index, switch position).
// Range: start, end, interval and, where it is not 1, skew.
// clang-format off
constexpr std::array<ParameterRow, ParameterTable::kNumParameters> kTable = {{
    // parameter             ID                     name                       label range                 default
    //     text kind, editor caption, selector choice names, how a value reaches the engine
    {Param::panelOpen,       "PANEL_OPEN_ID",       "Selected panel",          "",   {0, 3, 1},             0,
        Text::number, nullptr, {}, nullptr},
    {Param::shimmer,         "SHIMMER_ID",          "Shimmer - mix",           "%",  {0, 100, 1},           0,
        Text::number, "SHIMMER", {}, [](Brimvale& e, float v) { e.setShimmer(double(v) / 100.0); }},
    {Param::shimmerLow,      "SHIMMER_LO_ID",       "Shimmer - lo amount",     "%",  {0, 100, 1},           50,
        Text::number, "lo octave", {}, [](Brimvale& e, float v) { e.setShimmerLow(2.0 * (double(v) / 100.0)); }},
    {Param::shimmerHigh,     "SHIMMER_HI_ID",       "Shimmer - hi amount",     "%",  {0, 100, 1},           50,
        Text::number, "hi octave", {}, [](Brimvale& e, float v) { e.setShimmerHigh(2.0 * (double(v) / 100.0)); }},
    {Param::shimmerPower,    "SHIMMER_POWER_ID",    "Shimmer - power",         "",   {0, 1, 1},             1,
        Text::number, nullptr, {}, [](Brimvale& e, float v) { e.setShimmerOn(isOn(v)); }},
    {Param::source,          "SOURCE_ID",           "Shimmer - source amount", "%",  {0, 100, 1},           100,
        Text::number, "source", {}, [](Brimvale& e, float v) { e.setShimmerSource(double(v) / 100.0); }},
    {Param::detune,          "DETUNE_ID",           "Detune - mix",            "%",  {0, 100, 1},           0,
        Text::number, "DETUNE", {}, [](Brimvale& e, float v) { e.setDetune(double(v) / Brimvale::kDetuneDepthDivisor / 100.0); }},
    {Param::detuneWow,       "DETUNE_WOW_ID",       "Detune - wow",            "%",  {0, 100, 1},           50,
        Text::number, "wow", {}, [](Brimvale& e, float v) { e.setDetuneWow(double(v) / 100.0); }},
    {Param::detuneShake,     "DETUNE_SHAKE_ID",     "Detune - shake",          "%",  {0, 100, 1},           50,
        Text::number, "shake", {}, [](Brimvale& e, float v) { e.setDetuneShake(double(v) / 100.0); }},
    {Param::detuneSpeed,     "DETUNE_SPEED_ID",     "Detune - speed",          "%",  {0, 100, 1},           25,
        Text::number, "speed", {}, [](Brimvale& e, float v) { e.setDetuneSpeed(double(v)); }},
    {Param::detunePower,     "DETUNE_POWER_ID",     "Detune - power",          "",   {0, 1, 1},             1,
        Text::number, nullptr, {}, [](Brimvale& e, float v) { e.setDetuneOn(isOn(v)); }},
    {Param::ducker,          "DUCKER_ID",           "Ducker - mix",            "%",  {0, 100, 1},           0,
        Text::number, "DUCKER", {}, [](Brimvale& e, float v) { e.setDucker(double(v) / 100.0); }},
    {Param::duckerThreshold, "DUCKER_THRESHOLD_ID", "Ducker - threshold",      "db", {-48, 0, 0.1f},        -24,
        Text::number, "threshold", {}, [](Brimvale& e, float v) { e.setDuckerThreshold(double(v)); }},
    {Param::duckerRatio,     "DUCKER_RATIO_ID",     "Ducker - ratio",          "",   {1, 10, 0.1f},         6,
        Text::number, "ratio", {}, [](Brimvale& e, float v) { e.setDuckerRatio(double(v)); }},
    {Param::duckerAttack,    "DUCKER_ATTACK_ID",    "Ducker - attack",         "ms", {0, 1000, 1},          0,
        Text::number, "attack", {}, [](Brimvale& e, float v) { e.setDuckerAttack(double(v)); }},
    {Param::duckerHold,      "DUCKER_HOLD_ID",      "Ducker - hold",           "ms", {0, 100, 1},           10,
        Text::number, "hold", {}, [](Brimvale& e, float v) { e.setDuckerHold(double(v)); }},
    {Param::duckerRelease,   "DUCKER_RELEASE_ID",   "Ducker - release",        "ms", {0, 5000, 1},          1000,
        Text::number, "release", {}, [](Brimvale& e, float v) { e.setDuckerRelease(double(v)); }},
    {Param::duckerPower,     "DUCKER_POWER_ID",     "Ducker - power",          "",   {0, 1, 1},             1,
        Text::number, nullptr, {}, [](Brimvale& e, float v) { e.setDuckerOn(isOn(v)); }},
    {Param::curve,           "CURVE_ID",            "Curve",                   "",   {0, 2, 1},             0,
        Text::number, nullptr, {"NATURAL", "TRIANGLE", "SQUARE"}, [](Brimvale& e, float v) { e.setCurve(int(v)); }},
    {Param::type,            "TYPE_ID",             "Type",                    "",   {0, 4, 1},             2,
        Text::number, nullptr, {"BRIGHT XL", "BRIGHT", "FLAT", "DARK", "DARK XL"},
        [](Brimvale& e, float v) { e.setNoiseTypeChoice(int(v)); }},
    {Param::split,           "SPLIT_ID",            "Split",                   "",   {0, 1, 1},             1,
        Text::number, "SPLIT", {}, [](Brimvale& e, float v) { e.setSplit(isOn(v)); }},
    {Param::flip,            "FLIP_ID",             "Flip",                    "",   {0, 1, 1},             0,
        Text::number, "FLIP", {}, [](Brimvale& e, float v) { e.setFlip(isOn(v)); }},
    {Param::mix,             "MIX_ID",              "Mix",                     "%",  {0, 100, 1},           50,
        Text::number, "mix", {}, [](Brimvale& e, float v) { e.setMix(double(v) / 100.0); }},
    {Param::predelay,        "PREDELAY_ID",         "Predelay",                "ms", {0, Brimvale::kLongestPreDelayMs, 1}, 0,
        Text::number, "delay", {}, [](Brimvale& e, float v) { e.setPreDelay(double(v)); }},
    {Param::tail,            "TAIL_ID",             "Tail",                    "ms", {0, Brimvale::kLongestTailMs, 1}, 2500,
        Text::number, "tail", {}, [](Brimvale& e, float v) { e.setTail(double(v)); }},
    {Param::width,           "WIDTH_ID",            "Width",                   "%",  {0, 100, 1},           100,
        Text::number, "width", {}, [](Brimvale& e, float v) { e.setWidth(double(v) / 100.0); }},
    {Param::input,           "INPUT_ID",            "Input",                   "db", {-48, 48, 0.1f},       0,
        Text::number, "input", {}, [](Brimvale& e, float v) { e.setInput(double(v)); }},
    {Param::output,          "OUTPUT_ID",           "Output",                  "db", {-48, 48, 0.1f},       0,
        Text::number, "output", {}, [](Brimvale& e, float v) { e.setOutput(double(v)); }},
    {Param::hpf,             "HPF_ID",              "HPF",                     "hz", {20, 20000, 1, 0.25f}, 80,
        Text::frequency, "hpf", {}, [](Brimvale& e, float v) { e.setHighPass(double(v)); }},
    {Param::lpf,             "LPF_ID",              "LPF",                     "hz", {20, 20000, 1, 0.25f}, 7500,
        Text::frequency, "lpf", {}, [](Brimvale& e, float v) { e.setLowPass(double(v)); }},
    {Param::random,          "RANDOM_ID",           "Timbre",                  "",   {0, 100, 1},           0,
        Text::number, "TIMBRE", {}, [](Brimvale& e, float v) { e.setReverbNoiseSeedValue(int(v)); }},
}};
// clang-format on

// A row out of place (or missing) would give one parameter another's ID; a selector needs a name for every value.
constexpr bool rowsAreInOrderWithTheirChoices()
{
    // Counts positions alongside the range-for, to compare each row's place with its enum number.
    int index = 0;
    for (const auto& row : kTable)
    {
        // The old index is compared and then advanced, so the third row must hold the Param
        // numbered 2. Rows left out of the initialiser are value-initialised with param 0, which
        // fails at any index but 0.
        if (static_cast<int>(row.param) != index++)
            return false;
        // An empty first name marks a row that is not a selector, and its names are skipped. For a
        // range ending at 2, entries 0, 1 and 2 must be filled. The size test comes before the
        // array access, so a range ending at 5 is rejected without reading past the fifth name.
        // Names beyond the range's end are not noticed.
        if (row.choices[0] != nullptr)
            for (int value = 0; value <= static_cast<int>(row.range.end); ++value)
                if (value >= ParameterRow::kMaxChoices || row.choices[static_cast<size_t>(value)] == nullptr)
                    return false;
    }
    return true;
}
// A mismatch stops the build, which is what lets get() index directly instead of searching for the
// parameter.
static_assert(rowsAreInOrderWithTheirChoices(), "one row per parameter in the order of Param, selectors named");
} // namespace

// The position of a name in the result has to equal the parameter value, because the editor gives
// item i the ID i + 1 and selects by value + 1. For the curve, value 2 is "SQUARE", item ID 3.
juce::StringArray ParameterRow::choiceNames() const
{
    juce::StringArray names;
    // Unused entries are dropped, so the curve's five slots yield three names and a row without
    // choices yields an empty list. A gap in the middle would shift later names down by one; the
    // compile-time check rejects gaps within the range.
    for (const char* choice : choices)
        if (choice != nullptr)
            names.add(choice);
    return names;
}

namespace ParameterTable
{
// Returns a reference to static storage, so it stays valid for the whole run and copies no rows.
// Iterating it follows the order of Param.
const std::array<ParameterRow, kNumParameters>& all()
{
    return kTable;
}

// A constant-time lookup with no bounds check: Param::shimmerLow is 2 and gives the third row. The
// argument must be a declared enumerator, since a number cast to Param from outside could index
// past the array.
const ParameterRow& get(Param param)
{
    return kTable[static_cast<size_t>(param)];
}
} // namespace ParameterTable
