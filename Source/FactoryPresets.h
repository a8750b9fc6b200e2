#pragma once

// The factory presets as named parameter sets in real-world units (percent, milliseconds, hertz,
// decibels, selector index, switch 0/1). A parameter a set leaves out keeps its default, so every
// preset file written from these sets holds the full, current parameter table.

#include "ParameterManager.h"
#include "ParameterTable.h"
#include "PresetManager.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

namespace FactoryPresets
{
struct Preset
{
    std::string name;
    std::vector<std::pair<Param, float>> values;
};

inline const std::vector<Preset>& all()
{
    // Selector values are indices into the table's choice names: type 0 "BRIGHT XL" .. 4 "DARK XL", curve 0
    // "NATURAL", 1 "TRIANGLE", 2 "SQUARE".
    static const std::vector<Preset> presets = {
        {"Small Room",
         {{Param::tail, 600},
          {Param::predelay, 4},
          {Param::mix, 28},
          {Param::type, 2},
          {Param::width, 70},
          {Param::hpf, 150},
          {Param::lpf, 9000}}},
        {"Large Hall",
         {{Param::tail, 3800},
          {Param::predelay, 32},
          {Param::mix, 38},
          {Param::type, 3},
          {Param::width, 100},
          {Param::hpf, 90},
          {Param::lpf, 6500},
          {Param::random, 7}}},
        {"Endless Ambience",
         {{Param::tail, 5000},
          {Param::predelay, 90},
          {Param::mix, 65},
          {Param::type, 3},
          {Param::hpf, 220},
          {Param::lpf, 5200},
          {Param::detune, 20},
          {Param::detuneWow, 40},
          {Param::detuneShake, 10},
          {Param::detuneSpeed, 12},
          {Param::random, 42}}},
        {"Shimmer Pad",
         {{Param::tail, 4500},
          {Param::predelay, 40},
          {Param::mix, 55},
          {Param::type, 2},
          {Param::hpf, 250},
          {Param::lpf, 11000},
          {Param::shimmer, 45},
          {Param::shimmerLow, 20},
          {Param::shimmerHigh, 80},
          {Param::source, 70},
          {Param::random, 13}}},
        {"Tape Wash",
         {{Param::tail, 3200},
          {Param::predelay, 20},
          {Param::mix, 50},
          {Param::type, 4},
          {Param::hpf, 120},
          {Param::lpf, 4200},
          {Param::detune, 70},
          {Param::detuneWow, 75},
          {Param::detuneShake, 35},
          {Param::detuneSpeed, 18}}},
        {"Ducked Vocal",
         {{Param::tail, 2200},
          {Param::predelay, 60},
          {Param::mix, 35},
          {Param::type, 2},
          {Param::hpf, 200},
          {Param::lpf, 8000},
          {Param::ducker, 80},
          {Param::duckerThreshold, -30},
          {Param::duckerRatio, 4},
          {Param::duckerAttack, 10},
          {Param::duckerHold, 50},
          {Param::duckerRelease, 600}}},
        {"Dark Plate",
         {{Param::tail, 1800},
          {Param::predelay, 10},
          {Param::mix, 32},
          {Param::type, 3},
          {Param::width, 100},
          {Param::hpf, 140},
          {Param::lpf, 5500},
          {Param::random, 3}}},
        {"Bright Short",
         {{Param::tail, 400},
          {Param::mix, 25},
          {Param::type, 1},
          {Param::width, 90},
          {Param::hpf, 300},
          {Param::lpf, 16000}}},
        {"Gated Drums",
         {{Param::tail, 320},
          {Param::mix, 40},
          {Param::curve, 2},
          {Param::type, 0},
          {Param::hpf, 180},
          {Param::lpf, 12000},
          {Param::output, -3}}},
        {"Reverse Swell",
         {{Param::tail, 1500},
          {Param::mix, 50},
          {Param::curve, 1},
          {Param::flip, 1},
          {Param::type, 2},
          {Param::hpf, 160},
          {Param::lpf, 9500}}},
        {"Mono Chamber",
         {{Param::tail, 1200},
          {Param::predelay, 15},
          {Param::mix, 30},
          {Param::type, 2},
          {Param::split, 0},
          {Param::width, 40},
          {Param::hpf, 100},
          {Param::lpf, 7000}}},
    };
    return presets;
}

// The factory presets as the preset files the plug-in writes of them, sorted by name as the preset bar lists
// them: the plug-in's programs, and what the build installs, from the processor's parameters in their order.
inline std::vector<PresetText> files(const juce::Array<juce::AudioProcessorParameter*>& parameters)
{
    const auto order = PresetManager::presetParameters(parameters);
    std::vector<PresetText> texts;
    for (const auto& preset : all())
    {
        const auto valueOf = [&preset](const juce::RangedAudioParameter& parameter)
        {
            for (const auto& [param, value] : preset.values)
                if (parameter.paramID == idOf(param))
                    return parameter.convertTo0to1(value);
            return parameter.getDefaultValue();
        };
        texts.push_back({preset.name, PresetManager::writePreset(order, valueOf)});
    }
    std::sort(texts.begin(), texts.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    return texts;
}

// Sets every parameter to its default, then the preset's values. Returns an empty text on success, or
// what is wrong: a value its range would clamp or snap to another one.
inline std::string apply(juce::AudioProcessorValueTreeState& parameters, const Preset& preset)
{
    for (auto* parameter : parameters.processor.getParameters())
        parameter->setValueNotifyingHost(parameter->getDefaultValue());

    for (const auto& [param, value] : preset.values)
    {
        const std::string id = idOf(param);
        auto* parameter = parameters.getParameter(id);

        const auto& range = parameter->getNormalisableRange();
        if (value < range.start || value > range.end ||
            std::abs(range.snapToLegalValue(value) - value) > 1.0e-3f * range.interval)
            return preset.name + ": " + id + " cannot hold " + std::to_string(value);

        parameter->setValueNotifyingHost(parameter->convertTo0to1(value));
    }
    return {};
}
} // namespace FactoryPresets
