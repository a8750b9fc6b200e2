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
    programParameters = PresetManager::presetParameters(getParameters());
    cacheParameterValues();
    for (const auto& preset : FactoryPresets::files(getParameters()))
    {
        std::istringstream text(preset.text);
        programNames.push_back(PresetManager::toText(preset.name));
        programValues.push_back(PresetManager::readPreset(text, programParameters).value_or(PresetValues{}));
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
    return static_cast<int>(programNames.size());
}
int Template01AudioProcessor::getCurrentProgram()
{
    return currentProgram.load();
}
// Loads the factory preset as the preset bar does, and shows its name there. The host chose it, so it is told
// only the values (an LV2 host loading it as a preset learns them only from the plug-in); a program-changed
// report would make a VST3 host restart the component from the plug-in's message thread.
//
// JUCE's VST3 wrapper passes a value set on its message thread to the host at once, and one set on any other
// thread with the next block, as a change the plug-in made then: the host applies it to the plug-in again after
// whatever it did in between, a restored state included (a VST3 host's state call sets the program it had
// first, then restores). A VST3 host calls from its own UI thread, which is not the message thread while the
// plug-in runs its own (until an editor is attached). There the values are set without telling the host, and
// the message thread tells it every current value shortly after, or before the next save; a restore in
// between has the host read everything anyway and drops that.
void Template01AudioProcessor::setCurrentProgram(int index)
{
    if (!juce::isPositiveAndBelow(index, getNumPrograms()))
        return;

    const bool tellHost = wrapperType != wrapperType_VST3 || juce::MessageManager::existsAndIsCurrentThread();
    PresetManager::applyPreset(programValues[static_cast<size_t>(index)], programParameters, tellHost);
    if (!tellHost)
        parameterManager.announceAllValuesSoon();
    setPresetName(programNames[static_cast<size_t>(index)]);
    currentProgram = index;
    announceParameterValuesToLv2Host(*this);
}
const juce::String Template01AudioProcessor::getProgramName(int index)
{
    if (!juce::isPositiveAndBelow(index, getNumPrograms()))
        return {};
    return programNames[static_cast<size_t>(index)];
}
// The factory presets keep their names; a preset of the user's own is a file of the preset bar.
void Template01AudioProcessor::changeProgramName(int, const juce::String&) {}

void Template01AudioProcessor::factoryPresetLoaded(int program)
{
    if (!juce::isPositiveAndBelow(program, getNumPrograms()))
        return;
    currentProgram = program;
    updateHostDisplay(ChangeDetails().withProgramChanged(true));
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
    parameterManager.announceBeforeSave(wrapperType == wrapperType_VST3);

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
    const auto name = getPresetName();
    xml->setAttribute("PRESET_NAME", name);
    // The current program is the preset of that name; after a user's preset it is the one before, and only then
    // is it written (a state of program 0 and any other name reads as the releases before wrote it).
    if (const int program = currentProgram.load(); programNamed(name) < 0 && program != 0)
        xml->setAttribute(kProgramAttribute, program);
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
    // The host reads the whole restored state afterwards; what was still to be announced is from before it.
    parameterManager.dropPendingAnnouncements();

    // The program is part of the session, so the host reads back the program it read before the save: the
    // factory preset of the preset's name, else the one written beside it, else the first.
    setPresetName(xml->getStringAttribute("PRESET_NAME"));
    xml->removeAttribute("PRESET_NAME");
    // Read as a number, not an int: the framework's integer parsing overflows on long digit strings.
    const double written = NumberText::readLeadingNumber(xml->getStringAttribute(kProgramAttribute));
    xml->removeAttribute(kProgramAttribute);
    const bool isProgram = written >= 0.0 && written < double(getNumPrograms()) && written == std::floor(written);
    if (const int named = programNamed(getPresetName()); named >= 0)
        currentProgram = named;
    else
        currentProgram = isProgram ? static_cast<int>(written) : 0;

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
        parameterManager.replaceState(tree, stateTreeLock);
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
