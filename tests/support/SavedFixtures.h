// The table kept beside the committed saved-state fixtures (tests/fixtures/saved-<release>/cases.json): for
// each case the files a release wrote and what restoring them must give.
#pragma once

#include <JuceHeader.h>
#include <gtest/gtest.h>

#include "PluginProcessor.h"

#include <optional>
#include <vector>

namespace SavedFixtures
{
struct Case
{
    juce::String name;
    juce::String presetName;
    std::optional<double> scale;
    std::vector<std::pair<juce::String, float>> values; // every parameter, in its own units
    juce::File state, lv2, preset;                      // preset is missing for state-only cases
};

inline juce::File releaseFolder(const juce::String& release)
{
    return juce::File(BRIMVALE_FIXTURE_DIR).getChildFile("saved-" + release);
}

inline std::vector<Case> load(const juce::String& release)
{
    const auto folder = releaseFolder(release);
    const auto table = juce::JSON::parse(folder.getChildFile("cases.json"));
    std::vector<Case> cases;
    if (auto* list = table["cases"].getArray())
        for (const auto& entry : *list)
        {
            Case c;
            c.name = entry["name"].toString();
            c.presetName = entry["presetName"].toString();
            if (entry.hasProperty("scale"))
                c.scale = double(entry["scale"]);
            if (auto* values = entry["values"].getDynamicObject())
                for (const auto& property : values->getProperties())
                    c.values.emplace_back(property.name.toString(), float(double(property.value)));
            c.state = folder.getChildFile(entry["state"].toString());
            c.lv2 = folder.getChildFile(entry["lv2"].toString());
            if (entry.hasProperty("preset"))
                c.preset = folder.getChildFile(entry["preset"].toString());
            cases.push_back(c);
        }
    return cases;
}
// The two things a state keeps beside the parameters.
inline void expectPresetNameAndScale(const Template01AudioProcessor& processor, const Case& savedCase)
{
    EXPECT_EQ(processor.getPresetName(), savedCase.presetName);
    const auto scale = processor.getStateProperty("scale_fac_id", juce::var());
    if (savedCase.scale)
        EXPECT_EQ(double(scale), *savedCase.scale);
    else
        EXPECT_TRUE(scale.isVoid()) << "a scale the case never set";
}
} // namespace SavedFixtures
