#include "PluginProcessor.h"
#include "FactoryPresets.h"
#include "NumberText.h"
#include "PluginEditor.h"

#include <cfenv>
#include <cmath>
#include <cstring>
#include <set>
#include <sstream>
#include <string_view>

Template01AudioProcessor::Template01AudioProcessor()
    : juce::AudioProcessor(BusesProperties()
                               .withInput("Input", juce::AudioChannelSet::stereo(), true)
                               .withOutput("Output", juce::AudioChannelSet::stereo(), true)),
      parameterManager(*this, this), presetName("Default"), stateTypeName("Brimvale_1")
{
    registerParameters();
    cacheParameterValues();
    // JUCE's VST3 wrapper turns programs into an automatable parameter, and a host's changes to it race with
    // its state restores (the values of the program it chose come back after the restored ones): the VST3, and
    // the Standalone built on the same code, keep the one program of the current settings for now.
    if (wrapperType != wrapperType_VST3 && wrapperType != wrapperType_Standalone)
    {
        for (const auto& preset : FactoryPresets::files(getParameters()))
        {
            std::istringstream text(preset.text);
            programNames.push_back(PresetManager::toText(preset.name));
            programValues.push_back(PresetManager::readPreset(text, PresetManager::presetParameters(getParameters()))
                                        .value_or(PresetValues{}));
        }
    }
    tailReporter.follow(parameterManager.valueTreeState);
    parameterManager.valueTreeState.state = juce::ValueTree(juce::Identifier(stateTypeName));
    latencyReporter.follow(parameterManager.valueTreeState);
}

Template01AudioProcessor::~Template01AudioProcessor() = default;

void Template01AudioProcessor::registerParameters()
{
    for (const auto& row : ParameterTable::all())
    {
        const bool frequency = row.text == ParameterRow::Text::frequency;
        parameterManager.addNew(row.id, row.name, row.label, row.normalisableRange(), row.defaultValue,
                                frequency ? FrequencyText::valueToText : nullptr,
                                frequency ? FrequencyText::textToValue : nullptr, !row.sessionOnly);
    }
}

const juce::String Template01AudioProcessor::getName() const
{
    return "Brimvale";
}

void Template01AudioProcessor::prepareToPlay(double sampleRate, int)
{
    engine.prepare(sampleRate);
    tailReporter.setSampleRate(sampleRate);
    // A host prepares the plug-in before it plays and reads the latency then; a change not yet reported (one
    // that came from another thread) is in place by then.
    latencyReporter.reportNow();
    // An LV2 host prepares the plug-in once, when it creates it.
    announceParameterValuesToLv2Host(*this);
    // Every queued value reaches the freshly prepared engine before the first block, which starts on them
    // instead of gliding in from wherever the smoothers stood: an offline bounce or the first note after a
    // session loads sounds from its first sample as it does later.
    deliverParameterChanges();
    // The impulse response for the values just delivered is built here too, so the first block has it.
    engine.loadPendingResponse();
    engine.jumpToTargets();
    jumpAtNextBlock = true;
}

void Template01AudioProcessor::releaseResources() {}

void Template01AudioProcessor::startBlock()
{
    deliverParameterChanges();
    if (jumpAtNextBlock.exchange(false))
        engine.jumpToTargets();
}

void Template01AudioProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const juce::ScopedNoDenormals noDenormals;
    startBlock();
    engine.processBlock(buffer, getTotalNumOutputChannels(), isNonRealtime());
}

void Template01AudioProcessor::processBlockInDouble(double* left, double* right, int numSamples)
{
    const juce::ScopedNoDenormals noDenormals;
    startBlock();
    engine.processBlock(left, right, numSamples, isNonRealtime());
}

// Hosts that bypass the plug-in expect its latency to stay: the dry input comes out delayed by the same
// latency (kLatencySamples, or none at zero latency). Parameter changes keep reaching the engine meanwhile.
void Template01AudioProcessor::processBlockBypassed(juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const juce::ScopedNoDenormals noDenormals;
    deliverParameterChanges();
    engine.processBypassed(buffer, getTotalNumOutputChannels());
}

double Template01AudioProcessor::getTailLengthSeconds() const
{
    return tailReporter.getTailSeconds();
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
    return std::max(1, numFactoryPrograms());
}
int Template01AudioProcessor::getCurrentProgram()
{
    return currentProgram.load();
}
// Loads the factory preset as the preset bar does, and shows its name there. The host chose it, so it is told
// only the values (an LV2 host loading it as a preset learns them only from the plug-in); a program-changed
// report would make a VST3 host restart the component from the plug-in's message thread. Where the one program
// is the current settings, choosing it changes nothing.
void Template01AudioProcessor::setCurrentProgram(int index)
{
    if (!juce::isPositiveAndBelow(index, numFactoryPrograms()))
        return;

    PresetManager::applyPreset(programValues[static_cast<size_t>(index)],
                               PresetManager::presetParameters(getParameters()));
    setPresetName(programNames[static_cast<size_t>(index)]);
    currentProgram = index;
    announceParameterValuesToLv2Host(*this);
}
const juce::String Template01AudioProcessor::getProgramName(int index)
{
    if (!juce::isPositiveAndBelow(index, numFactoryPrograms()))
        return {};
    return programNames[static_cast<size_t>(index)];
}
// The factory presets keep their names; a preset of the user's own is a file of the preset bar.
void Template01AudioProcessor::changeProgramName(int, const juce::String&) {}

void Template01AudioProcessor::factoryPresetLoaded(int program)
{
    if (!juce::isPositiveAndBelow(program, numFactoryPrograms()))
        return;
    currentProgram = program;
    updateHostDisplay(ChangeDetails().withProgramChanged(true));
}

int Template01AudioProcessor::numFactoryPrograms() const
{
    return static_cast<int>(programNames.size());
}

int Template01AudioProcessor::programNamed(const juce::String& name) const
{
    const auto found = std::find(programNames.begin(), programNames.end(), name);
    return found == programNames.end() ? -1 : static_cast<int>(found - programNames.begin());
}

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
    // A host that sent a selector a value between its positions reads that value back until it hears the
    // position; a validator reads every value right after a save and expects them again after restoring it.
    // So a save first tells the host the positions it stores.
    parameterManager.announcePositionsBeforeSave(wrapperType == wrapperType_VST3);

    // copyState() brings every "value" attribute up to date first, so a save made right after an
    // automated or typed change stores the new value, not the one from before.
    std::unique_ptr<juce::XmlElement> xml;
    {
        const juce::ScopedLock lock(stateTreeLock);
        xml = parameterManager.valueTreeState.copyState().createXml();
    }
    if (xml == nullptr)
        return;
    // A setting of the session that stands at its default is left out: the state of a session that never
    // changed it is then byte for byte what releases before it wrote, and those restore it to the default.
    for (const auto& row : ParameterTable::all())
        if (auto* child = xml->getChildByAttribute("id", row.id);
            row.sessionOnly && child != nullptr && child->getDoubleAttribute("value") == double(row.defaultValue))
            xml->removeChildElement(child, true);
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
    // A session saved on a factory preset shows it as the current program again; any other keeps the one
    // the host knows.
    if (const int program = programNamed(getPresetName()); program >= 0)
        currentProgram = program;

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
    // A session setting that a save left out at its default (or that reads as NaN) comes back with its default
    // written, so that the tree reads the same after a save and a restore as before them.
    for (const auto& row : ParameterTable::all())
        if (auto child = tree.getChildWithProperty("id", juce::String(row.id));
            row.sessionOnly && child.isValid() && !child.hasProperty(valueId))
            child.setProperty(valueId, static_cast<double>(row.defaultValue), nullptr);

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

    // A restored state is the project as it was saved: the engine takes it up as one change and jumps to it
    // (onStateRestored) rather than gliding over from what played before, so a project loaded while the host
    // plays sounds like the project from the first block that has it.
    {
        const TailReporter::ScopedRestore restoring(tailReporter);
        const juce::ScopedLock lock(stateTreeLock);
        parameterManager.replaceState(tree);
    }
    // The impulse response's settings also go straight to its generator, whose setters take any thread (the
    // rows below reach nothing else), and the response is built before this returns: a host that plays right
    // after the restore hears it from the first sample. The same values delivered at the next block change
    // nothing there.
    {
        const Brimvale::Reverb::SettingsBatch batch(engine.getReverbRoom());
        for (const auto param : {Param::curve, Param::type, Param::split, Param::flip, Param::tail, Param::random})
        {
            const auto index = static_cast<size_t>(param);
            ParameterTable::all()[index].apply(engine, parameterValues[index]->load());
        }
    }
    engine.loadPendingResponse();
    // The restore announced only the values it changed; an LV2 host may never have seen the others.
    announceParameterValuesToLv2Host(*this);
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

void Template01AudioProcessor::cacheParameterValues()
{
    for (const auto& row : ParameterTable::all())
    {
        auto*& value = parameterValues[static_cast<size_t>(row.param)];
        value = parameterManager.valueTreeState.getRawParameterValue(row.id);
        jassert(value != nullptr);
    }
}

void Template01AudioProcessor::deliverParameterChanges()
{
    // The reverb's settings that arrive together reach its worker together.
    const Brimvale::Reverb::SettingsBatch batch(engine.getReverbRoom());
    parameterManager.update();
}

void Template01AudioProcessor::onStateRestored()
{
    engine.jumpToTargets();
}

void Template01AudioProcessor::onParameterChanged(juce::String parameterID)
{
    // Runs on the audio thread: comparing against the table's IDs and reading the cached value allocates nothing.
    // The reverb's own parameters, from CURVE_ID on, are compared first, then the effect panels' at the start of
    // the table.
    constexpr int firstCompared = static_cast<int>(Param::curve);
    for (int n = 0; n < kNumParameters; ++n)
    {
        const auto index = static_cast<size_t>((firstCompared + n) % kNumParameters);
        const auto& row = ParameterTable::all()[index];
        if (parameterID == row.id)
        {
            if (row.apply != nullptr)
                row.apply(engine, parameterValues[index]->load());
            return;
        }
    }
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new Template01AudioProcessor();
}
