#include "PluginProcessor.h"
#include "PluginEditor.h"

#include <cfenv>
#include <cmath>

namespace FrequencyText
{
juce::String valueToText(float hertz)
{
    if (hertz < 1000.0f)
        return juce::String::formatted("%.0f", static_cast<double>(hertz));
    if (hertz < 20000.0f)
        return juce::String::formatted("%.1fk", static_cast<double>(hertz) / 1000.0);
    return juce::String::formatted("%.0fk", static_cast<double>(hertz) / 1000.0);
}

float textToValue(const juce::String& text)
{
    // Only a lower-case "k" multiplies; "2K" reads as 2 Hz and is clamped up.
    const int kiloIndex = text.indexOfChar('k');
    const float value = kiloIndex >= 0 ? text.substring(0, kiloIndex).getFloatValue() * 1000.0f : text.getFloatValue();

    if (value > 20000.0f)
        return 20000.0f;
    if (value < 20.0f)
        return 20.0f;
    // nearbyint rounds halves to even in the default rounding mode.
    return std::nearbyint(value);
}
} // namespace FrequencyText

Template01AudioProcessor::Template01AudioProcessor()
    : juce::AudioProcessor(BusesProperties()
                               .withInput("Input", juce::AudioChannelSet::stereo(), true)
                               .withOutput("Output", juce::AudioChannelSet::stereo(), true)),
      parameterManager(*this, this), presetName("Default"), stateTypeName("Brimvale_1")
{
    registerParameters();
    parameterManager.valueTreeState.state = juce::ValueTree(juce::Identifier(stateTypeName));
    setLatencySamples(kLatencySamples);
}

Template01AudioProcessor::~Template01AudioProcessor() = default;

void Template01AudioProcessor::registerParameters()
{
    using Range = juce::NormalisableRange<float>;
    auto& p = parameterManager;

    p.addNew("PANEL_OPEN_ID", "Selected panel", "", Range(0.0f, 3.0f, 1.0f), 0.0f);
    p.addNew("SHIMMER_ID", "Shimmer - mix", "%", Range(0.0f, 100.0f, 1.0f), 0.0f);
    p.addNew("SHIMMER_LO_ID", "Shimmer - lo amount", "%", Range(0.0f, 100.0f, 1.0f), 50.0f);
    p.addNew("SHIMMER_HI_ID", "Shimmer - hi amount", "%", Range(0.0f, 100.0f, 1.0f), 50.0f);
    p.addNew("SHIMMER_POWER_ID", "Shimmer - power", "", Range(0.0f, 1.0f, 1.0f), 1.0f);
    p.addNew("SOURCE_ID", "Shimmer - source amount", "%", Range(0.0f, 100.0f, 1.0f), 100.0f);
    p.addNew("DETUNE_ID", "Detune - mix", "%", Range(0.0f, 100.0f, 1.0f), 0.0f);
    p.addNew("DETUNE_WOW_ID", "Detune - wow", "%", Range(0.0f, 100.0f, 1.0f), 50.0f);
    p.addNew("DETUNE_SHAKE_ID", "Detune - shake", "%", Range(0.0f, 100.0f, 1.0f), 50.0f);
    p.addNew("DETUNE_SPEED_ID", "Detune - speed", "%", Range(0.0f, 100.0f, 1.0f), 25.0f);
    p.addNew("DETUNE_POWER_ID", "Detune - power", "", Range(0.0f, 1.0f, 1.0f), 1.0f);
    p.addNew("DUCKER_ID", "Ducker - mix", "%", Range(0.0f, 100.0f, 1.0f), 0.0f);
    p.addNew("DUCKER_THRESHOLD_ID", "Ducker - threshold", "db", Range(-48.0f, 0.0f, 0.1f), -24.0f);
    p.addNew("DUCKER_RATIO_ID", "Ducker - ratio", "", Range(1.0f, 10.0f, 0.1f), 6.0f);
    p.addNew("DUCKER_ATTACK_ID", "Ducker - attack", "ms", Range(0.0f, 1000.0f, 1.0f), 0.0f);
    p.addNew("DUCKER_HOLD_ID", "Ducker - hold", "ms", Range(0.0f, 100.0f, 1.0f), 10.0f);
    p.addNew("DUCKER_RELEASE_ID", "Ducker - release", "ms", Range(0.0f, 5000.0f, 1.0f), 1000.0f);
    p.addNew("DUCKER_POWER_ID", "Ducker - power", "", Range(0.0f, 1.0f, 1.0f), 1.0f);
    p.addNew("CURVE_ID", "Curve", "", Range(0.0f, 2.0f, 1.0f), 0.0f);
    p.addNew("TYPE_ID", "Type", "", Range(0.0f, 4.0f, 1.0f), 2.0f);
    p.addNew("SPLIT_ID", "Split", "", Range(0.0f, 1.0f, 1.0f), 1.0f);
    p.addNew("FLIP_ID", "Flip", "", Range(0.0f, 1.0f, 1.0f), 0.0f);
    p.addNew("MIX_ID", "Mix", "%", Range(0.0f, 100.0f, 1.0f), 50.0f);
    p.addNew("PREDELAY_ID", "Predelay", "ms", Range(0.0f, 1000.0f, 1.0f), 0.0f);
    p.addNew("TAIL_ID", "Tail", "ms", Range(0.0f, 5000.0f, 1.0f), 2500.0f);
    p.addNew("WIDTH_ID", "Width", "%", Range(0.0f, 100.0f, 1.0f), 100.0f);
    p.addNew("INPUT_ID", "Input", "db", Range(-48.0f, 48.0f, 0.1f), 0.0f);
    p.addNew("OUTPUT_ID", "Output", "db", Range(-48.0f, 48.0f, 0.1f), 0.0f);
    p.addNew("HPF_ID", "HPF", "hz", Range(20.0f, 20000.0f, 1.0f, 0.25f), 80.0f, FrequencyText::valueToText,
             FrequencyText::textToValue);
    p.addNew("LPF_ID", "LPF", "hz", Range(20.0f, 20000.0f, 1.0f, 0.25f), 7500.0f, FrequencyText::valueToText,
             FrequencyText::textToValue);
    p.addNew("RANDOM_ID", "Timbre", "", Range(0.0f, 100.0f, 1.0f), 0.0f);
}

const juce::String Template01AudioProcessor::getName() const
{
    return "Brimvale";
}

void Template01AudioProcessor::prepareToPlay(double sampleRate, int)
{
    engine.prepare(sampleRate);
    parameterManager.update();
}

void Template01AudioProcessor::releaseResources() {}

void Template01AudioProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const juce::ScopedNoDenormals noDenormals;
    parameterManager.update();
    engine.processBlock(buffer, getTotalNumOutputChannels());
}

double Template01AudioProcessor::getTailLengthSeconds() const { return 0.0; }
bool Template01AudioProcessor::acceptsMidi() const { return false; }
bool Template01AudioProcessor::producesMidi() const { return false; }
bool Template01AudioProcessor::isMidiEffect() const { return false; }

juce::AudioProcessorEditor* Template01AudioProcessor::createEditor()
{
    return new Template01AudioProcessorEditor(*this);
}

bool Template01AudioProcessor::hasEditor() const
{
    return true;
}
int Template01AudioProcessor::getNumPrograms()
{
    return 1;
}
int Template01AudioProcessor::getCurrentProgram()
{
    return 0;
}
void Template01AudioProcessor::setCurrentProgram(int) {}
const juce::String Template01AudioProcessor::getProgramName(int)
{
    return {};
}
void Template01AudioProcessor::changeProgramName(int, const juce::String&) {}

juce::String Template01AudioProcessor::getPresetName() const
{
    const juce::ScopedLock lock(presetNameLock);
    return presetName;
}

void Template01AudioProcessor::setPresetName(const juce::String& newName)
{
    const juce::ScopedLock lock(presetNameLock);
    presetName = newName;
}

void Template01AudioProcessor::getStateInformation(juce::MemoryBlock& destData)
{
    // copyState() brings every "value" attribute up to date first, so a save made right after an
    // automated or typed change stores the new value, not the one from before.
    auto xml = parameterManager.valueTreeState.copyState().createXml();
    if (xml == nullptr)
        return;
    xml->setAttribute("PRESET_NAME", getPresetName());
    copyXmlToBinary(*xml, destData);
}

void Template01AudioProcessor::setStateInformation(const void* data, int sizeInBytes)
{
    auto xml = getXmlFromBinary(data, sizeInBytes);
    if (xml == nullptr || !xml->getTagName().equalsIgnoreCase(stateTypeName))
        return;

    setPresetName(xml->getStringAttribute("PRESET_NAME"));
    xml->removeAttribute("PRESET_NAME");

    // The value-tree state keeps the current value of a parameter that has no child in the new tree; a blob
    // that lists only some parameters must give the others their defaults, so they get a child without value.
    for (auto* parameter : getParameters())
    {
        const auto& id = dynamic_cast<juce::RangedAudioParameter&>(*parameter).getParameterID();
        if (xml->getChildByAttribute("id", id) == nullptr)
            xml->createNewChildElement("PARAM")->setAttribute("id", id);
    }
    parameterManager.valueTreeState.replaceState(juce::ValueTree::fromXml(*xml));
}

bool Template01AudioProcessor::isBusesLayoutSupported(const BusesLayout& layouts) const
{
    const auto output = layouts.getMainOutputChannelSet();
    const auto input = layouts.getMainInputChannelSet();
    if (output.isDisabled() || input.isDisabled())
        return false;
    if (output != juce::AudioChannelSet::mono() && output != juce::AudioChannelSet::stereo())
        return false;
    return input == output;
}

void Template01AudioProcessor::onParameterChanged(juce::String parameterID)
{
    // Mapping of each parameter into the engine arrives with the engine; until then values are only queued.
    juce::ignoreUnused(parameterID);
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new Template01AudioProcessor();
}
