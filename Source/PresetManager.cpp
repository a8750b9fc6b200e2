#include "PresetManager.h"
#include "ParameterTable.h"
#include "NumberText.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <locale>
#include <set>
#include <sstream>

// The build writes the factory presets into this folder of its own (set by CMakeLists.txt).
#ifndef BRIMVALE_BUILD_PRESET_FOLDER
#define BRIMVALE_BUILD_PRESET_FOLDER ""
#endif

namespace
{
const std::string kPresetSubfolder = "Tavrel Audio/presets/Brimvale/";
const std::string kProductName = "Brimvale";
const std::string kSuffix = "tvp";
// No file path starts so: every path the scan and the dialogs give is absolute.
const std::string kFactoryEntryFolder = "factory:/";

// Reads the entry count like atoi (leading blanks and sign, digits up to the first other character,
// 0 without digits), but saturates instead of overflowing on absurdly long numbers.
int readEntryCount(const std::string& line)
{
    const long count = std::strtol(line.c_str(), nullptr, 10);
    return static_cast<int>(std::clamp(count, static_cast<long>(INT_MIN), static_cast<long>(INT_MAX)));
}

// Both scan passes walk a folder the same way; visitFile sees the full path of every preset-named
// regular file. Links, devices and entries of unreported type are skipped.
template <typename FileVisitor>
void walkFolder(const std::string& folder, PresetManager& manager, FileVisitor&& visitFile)
{
    DIR* directory = opendir(folder.c_str());
    if (directory == nullptr)
        return;

    while (const dirent* entry = readdir(directory))
    {
        const std::string name = entry->d_name;
        if (entry->d_type == DT_REG && manager.isCorrectSuffix(name))
            visitFile(folder + "/" + name);
        else if (entry->d_type == DT_DIR && name != "." && name != "..")
            walkFolder(folder + "/" + name, manager, visitFile);
    }
    closedir(directory);
}

void showSaveFailedMessage(const std::string& path)
{
    juce::AlertWindow::showMessageBoxAsync(juce::MessageBoxIconType::WarningIcon, "Preset not saved",
                                           "Brimvale could not write the preset file\n" + PresetManager::toText(path));
}
} // namespace

std::vector<std::string> PresetManager::defaultFactoryFolders()
{
    std::vector<std::string> folders;
    if (std::strlen(BRIMVALE_BUILD_PRESET_FOLDER) > 0)
        folders.emplace_back(BRIMVALE_BUILD_PRESET_FOLDER);

    // XDG: an unset or empty XDG_DATA_DIRS means "/usr/local/share/:/usr/share/", and relative entries are ignored.
    const char* dataDirs = std::getenv("XDG_DATA_DIRS");
    const std::string list = dataDirs != nullptr && dataDirs[0] != '\0' ? dataDirs : "/usr/local/share/:/usr/share/";
    for (size_t start = 0; start <= list.size();)
    {
        const size_t end = std::min(list.find(':', start), list.size());
        std::string folder = list.substr(start, end - start);
        while (folder.size() > 1 && folder.back() == '/')
            folder.pop_back();
        if (!folder.empty() && folder[0] == '/')
            folders.push_back(folder + "/" + kPresetSubfolder);
        start = end + 1;
    }
    return folders;
}

std::string PresetManager::defaultUserFolder()
{
    // XDG asks to ignore a relative XDG_DATA_HOME.
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    if (dataHome != nullptr && dataHome[0] == '/')
        return std::string(dataHome) + "/" + kPresetSubfolder;

    const auto home = juce::File::getSpecialLocation(juce::File::userHomeDirectory).getFullPathName();
    return home.toStdString() + "/.local/share/" + kPresetSubfolder;
}

PresetManager::PresetManager(juce::AudioProcessorValueTreeState& parameterStateToUse,
                             std::vector<std::string> factoryFoldersToUse, std::string userFolder,
                             std::vector<PresetText> builtInPresets)
    : onSaveFailed(showSaveFailedMessage), parameterState(parameterStateToUse), productName(kProductName),
      suffix(kSuffix), factoryFolders(std::move(factoryFoldersToUse)), userPresetFolder(std::move(userFolder)),
      factoryPresets(std::move(builtInPresets)), labelText("Default")
{
    createList();

    const juce::File userDirectory(juce::String::fromUTF8(userPresetFolder.c_str()));
    const juce::String pattern = "*." + juce::String(suffix);
    saveChooser = std::make_unique<juce::FileChooser>(
        "Choose output file location...",
        userDirectory.getNonexistentChildFile("New Preset", "." + juce::String(suffix), true), pattern, true);

    // Users mostly come back to their own presets; before the first save only factory folders may exist.
    juce::File loadDirectory = userDirectory;
    for (auto folder = factoryFolders.begin(); !loadDirectory.isDirectory() && folder != factoryFolders.end(); ++folder)
        loadDirectory = juce::File(juce::String::fromUTF8(folder->c_str()));
    if (!loadDirectory.isDirectory())
        loadDirectory = userDirectory;
    loadChooser = std::make_unique<juce::FileChooser>("Choose preset...", loadDirectory, pattern, true);
}

PresetManager::~PresetManager() = default;

void PresetManager::createList()
{
    presetList.clear();

    // The user's folder comes first, so that of a preset in several folders (the factory presets of more than
    // one install, or a folder named twice) the user's copy, then the earlier folder's, is the one listed.
    std::vector<std::string> folders{userPresetFolder};
    folders.insert(folders.end(), factoryFolders.begin(), factoryFolders.end());

    int count = 0;
    for (const auto& folder : folders)
        findListSize(folder, count);

    std::vector<std::string> found(static_cast<size_t>(count));
    std::set<std::string> pathsInFolder;
    int index = 0;
    for (const auto& folder : folders)
    {
        const int first = index;
        fillList(folder, found, index);
        for (int i = first; i < index; ++i)
        {
            auto& path = found[static_cast<size_t>(i)];
            const std::string relativePath = path.substr(folder.size());
            // The factory presets are built in, so an installed copy of one is listed as the built-in entry, and
            // so is an older install's version of it. Only a file of the user's own that differs from it (saved
            // over it) takes its place.
            const std::string name = getLabelText(path);
            const int factoryPreset = factoryPresetNamed(name);
            if (factoryPreset >= 0 && relativePath == "/" + name + "." + suffix)
            {
                std::ifstream file(path, std::ios::binary);
                if (folder != userPresetFolder ||
                    holdsExactly(file, factoryPresets[static_cast<size_t>(factoryPreset)].text))
                    continue;
            }
            if (pathsInFolder.insert(relativePath).second)
                presetList.push_back(std::move(path));
        }
    }
    // Files that vanished between the two passes leave empty entries.
    presetList.resize(presetList.size() + static_cast<size_t>(count - index));

    for (const auto& preset : factoryPresets)
        if (pathsInFolder.count("/" + preset.name + "." + suffix) == 0)
            presetList.push_back(factoryEntry(preset.name));

    // std::string compares bytes as unsigned char: capitals first, shorter first on an equal prefix.
    std::sort(presetList.begin(), presetList.end());
}

void PresetManager::findListSize(std::string folder, int& count)
{
    walkFolder(folder, *this, [&count](const std::string&) { ++count; });
}

void PresetManager::fillList(std::string folder, std::vector<std::string>& list, int& index)
{
    // Files that appeared since the count are dropped; vanished ones leave empty entries.
    walkFolder(folder, *this,
               [&list, &index](const std::string& path)
               {
                   if (index < static_cast<int>(list.size()))
                       list[static_cast<size_t>(index++)] = path;
               });
}

bool PresetManager::isCorrectSuffix(std::string fileName)
{
    return fileName.size() > suffix.size() &&
           fileName.compare(fileName.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool PresetManager::loadPresetInternal(std::string path)
{
    const std::string name = getLabelText(path);
    const int factoryPreset = factoryPresetNamed(name);
    if (factoryPreset >= 0 && path == factoryEntry(name))
    {
        std::istringstream text(factoryPresets[static_cast<size_t>(factoryPreset)].text);
        return finishLoad(text, name, factoryPreset);
    }

    std::ifstream file(path, std::ios::binary);
    if (!file.is_open())
        return false;

    // A file that holds a factory preset exactly, under its name, is that preset: the program a host shows.
    const bool isFactoryCopy =
        factoryPreset >= 0 && holdsExactly(file, factoryPresets[static_cast<size_t>(factoryPreset)].text);
    file.clear();
    file.seekg(0);
    return finishLoad(file, name, isFactoryCopy ? factoryPreset : -1);
}

bool PresetManager::finishLoad(std::istream& text, const std::string& name, int factoryPreset)
{
    const auto& parameters = getParameterOrder();
    const auto values = readPreset(text, parameters);
    if (!values)
        return false;

    applyPreset(*values, parameters);
    labelText = name;
    if (onPresetLoaded)
        onPresetLoaded(factoryPreset);
    return true;
}

std::optional<PresetValues> PresetManager::readPreset(std::istream& text,
                                                      const juce::Array<juce::AudioProcessorParameter*>& order)
{
    // Lines are taken exactly as stored: a first line ending in "\r" is not ours.
    std::string line;
    std::getline(text, line);
    if (line != kProductName)
        return std::nullopt;

    std::getline(text, line);
    const int entryCount = readEntryCount(line);
    const int parameterCount = order.size();

    // Each entry sets the parameter it names, whatever its position; of a short file every position past its
    // count goes back to its default.
    PresetValues values(static_cast<size_t>(parameterCount));
    for (int i = 0; i < std::min(entryCount, parameterCount); ++i)
    {
        std::string parameterID;
        std::string valueText;
        std::getline(text, parameterID);
        std::getline(text, valueText);

        const auto id = toText(parameterID);
        const auto named = std::find_if(order.begin(), order.end(),
                                        [&id](auto* parameter)
                                        {
                                            auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(parameter);
                                            return ranged != nullptr && ranged->paramID == id;
                                        });
        if (named == order.end())
            continue;

        // The leading number of the line, 0 if there is none. "nan" would poison the parameter and
        // everything the engine derives from it, so it counts as no number; the rest is clamped here,
        // before narrowing to float, as the parameter would clamp it anyway.
        double value = NumberText::readLeadingNumber(toText(valueText));
        if (!(value > 0.0))
            value = 0.0;
        else if (value > 1.0)
            value = 1.0;
        values[static_cast<size_t>(named - order.begin())] = static_cast<float>(value);
    }
    for (int i = std::max(entryCount, 0); i < parameterCount; ++i)
        values[static_cast<size_t>(i)] = order[i]->getDefaultValue();
    return values;
}

void PresetManager::applyPreset(const PresetValues& values, const juce::Array<juce::AudioProcessorParameter*>& order,
                                bool tellHost)
{
    for (int i = 0; i < order.size() && i < static_cast<int>(values.size()); ++i)
        if (const auto& value = values[static_cast<size_t>(i)])
        {
            if (tellHost)
                ParameterManager::setAsCompleteGesture(*order[i], *value);
            else
                order.getUnchecked(i)->setValue(*value);
        }
}

std::string PresetManager::writePreset(const juce::Array<juce::AudioProcessorParameter*>& order,
                                       const std::function<float(const juce::RangedAudioParameter&)>& valueOf)
{
    // Values are written with the stream's default float format ("0.5", "0.333333", "1e-05"); a host
    // that changed the global locale must not turn the point into a comma.
    std::ostringstream text;
    text.imbue(std::locale::classic());
    text << kProductName << "\n" << order.size() << "\n";
    for (auto* parameter : order)
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(parameter))
            text << ranged->paramID.toStdString() << "\n" << valueOf(*ranged) << "\n";
    return text.str();
}

std::string PresetManager::factoryEntry(const std::string& name)
{
    return kFactoryEntryFolder + name + "." + kSuffix;
}

int PresetManager::factoryPresetNamed(const std::string& name) const
{
    for (size_t i = 0; i < factoryPresets.size(); ++i)
        if (factoryPresets[i].name == name)
            return static_cast<int>(i);
    return -1;
}

bool PresetManager::holdsExactly(std::istream& file, const std::string& text)
{
    // One byte more than the text, so a longer file does not pass; a huge one is never read whole.
    std::string start(text.size() + 1, '\0');
    file.read(start.data(), static_cast<std::streamsize>(start.size()));
    return file.gcount() == static_cast<std::streamsize>(text.size()) && start.compare(0, text.size(), text) == 0;
}

bool PresetManager::loadPreset(const std::string& path)
{
    currentPresetPath = path;
    return loadPresetInternal(path);
}

bool PresetManager::stepPreset(int direction)
{
    const int count = static_cast<int>(presetList.size());
    if (count == 0)
        return false;

    int target = -1;
    if (currentPresetPath.empty())
    {
        target = direction > 0 ? 0 : count - 1;
    }
    else
    {
        // Entries are matched by name, so a preset outside the folders leaves nothing to step from.
        const auto currentName = getLabelText(currentPresetPath);
        for (int i = 0; i < count; ++i)
        {
            if (getLabelText(presetList[static_cast<size_t>(i)]) == currentName)
            {
                target = (i + direction + count) % count;
                break;
            }
        }
    }
    return target >= 0 && loadPreset(presetList[static_cast<size_t>(target)]);
}

void PresetManager::resetToName(const juce::String& name)
{
    labelText = name.toStdString();
    currentPresetPath.clear();
}

juce::String PresetManager::toText(const std::string& bytes)
{
    // JUCE text ends at the first zero byte, so that is where the bytes end too.
    const size_t size = std::min(std::strlen(bytes.c_str()), static_cast<size_t>(INT_MAX));
    const int length = static_cast<int>(size);
    if (juce::CharPointer_UTF8::isValidString(bytes.c_str(), length))
        return juce::String::fromUTF8(bytes.c_str(), length);

    juce::String text;
    text.preallocateBytes(size * 2);
    for (size_t i = 0; i < size; ++i)
        text += static_cast<juce::juce_wchar>(static_cast<unsigned char>(bytes[i]));
    return text;
}

std::string PresetManager::getLabelText(std::string path)
{
    const long last = static_cast<long>(path.size()) - static_cast<long>(suffix.size()) - 2;
    if (last < 0)
        return {};

    const size_t slash = path.rfind('/', static_cast<size_t>(last));
    const size_t first = slash == std::string::npos ? 0 : slash + 1;
    return path.substr(first, static_cast<size_t>(last) + 1 - first);
}

void PresetManager::load()
{
    launchDialog(*loadChooser, juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                 [](PresetManager& manager, const std::string& path) { manager.loadPreset(path); });
}

void PresetManager::save()
{
    // The dialog starts in the user's folder, which does not exist before the first save.
    juce::File(juce::String::fromUTF8(userPresetFolder.c_str())).createDirectory();

    launchDialog(*saveChooser, juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles,
                 [](PresetManager& manager, const std::string& path) { manager.savePresetInternal(path); });
}

void PresetManager::launchDialog(juce::FileChooser& chooser, int flags, FileJob job)
{
    chooser.launchAsync(flags,
                        [safeThis = juce::WeakReference<PresetManager>(this), job](const juce::FileChooser& result)
                        {
                            const auto chosen = result.getResult();
                            if (chosen == juce::File())
                                return;

                            // The editor may close before the job runs; the weak reference then makes it a no-op.
                            const std::string path = chosen.getFullPathName().toStdString();
                            juce::MessageManager::callAsync(
                                [safeThis, job, path]
                                {
                                    if (safeThis != nullptr)
                                        job(*safeThis, path);
                                });
                        });
}

bool PresetManager::savePresetInternal(std::string path)
{
    currentPresetPath = path;

    std::ofstream file(path, std::ios::out | std::ios::trunc | std::ios::binary);
    if (!file.is_open())
    {
        if (onSaveFailed)
            onSaveFailed(path);
        return false;
    }

    file << writePreset(getParameterOrder(),
                        [this](const juce::RangedAudioParameter& parameter)
                        {
                            const auto* value = parameterState.getRawParameterValue(parameter.paramID);
                            return parameter.convertTo0to1(value->load());
                        });

    // A full disk or a vanished folder shows only when the buffered text is flushed.
    file.close();
    if (file.fail())
    {
        if (onSaveFailed)
            onSaveFailed(path);
        return false;
    }

    labelText = getLabelText(path);
    createList();
    return true;
}

juce::Array<juce::AudioProcessorParameter*> PresetManager::getParameterOrder() const
{
    return presetParameters(parameterState.processor.getParameters());
}

juce::Array<juce::AudioProcessorParameter*>
PresetManager::presetParameters(const juce::Array<juce::AudioProcessorParameter*>& parameters)
{
    juce::Array<juce::AudioProcessorParameter*> order;
    for (auto* parameter : parameters)
        if (!isSessionOnly(*parameter))
            order.add(parameter);
    return order;
}

bool PresetManager::isSessionOnly(const juce::AudioProcessorParameter& parameter)
{
    const auto* ranged = dynamic_cast<const juce::RangedAudioParameter*>(&parameter);
    if (ranged == nullptr)
        return false;
    for (const auto& row : ParameterTable::all())
        if (ranged->paramID == row.id)
            return row.sessionOnly;
    return false;
}
