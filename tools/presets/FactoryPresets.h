#pragma once

// The factory presets as named parameter sets in real-world units (percent, milliseconds, hertz,
// decibels, selector index, switch 0/1). A parameter a set leaves out keeps its default, so every
// preset file written from these sets holds the full, current parameter table.

#include "ParameterManager.h"

#include <cmath>
#include <string>
#include <utility>
#include <vector>

namespace FactoryPresets
{
struct Preset
{
    std::string name;
    std::vector<std::pair<std::string, float>> values;
};

inline const std::vector<Preset>& all()
{
    // Selector values: TYPE_ID 0 "BRIGHT XL" .. 4 "DARK XL"; CURVE_ID 0 "NATURAL", 1 "TRIANGLE", 2 "SQUARE".
    static const std::vector<Preset> presets = {
        {"Small Room",
         {{"TAIL_ID", 600},
          {"PREDELAY_ID", 4},
          {"MIX_ID", 28},
          {"TYPE_ID", 2},
          {"WIDTH_ID", 70},
          {"HPF_ID", 150},
          {"LPF_ID", 9000}}},
        {"Large Hall",
         {{"TAIL_ID", 3800},
          {"PREDELAY_ID", 32},
          {"MIX_ID", 38},
          {"TYPE_ID", 3},
          {"WIDTH_ID", 100},
          {"HPF_ID", 90},
          {"LPF_ID", 6500},
          {"RANDOM_ID", 7}}},
        {"Endless Ambience",
         {{"TAIL_ID", 5000},
          {"PREDELAY_ID", 90},
          {"MIX_ID", 65},
          {"TYPE_ID", 3},
          {"HPF_ID", 220},
          {"LPF_ID", 5200},
          {"DETUNE_ID", 20},
          {"DETUNE_WOW_ID", 40},
          {"DETUNE_SHAKE_ID", 10},
          {"DETUNE_SPEED_ID", 12},
          {"RANDOM_ID", 42}}},
        {"Shimmer Pad",
         {{"TAIL_ID", 4500},
          {"PREDELAY_ID", 40},
          {"MIX_ID", 55},
          {"TYPE_ID", 2},
          {"HPF_ID", 250},
          {"LPF_ID", 11000},
          {"SHIMMER_ID", 45},
          {"SHIMMER_LO_ID", 20},
          {"SHIMMER_HI_ID", 80},
          {"SOURCE_ID", 70},
          {"RANDOM_ID", 13}}},
        {"Tape Wash",
         {{"TAIL_ID", 3200},
          {"PREDELAY_ID", 20},
          {"MIX_ID", 50},
          {"TYPE_ID", 4},
          {"HPF_ID", 120},
          {"LPF_ID", 4200},
          {"DETUNE_ID", 70},
          {"DETUNE_WOW_ID", 75},
          {"DETUNE_SHAKE_ID", 35},
          {"DETUNE_SPEED_ID", 18}}},
        {"Ducked Vocal",
         {{"TAIL_ID", 2200},
          {"PREDELAY_ID", 60},
          {"MIX_ID", 35},
          {"TYPE_ID", 2},
          {"HPF_ID", 200},
          {"LPF_ID", 8000},
          {"DUCKER_ID", 80},
          {"DUCKER_THRESHOLD_ID", -30},
          {"DUCKER_RATIO_ID", 4},
          {"DUCKER_ATTACK_ID", 10},
          {"DUCKER_HOLD_ID", 50},
          {"DUCKER_RELEASE_ID", 600}}},
        {"Dark Plate",
         {{"TAIL_ID", 1800},
          {"PREDELAY_ID", 10},
          {"MIX_ID", 32},
          {"TYPE_ID", 3},
          {"WIDTH_ID", 100},
          {"HPF_ID", 140},
          {"LPF_ID", 5500},
          {"RANDOM_ID", 3}}},
        {"Bright Short",
         {{"TAIL_ID", 400}, {"MIX_ID", 25}, {"TYPE_ID", 1}, {"WIDTH_ID", 90}, {"HPF_ID", 300}, {"LPF_ID", 16000}}},
        {"Gated Drums",
         {{"TAIL_ID", 320},
          {"MIX_ID", 40},
          {"CURVE_ID", 2},
          {"TYPE_ID", 0},
          {"HPF_ID", 180},
          {"LPF_ID", 12000},
          {"OUTPUT_ID", -3}}},
        {"Reverse Swell",
         {{"TAIL_ID", 1500},
          {"MIX_ID", 50},
          {"CURVE_ID", 1},
          {"FLIP_ID", 1},
          {"TYPE_ID", 2},
          {"HPF_ID", 160},
          {"LPF_ID", 9500}}},
        {"Mono Chamber",
         {{"TAIL_ID", 1200},
          {"PREDELAY_ID", 15},
          {"MIX_ID", 30},
          {"TYPE_ID", 2},
          {"SPLIT_ID", 0},
          {"WIDTH_ID", 40},
          {"HPF_ID", 100},
          {"LPF_ID", 7000}}},
    };
    return presets;
}

// Sets every parameter to its default, then the preset's values. Returns an empty text on success, or
// what is wrong: an ID that is not a parameter, or a value its range would clamp or snap to another one.
inline std::string apply(ParameterManager& parameterManager, const Preset& preset)
{
    for (auto* parameter : parameterManager.valueTreeState.processor.getParameters())
        parameter->setValueNotifyingHost(parameter->getDefaultValue());

    for (const auto& [id, value] : preset.values)
    {
        auto* parameter = parameterManager.valueTreeState.getParameter(id);
        if (parameter == nullptr)
            return preset.name + ": no parameter " + id;

        const auto& range = parameter->getNormalisableRange();
        if (value < range.start || value > range.end ||
            std::abs(range.snapToLegalValue(value) - value) > 1.0e-3f * range.interval)
            return preset.name + ": " + id + " cannot hold " + std::to_string(value);

        parameter->setValueNotifyingHost(parameter->convertTo0to1(value));
    }
    return {};
}
} // namespace FactoryPresets
