#pragma once

#include <JuceHeader.h>

#include <array>

class Brimvale;

// Text functions of the two filter cutoffs: "80", "7.5k", "20k"; typed "12k" means 12000 Hz.
namespace FrequencyText
{
juce::String valueToText(float hertz);
float textToValue(const juce::String& text);
} // namespace FrequencyText

// Every parameter, in registration order: the order hosts list them in and preset files store them in.
// Each has one row in the table (ParameterTable.cpp) that declares everything about it.
enum class Param
{
    panelOpen,
    shimmer,
    shimmerLow,
    shimmerHigh,
    shimmerPower,
    source,
    detune,
    detuneWow,
    detuneShake,
    detuneSpeed,
    detunePower,
    ducker,
    duckerThreshold,
    duckerRatio,
    duckerAttack,
    duckerHold,
    duckerRelease,
    duckerPower,
    curve,
    type,
    split,
    flip,
    mix,
    predelay,
    tail,
    width,
    input,
    output,
    hpf,
    lpf,
    random,
    latency // the last one: the count below follows it
};

// One row of the table. What hosts, saved states and preset files see (ID, name, label, range, default,
// text) must never change once released; the caption and choice names are the editor's.
struct ParameterRow
{
    // How values are shown and read as text: the framework's plain number, or the cutoffs' "7.5k".
    enum class Text
    {
        number,
        frequency
    };
    struct Range
    {
        float start, end, interval, skew = 1.0f;
    };
    static constexpr int kMaxChoices = 5;

    Param param;
    const char* id;
    const char* name;
    const char* label;
    Range range;
    float defaultValue;
    Text text;
    // What the editor writes on or beside the parameter's control; nullptr where it shows a picture or a choice
    // alone.
    const char* caption;
    // For selectors, the name of each value from 0 on; the rest are nullptr.
    std::array<const char*, kMaxChoices> choices;
    // Moves a value in the parameter's own units into the engine, on the audio thread; nullptr for the one
    // parameter only the editor uses.
    void (*apply)(Brimvale& engine, float value);
    // A setting of the session rather than of the sound: the host's saved state keeps it, but it is not
    // automatable, and preset files neither save it nor change it.
    bool sessionOnly = false;

    juce::NormalisableRange<float> normalisableRange() const
    {
        return {range.start, range.end, range.interval, range.skew};
    }
    juce::StringArray choiceNames() const;
};

namespace ParameterTable
{
constexpr int kNumParameters = static_cast<int>(Param::latency) + 1;

const std::array<ParameterRow, kNumParameters>& all();
const ParameterRow& get(Param param);
} // namespace ParameterTable

// The parameter's ID, as hosts and files know it.
inline const char* idOf(Param param)
{
    return ParameterTable::get(param).id;
}
