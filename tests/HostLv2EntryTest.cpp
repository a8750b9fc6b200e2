// The built LV2 binary driven through the plain LV2 C interface, as a host without JUCE or lilv drives it: the
// entry point accepts the options of the hosts people use, and the plug-in tells the host every parameter's value
// when it is created, when its state is restored and when its preset is loaded.
#include <JuceHeader.h>
#include <gtest/gtest.h>

#include "PluginProcessor.h"

// The LV2 headers' own macros put declarations in parentheses.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wparentheses"
#include <lv2/atom/atom.h>
#include <lv2/atom/util.h>
#pragma GCC diagnostic pop
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <dlfcn.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace
{
using DescriptorFunction = const LV2_Descriptor* (*)(uint32_t);

// The plug-in binary, opened once for the whole run: JUCE inside it keeps threads that must not lose their code.
void* library()
{
    static void* handle =
        dlopen(juce::File(BRIMVALE_LV2_BUNDLE).getChildFile("libBrimvale.so").getFullPathName().toRawUTF8(),
               RTLD_NOW | RTLD_LOCAL);
    return handle;
}

const LV2_Descriptor* descriptor(const char* entryPoint)
{
    auto* handle = library();
    if (handle == nullptr)
        return nullptr;
    auto entry = reinterpret_cast<DescriptorFunction>(dlsym(handle, entryPoint));
    return entry != nullptr ? entry(0) : nullptr;
}

// What a host keeps for one instance: its URID table, features and ports.
class Host
{
public:
    // Block-length options as the host stores them: 4-byte integers, or size_t as Audacity does.
    enum class IntegerOptions
    {
        fourBytes,
        eightBytes
    };

    explicit Host(IntegerOptions layout)
    {
        for (auto value : {kBlock, kBlock, kBlock})
        {
            values32.push_back(value);
            values64.push_back(value);
        }
        const char* keys[] = {LV2_BUF_SIZE__minBlockLength, LV2_BUF_SIZE__maxBlockLength,
                              LV2_BUF_SIZE__nominalBlockLength};
        for (size_t i = 0; i < 3; ++i)
        {
            if (layout == IntegerOptions::fourBytes)
                options.push_back(
                    {LV2_OPTIONS_INSTANCE, 0, map(keys[i]), sizeof(int32_t), map(LV2_ATOM__Int), &values32[i]});
            else
                options.push_back(
                    {LV2_OPTIONS_INSTANCE, 0, map(keys[i]), sizeof(int64_t), map(LV2_ATOM__Int), &values64[i]});
        }
        options.push_back({LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr});

        mapFeature = {this,
                      [](LV2_URID_Map_Handle self, const char* uri) { return static_cast<Host*>(self)->map(uri); }};
        features = {{LV2_URID__map, &mapFeature},
                    {LV2_OPTIONS__options, options.data()},
                    {LV2_BUF_SIZE__boundedBlockLength, nullptr}};
        for (auto& feature : features)
            featurePointers.push_back(&feature);
        featurePointers.push_back(nullptr);
    }

    LV2_URID map(const std::string& uri)
    {
        auto found = urids.find(uri);
        if (found == urids.end())
            found = urids.emplace(uri, LV2_URID(urids.size() + 1)).first;
        return found->second;
    }

    std::string unmap(LV2_URID urid) const
    {
        for (const auto& [uri, id] : urids)
            if (id == urid)
                return uri;
        return {};
    }

    LV2_Handle instantiate(const LV2_Descriptor& d)
    {
        return d.instantiate(&d, 48000.0, BRIMVALE_LV2_BUNDLE, featurePointers.data());
    }

    // Connects every port; the latency port is read back through `latency`.
    void connect(const LV2_Descriptor& d, LV2_Handle instance)
    {
        for (uint32_t channel = 0; channel < 4; ++channel)
            d.connect_port(instance, channel, audio[channel].data());
        d.connect_port(instance, 4, &input);
        d.connect_port(instance, 5, output.data());
        latency = -1.0f;
        d.connect_port(instance, 6, &latency);
        d.connect_port(instance, 7, &freeWheeling);
        d.connect_port(instance, 8, &enabled);
    }

    // One block of silence with an impulse; returns the parameter values the plug-in sent in it, by ID.
    std::map<std::string, float> run(const LV2_Descriptor& d, LV2_Handle instance)
    {
        for (auto& channel : audio)
            std::fill(channel.begin(), channel.end(), 0.0f);
        audio[0][0] = audio[1][0] = 1.0f;
        input = {{sizeof(LV2_Atom_Sequence_Body), map(LV2_ATOM__Sequence)}, {0, 0}};
        auto* sequence = reinterpret_cast<LV2_Atom_Sequence*>(output.data());
        sequence->atom = {uint32_t(output.size() * sizeof(output[0]) - sizeof(LV2_Atom)), map(LV2_ATOM__Chunk)};
        d.run(instance, kBlock);

        std::map<std::string, float> sent;
        const std::string prefix = std::string(JucePlugin_LV2URI) + ":";
        for (auto* event = lv2_atom_sequence_begin(&sequence->body);
             !lv2_atom_sequence_is_end(&sequence->body, sequence->atom.size, event);
             event = lv2_atom_sequence_next(event))
        {
            if (event->body.type != map(LV2_ATOM__Object))
                continue;
            const auto* object = reinterpret_cast<const LV2_Atom_Object*>(&event->body);
            if (object->body.otype != map(LV2_PATCH__Set))
                continue;
            const LV2_Atom* property = nullptr;
            const LV2_Atom* value = nullptr;
            lv2_atom_object_get(object, map(LV2_PATCH__property), &property, map(LV2_PATCH__value), &value, 0);
            if (property == nullptr || value == nullptr || value->type != map(LV2_ATOM__Float))
                continue;
            const auto uri = unmap(reinterpret_cast<const LV2_Atom_URID*>(property)->body);
            sent[uri.substr(uri.rfind(':') + 1)] = reinterpret_cast<const LV2_Atom_Float*>(value)->body;
        }
        return sent;
    }

    static constexpr int kBlock = 512;
    std::array<std::vector<float>, 4> audio{std::vector<float>(kBlock), std::vector<float>(kBlock),
                                            std::vector<float>(kBlock), std::vector<float>(kBlock)};
    float latency = -1.0f;
    float freeWheeling = 0.0f, enabled = 1.0f;

private:
    std::map<std::string, LV2_URID> urids;
    std::vector<int32_t> values32;
    std::vector<int64_t> values64;
    std::vector<LV2_Options_Option> options;
    LV2_URID_Map mapFeature{};
    std::vector<LV2_Feature> features;
    std::vector<const LV2_Feature*> featurePointers;
    LV2_Atom_Sequence input{};
    std::vector<uint64_t> output = std::vector<uint64_t>(8192);
};

// The processor's own values, by ID, in its own units.
std::map<std::string, float> valuesOf(Template01AudioProcessor& processor)
{
    std::map<std::string, float> values;
    for (auto* p : processor.getParameters())
    {
        auto& ranged = dynamic_cast<juce::RangedAudioParameter&>(*p);
        values[ranged.getParameterID().toStdString()] = ranged.convertFrom0to1(ranged.getValue());
    }
    return values;
}

void expectValues(const std::map<std::string, float>& sent, const std::map<std::string, float>& expected)
{
    ASSERT_EQ(sent.size(), expected.size());
    for (const auto& [id, value] : expected)
    {
        ASSERT_EQ(sent.count(id), 1u) << id;
        EXPECT_NEAR(sent.at(id), value, 1e-3f) << id;
    }
}

// A state as the host hands it back: the plug-in's base64 blob, or the preset's program number.
struct StoredState
{
    Host& host;
    std::string blob;
    int32_t program = -1;

    static const void* retrieve(LV2_State_Handle handle, uint32_t key, size_t* size, uint32_t* type, uint32_t* flags)
    {
        auto& self = *static_cast<StoredState*>(handle);
        *flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
        if (self.program >= 0 && key == self.host.map(std::string(JucePlugin_LV2URI) + ":Program"))
        {
            *size = sizeof(int32_t);
            *type = self.host.map(LV2_ATOM__Int);
            return &self.program;
        }
        if (self.program < 0 && key == self.host.map(std::string(JucePlugin_LV2URI) + ":StateString"))
        {
            *size = self.blob.size() + 1;
            *type = self.host.map(LV2_ATOM__String);
            return self.blob.c_str();
        }
        return nullptr;
    }
};
} // namespace

TEST(HostLV2Entry, InstantiatesWithFourAndEightByteIntegerOptionsAndReportsTheLatencyOnConnection)
{
    const auto* ours = descriptor("lv2_descriptor");
    const auto* juces = descriptor("juce_lv2_descriptor");
    ASSERT_NE(ours, nullptr) << dlerror();
    ASSERT_NE(juces, nullptr);
    EXPECT_STREQ(ours->URI, JucePlugin_LV2URI);
    EXPECT_EQ(ours->run, juces->run) << "everything but instantiating and connecting is JUCE's own";
    EXPECT_EQ(ours->extension_data, juces->extension_data);

    for (auto layout : {Host::IntegerOptions::fourBytes, Host::IntegerOptions::eightBytes})
    {
        const bool eightBytes = layout == Host::IntegerOptions::eightBytes;
        SCOPED_TRACE(eightBytes ? "8-byte atom:Int options" : "4-byte atom:Int options");
        Host host(layout);

        // The cause: JUCE's own entry point refuses integers whose size does not match their type.
        auto* refused = host.instantiate(*juces);
        EXPECT_EQ(refused == nullptr, eightBytes);
        if (refused != nullptr)
            juces->cleanup(refused);

        auto* instance = host.instantiate(*ours);
        ASSERT_NE(instance, nullptr);
        host.connect(*ours, instance);
        EXPECT_EQ(host.latency, 4096.0f) << "before the first run";
        ours->activate(instance);
        host.run(*ours, instance);
        EXPECT_EQ(host.latency, 4096.0f);
        for (const auto& channel : host.audio)
            for (float sample : channel)
                EXPECT_TRUE(std::isfinite(sample));
        ours->deactivate(instance);
        ours->cleanup(instance);
    }

    // The latency port's index as the bundle declares it.
    const auto dsp = juce::File(BRIMVALE_LV2_BUNDLE).getChildFile("dsp.ttl").loadFileAsString();
    const auto latencyPort = dsp.fromFirstOccurrenceOf("lv2:designation lv2:latency", false, false);
    EXPECT_EQ(latencyPort.fromFirstOccurrenceOf("lv2:index ", false, false).getIntValue(), 6);
}

TEST(HostLV2Entry, TellsTheHostEveryValueOnCreationRestoreAndPresetLoad)
{
    const auto* plugin = descriptor("lv2_descriptor");
    ASSERT_NE(plugin, nullptr);
    const auto* state = static_cast<const LV2_State_Interface*>(plugin->extension_data(LV2_STATE__interface));
    ASSERT_NE(state, nullptr);
    Host host(Host::IntegerOptions::fourBytes);
    auto* instance = host.instantiate(*plugin);
    ASSERT_NE(instance, nullptr);
    host.connect(*plugin, instance);
    plugin->activate(instance);

    Template01AudioProcessor reference;
    expectValues(host.run(*plugin, instance), valuesOf(reference));
    EXPECT_TRUE(host.run(*plugin, instance).empty()) << "nothing new to tell";

    // A project saved with other values: the values the restore leaves alone are told again too.
    reference.getValueTreeState().getParameter("MIX_ID")->setValueNotifyingHost(1.0f);
    reference.getValueTreeState().getParameter("TAIL_ID")->setValueNotifyingHost(0.2f);
    juce::MemoryBlock blob;
    reference.getStateInformation(blob);
    StoredState saved{host, blob.toBase64Encoding().toStdString()};
    ASSERT_EQ(state->restore(instance, StoredState::retrieve, &saved, 0, nullptr), LV2_STATE_SUCCESS);
    const auto restored = host.run(*plugin, instance);
    expectValues(restored, valuesOf(reference));
    EXPECT_FLOAT_EQ(restored.at("MIX_ID"), 100.0f);
    EXPECT_FLOAT_EQ(restored.at("TAIL_ID"), 1000.0f);

    // The bundle's presets are the programs, the factory presets: loading one sets its values and tells them all.
    constexpr int kProgram = 7;
    reference.setCurrentProgram(kProgram);
    StoredState preset{host, {}, kProgram};
    ASSERT_EQ(state->restore(instance, StoredState::retrieve, &preset, 0, nullptr), LV2_STATE_SUCCESS);
    expectValues(host.run(*plugin, instance), valuesOf(reference));

    plugin->deactivate(instance);
    plugin->cleanup(instance);
}
