// The LV2 binary's entry point. It hands hosts JUCE's own descriptor with two changes:
// - before JUCE's instantiate reads the host's options, integer options given as atom:Int but 8 bytes long are
//   passed on as the 8-byte integers (atom:Long) they are. Audacity stores its block lengths as size_t and sends
//   them so; JUCE accepts an option only when its size matches its type, then finds no maximum block length and
//   refuses to instantiate. A host whose options need no such change gets JUCE's instantiate with its own
//   features untouched.
// - the latency port holds the latency as soon as the host connects it. JUCE writes it at the end of every run,
//   which is in time for hosts that run the plug-in before they ask; Audacity reads it before the first run and
//   would otherwise leave the whole output 4096 samples late.
// JUCE's entry point is compiled under the name juce_lv2_descriptor (see CMakeLists.txt).
#include <lv2/atom/atom.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>

#include "PluginProcessor.h"

#include <cstdint>
#include <cstring>
#include <vector>

extern "C" const LV2_Descriptor* juce_lv2_descriptor(uint32_t index);

namespace
{
// JUCE numbers the ports: audio inputs and outputs (two each), the atom input and output, then the latency.
constexpr uint32_t kLatencyPortIndex = 6;

const void* findFeature(const LV2_Feature* const* features, const char* uri)
{
    for (auto* const* feature = features; feature != nullptr && *feature != nullptr; ++feature)
        if (std::strcmp((*feature)->URI, uri) == 0)
            return (*feature)->data;
    return nullptr;
}

LV2_Handle instantiate(const LV2_Descriptor* descriptor, double sampleRate, const char* bundlePath,
                       const LV2_Feature* const* features)
{
    const auto* juceDescriptor = juce_lv2_descriptor(0);
    const auto* map = static_cast<const LV2_URID_Map*>(findFeature(features, LV2_URID__map));
    const auto* options = static_cast<const LV2_Options_Option*>(findFeature(features, LV2_OPTIONS__options));
    if (map == nullptr || options == nullptr)
        return juceDescriptor->instantiate(descriptor, sampleRate, bundlePath, features);

    const LV2_URID atomInt = map->map(map->handle, LV2_ATOM__Int);
    const LV2_URID atomLong = map->map(map->handle, LV2_ATOM__Long);
    std::vector<LV2_Options_Option> corrected;
    bool changed = false;
    for (const auto* option = options; option->value != nullptr; ++option)
    {
        corrected.push_back(*option);
        if (option->type == atomInt && option->size == sizeof(std::int64_t))
        {
            corrected.back().type = atomLong;
            changed = true;
        }
    }
    if (!changed)
        return juceDescriptor->instantiate(descriptor, sampleRate, bundlePath, features);
    corrected.push_back(LV2_Options_Option{LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr});

    // The same features in the same order, the options one pointing at the corrected copy. JUCE reads the
    // options only while it instantiates, so the copies may go when it returns.
    const LV2_Feature correctedOptions{LV2_OPTIONS__options, corrected.data()};
    std::vector<const LV2_Feature*> correctedFeatures;
    for (auto* const* feature = features; *feature != nullptr; ++feature)
        correctedFeatures.push_back(std::strcmp((*feature)->URI, LV2_OPTIONS__options) == 0 ? &correctedOptions
                                                                                            : *feature);
    correctedFeatures.push_back(nullptr);
    return juceDescriptor->instantiate(descriptor, sampleRate, bundlePath, correctedFeatures.data());
}

void connectPort(LV2_Handle instance, uint32_t port, void* data)
{
    if (port == kLatencyPortIndex && data != nullptr)
        *static_cast<float*>(data) = float(Template01AudioProcessor::kLatencySamples);
    juce_lv2_descriptor(0)->connect_port(instance, port, data);
}
} // namespace

extern "C" LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index)
{
    if (index != 0)
        return juce_lv2_descriptor(index);

    static const LV2_Descriptor descriptor = []
    {
        LV2_Descriptor ours = *juce_lv2_descriptor(0);
        ours.instantiate = instantiate;
        ours.connect_port = connectPort;
        return ours;
    }();
    return &descriptor;
}
