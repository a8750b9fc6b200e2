#include "PluginProcessor.h"
#include "NumberText.h"
#include "PluginEditor.h"

#include <cfenv>
#include <cmath>
#include <cstring>
#include <set>
#include <string_view>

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
    cacheMappedParameterValues();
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
    // Every queued value reaches the freshly prepared engine before the first block.
    parameterManager.update();
}

void Template01AudioProcessor::releaseResources() {}

void Template01AudioProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const juce::ScopedNoDenormals noDenormals;
    parameterManager.update();
    engine.processBlock(buffer, getTotalNumOutputChannels(), isNonRealtime());
}

// Hosts that bypass the plug-in expect its latency to stay: the dry input comes out delayed by the same
// 4096 samples. Parameter changes keep reaching the engine meanwhile.
void Template01AudioProcessor::processBlockBypassed(juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const juce::ScopedNoDenormals noDenormals;
    parameterManager.update();
    engine.processBypassed(buffer, getTotalNumOutputChannels());
}

double Template01AudioProcessor::getTailLengthSeconds() const
{
    return 0.0;
}
bool Template01AudioProcessor::acceptsMidi() const
{
    return false;
}
bool Template01AudioProcessor::producesMidi() const
{
    return false;
}
bool Template01AudioProcessor::isMidiEffect() const
{
    return false;
}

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

juce::var Template01AudioProcessor::getStateProperty(const juce::Identifier& name, const juce::var& defaultValue) const
{
    const juce::ScopedLock lock(stateTreeLock);
    return parameterManager.valueTreeState.state.getProperty(name, defaultValue);
}

void Template01AudioProcessor::setStateProperty(const juce::Identifier& name, const juce::var& value)
{
    const juce::ScopedLock lock(stateTreeLock);
    parameterManager.valueTreeState.state.setProperty(name, value, nullptr);
}

void Template01AudioProcessor::getStateInformation(juce::MemoryBlock& destData)
{
    // copyState() brings every "value" attribute up to date first, so a save made right after an
    // automated or typed change stores the new value, not the one from before.
    std::unique_ptr<juce::XmlElement> xml;
    {
        const juce::ScopedLock lock(stateTreeLock);
        xml = parameterManager.valueTreeState.copyState().createXml();
    }
    if (xml == nullptr)
        return;
    xml->setAttribute("PRESET_NAME", getPresetName());
    copyXmlToBinary(*xml, destData);
}

namespace
{
// UTF-8 as the standard defines it: no sequence cut short, no overlong form, no surrogate, nothing beyond
// U+10FFFF. The framework's own check lets overlong forms through (0xc1 0xb2 for "r"), and its strings then
// size such a character by the bytes it needs rather than the bytes it has.
bool isWellFormedUtf8(std::string_view text)
{
    size_t i = 0;
    while (i < text.size())
    {
        const auto lead = static_cast<unsigned char>(text[i]);
        if (lead < 0x80)
        {
            ++i;
            continue;
        }

        // The continuation bytes, and the narrower range the first of them has after some lead bytes.
        size_t continuations = 0;
        unsigned char lowest = 0x80, highest = 0xbf;
        if (lead >= 0xc2 && lead <= 0xdf)
            continuations = 1;
        else if (lead >= 0xe0 && lead <= 0xef)
        {
            continuations = 2;
            lowest = lead == 0xe0 ? 0xa0 : 0x80;
            highest = lead == 0xed ? 0x9f : 0xbf;
        }
        else if (lead >= 0xf0 && lead <= 0xf4)
        {
            continuations = 3;
            lowest = lead == 0xf0 ? 0x90 : 0x80;
            highest = lead == 0xf4 ? 0x8f : 0xbf;
        }
        else
            return false;

        if (text.size() - i <= continuations)
            return false;
        for (size_t k = 1; k <= continuations; ++k)
        {
            const auto byte = static_cast<unsigned char>(text[i + k]);
            if (byte < (k == 1 ? lowest : 0x80) || byte > (k == 1 ? highest : 0xbf))
                return false;
        }
        i += continuations + 1;
    }
    return true;
}

// Text on which the framework's XML reader misbehaves, refused before it is parsed (blobs whose header the
// framework itself refuses pass here and are refused there):
// - malformed UTF-8, on which the reader runs past the end of the text (a sequence cut short) or cuts bytes
//   off the end of a name (an overlong form), a little more at each save and restore; such text is not XML
//   anyway;
// - a processing instruction ("<?...?>") other than the declaration at the start, which the reader loops on
//   for ever when text follows it inside an element. The plug-in never writes one.
bool isRefusedBeforeParsing(const void* data, int sizeInBytes)
{
    constexpr juce::uint32 magic = 0x21324356;
    constexpr int headerSize = 8;
    if (data == nullptr || sizeInBytes <= headerSize)
        return false;
    const auto* bytes = static_cast<const char*>(data);
    const auto length = static_cast<int>(juce::ByteOrder::littleEndianInt(bytes + 4));
    if (juce::ByteOrder::littleEndianInt(bytes) != magic || length <= 0)
        return false;

    // The framework reads the text up to its first zero byte.
    const auto* text = bytes + headerSize;
    const int available = juce::jmin(length, sizeInBytes - headerSize);
    const std::string_view view(text, ::strnlen(text, static_cast<size_t>(available)));
    if (!isWellFormedUtf8(view))
        return true;

    size_t searchFrom = 0;
    const auto declaration = view.find_first_not_of(" \t\r\n");
    if (declaration != std::string_view::npos && view.compare(declaration, 2, "<?") == 0)
        searchFrom = view.find("?>", declaration + 2);
    return searchFrom != std::string_view::npos && view.find("<?", searchFrom) != std::string_view::npos;
}

// An element that names one attribute twice is not well-formed XML, and the framework's value tree would keep
// both values, reading one and saving the other.
bool repeatsAnAttribute(const juce::XmlElement& element)
{
    std::set<juce::String> names;
    for (int i = 0; i < element.getNumAttributes(); ++i)
        if (!names.insert(element.getAttributeName(i)).second)
            return true;
    for (auto* child : element.getChildIterator())
        if (repeatsAnAttribute(*child))
            return true;
    return false;
}
} // namespace

void Template01AudioProcessor::setStateInformation(const void* data, int sizeInBytes)
{
    if (isRefusedBeforeParsing(data, sizeInBytes))
        return;

    auto xml = getXmlFromBinary(data, sizeInBytes);
    if (xml == nullptr || !xml->getTagName().equalsIgnoreCase(stateTypeName) || repeatsAnAttribute(*xml))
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

    // Each "value" becomes what its parameter will hold, so that the tree, and the next save, say the same.
    // One that reads as NaN ("nan" in a damaged or hand-edited blob) takes the default, like a missing value:
    // no range clamps NaN, and it would poison the engine. Any other is clamped into the range and snapped
    // (text without a number reads as 0), here in double precision, before it is narrowed to float. This
    // works on the tree, and on every child with an "id", whatever its tag, as the value-tree state finds
    // a parameter's child by its "id" alone.
    auto tree = juce::ValueTree::fromXml(*xml);
    const juce::Identifier valueId("value");
    for (auto child : tree)
    {
        auto* parameter = parameterManager.valueTreeState.getParameter(child.getProperty("id").toString());
        if (parameter == nullptr || !child.hasProperty(valueId))
            continue;

        const double value = NumberText::readLeadingNumber(child.getProperty(valueId).toString());
        if (std::isnan(value))
        {
            child.removeProperty(valueId, nullptr);
            continue;
        }
        const auto& range = parameter->getNormalisableRange();
        const auto inRange =
            static_cast<float>(juce::jlimit(static_cast<double>(range.start), static_cast<double>(range.end), value));
        const float legal = parameter->convertFrom0to1(parameter->convertTo0to1(inRange));
        child.setProperty(valueId, static_cast<double>(legal), nullptr);
    }

    // The editor reads its scale as a number too; it keeps the number only (any text becomes what it reads as).
    // NaN is dropped, as a missing scale: the editor would open at its default size either way, and the
    // framework's number formatting, which the next save runs, converts NaN to int (undefined behaviour).
    const juce::Identifier scaleId("scale_fac_id");
    if (tree.hasProperty(scaleId))
    {
        const double scale = NumberText::readLeadingNumber(tree.getProperty(scaleId).toString());
        if (std::isnan(scale))
            tree.removeProperty(scaleId, nullptr);
        else
            tree.setProperty(scaleId, scale, nullptr);
    }

    const juce::ScopedLock lock(stateTreeLock);
    parameterManager.valueTreeState.replaceState(tree);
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

namespace
{
// How each parameter reaches the engine, in the order the IDs are compared: value v is in the parameter's own
// units. PANEL_OPEN_ID only concerns the editor and is not listed.
struct ParameterMapping
{
    const char* id;
    void (*apply)(Brimvale& engine, float v);
};

bool isOn(float v)
{
    return v >= 0.5f;
}

const ParameterMapping kParameterMappings[] = {
    {"CURVE_ID", [](Brimvale& e, float v) { e.setCurve(int(v)); }},
    {"TYPE_ID", [](Brimvale& e, float v) { e.setNoiseTypeChoice(int(v)); }},
    {"SPLIT_ID", [](Brimvale& e, float v) { e.setSplit(isOn(v)); }},
    {"FLIP_ID", [](Brimvale& e, float v) { e.setFlip(isOn(v)); }},
    {"MIX_ID", [](Brimvale& e, float v) { e.mixTarget = double(v) / 100.0; }},
    {"PREDELAY_ID", [](Brimvale& e, float v) { e.preDelayTarget = double(v); }},
    {"TAIL_ID", [](Brimvale& e, float v) { e.setTail(double(v)); }},
    {"WIDTH_ID", [](Brimvale& e, float v) { e.widthTarget = double(v) / 100.0; }},
    {"INPUT_ID", [](Brimvale& e, float v) { e.inputGainTarget = std::pow(10.0, double(v) / 20.0); }},
    {"OUTPUT_ID", [](Brimvale& e, float v) { e.setOutput(double(v)); }},
    {"HPF_ID", [](Brimvale& e, float v) { e.hpfTarget = double(v); }},
    {"LPF_ID", [](Brimvale& e, float v) { e.lpfTarget = double(v); }},
    {"RANDOM_ID", [](Brimvale& e, float v) { e.setReverbNoiseSeedValue(int(v)); }},
    {"SHIMMER_ID",
     [](Brimvale& e, float v)
     {
         e.shimmerZero = v == 0.0f;
         e.shimmerAmount = double(v) / 100.0;
     }},
    {"SHIMMER_LO_ID", [](Brimvale& e, float v) { e.shimmerLow = 2.0 * (double(v) / 100.0); }},
    {"SHIMMER_HI_ID", [](Brimvale& e, float v) { e.shimmerHigh = 2.0 * (double(v) / 100.0); }},
    {"SHIMMER_POWER_ID", [](Brimvale& e, float v) { e.shimmerOn = isOn(v); }},
    {"SOURCE_ID", [](Brimvale& e, float v) { e.sourceAmount = double(v) / 100.0; }},
    {"DETUNE_ID",
     [](Brimvale& e, float v)
     {
         e.detuneZero = v == 0.0f;
         e.wow.detuneAmount = e.flutter.detuneAmount = double(v) / 3.0 * 0.5 / 100.0;
     }},
    {"DETUNE_WOW_ID", [](Brimvale& e, float v) { e.wow.amount = double(v) / 100.0; }},
    {"DETUNE_SHAKE_ID", [](Brimvale& e, float v) { e.flutter.amount = double(v) / 100.0; }},
    {"DETUNE_SPEED_ID", [](Brimvale& e, float v) { e.setDetuneSpeed(double(v)); }},
    {"DETUNE_POWER_ID", [](Brimvale& e, float v) { e.detuneOn = isOn(v); }},
    {"DUCKER_ID",
     [](Brimvale& e, float v)
     {
         e.duckerZero = v == 0.0f;
         e.ducker.amountTarget = double(v) / 100.0;
     }},
    {"DUCKER_THRESHOLD_ID", [](Brimvale& e, float v) { e.ducker.thresholdTarget = double(v); }},
    {"DUCKER_RATIO_ID", [](Brimvale& e, float v) { e.ducker.ratioTarget = double(v); }},
    {"DUCKER_ATTACK_ID", [](Brimvale& e, float v) { e.ducker.setAttackMs(double(v)); }},
    {"DUCKER_HOLD_ID", [](Brimvale& e, float v) { e.ducker.setHoldMs(double(v)); }},
    {"DUCKER_RELEASE_ID", [](Brimvale& e, float v) { e.ducker.setReleaseMs(double(v)); }},
    {"DUCKER_POWER_ID", [](Brimvale& e, float v) { e.duckerOn = isOn(v); }},
};
static_assert(std::size(kParameterMappings) == Template01AudioProcessor::kNumParameters - 1,
              "every parameter but the editor's panel selector reaches the engine");
} // namespace

void Template01AudioProcessor::cacheMappedParameterValues()
{
    for (size_t i = 0; i < std::size(kParameterMappings); ++i)
    {
        mappedParameterValues[i] = parameterManager.valueTreeState.getRawParameterValue(kParameterMappings[i].id);
        jassert(mappedParameterValues[i] != nullptr);
    }
}

void Template01AudioProcessor::onParameterChanged(juce::String parameterID)
{
    // Runs on the audio thread: comparing against the literals and reading the cached value allocates nothing.
    for (size_t i = 0; i < std::size(kParameterMappings); ++i)
    {
        if (parameterID == kParameterMappings[i].id)
        {
            kParameterMappings[i].apply(engine, mappedParameterValues[i]->load());
            return;
        }
    }
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new Template01AudioProcessor();
}
