#pragma once

#include <JuceHeader.h>

#include "ParameterManager.h"

#include <functional>
#include <istream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// A preset file's name and whole text, held in memory: the factory presets are compiled into the plug-in so,
// and every machine has the same ones, installed or not.
struct PresetText
{
    std::string name;
    std::string text;
};

// What a preset file sets, by parameter position in the processor's order; a position without a value keeps
// the parameter's current one.
using PresetValues = std::vector<std::optional<float>>;

// Keeps the preset files: scans the user's folder and the factory folders into one sorted list, reads a
// preset into the parameters, writes the parameters into a preset, and runs the load and save dialogs.
// Preset files are plain text: "Brimvale", the entry count, then an ID line and a normalised value line
// per parameter. Message thread only.
class PresetManager
{
public:
    // Where a system-wide install puts the read-only factory presets, "Tavrel Audio/presets/Brimvale/" in each
    // folder of XDG_DATA_DIRS (by default /usr/local/share and /usr/share), after the folder this build writes
    // them to, so that a plug-in run from its build tree finds them too.
    static std::vector<std::string> defaultFactoryFolders();
    // The user's own presets: "$XDG_DATA_HOME/Tavrel Audio/presets/Brimvale/", by default under
    // "~/.local/share". A per-user install puts the factory presets here too. Created when the user first saves.
    static std::string defaultUserFolder();

    // builtInPresets are listed as presets of their own, loaded from memory (the editor gives the factory presets);
    // a file in the folders that holds one of them under its name is listed as it, not again.
    PresetManager(juce::AudioProcessorValueTreeState& parameterState,
                  std::vector<std::string> factoryFolders = defaultFactoryFolders(),
                  std::string userFolder = defaultUserFolder(), std::vector<PresetText> builtInPresets = {});
    ~PresetManager();

    // Rebuilds the preset list from the user's folder and the factory folders, sorted byte-wise by full path. A preset
    // found again in a later folder (the same file name in the same subfolder) is listed once, from the first.
    void createList();
    // The scan's two passes over a folder and its subfolders: counting, then filling the list's entries from index
    // on; files beyond the list's size (they appeared after counting) are left out.
    void findListSize(std::string folder, int& count);
    void fillList(std::string folder, std::vector<std::string>& list, int& index);
    // True when the name is longer than the suffix and ends with it (case-sensitive, no dot required).
    bool isCorrectSuffix(std::string fileName);
    // The file name without its dot and suffix: "/a/b/Warm Hall.tvp" gives "Warm Hall".
    std::string getLabelText(std::string path);

    // Bytes from a preset file or a file name as JUCE text: UTF-8 when they are valid UTF-8, otherwise one
    // character per byte (Latin-1). juce::String must never see malformed UTF-8: it writes past its buffer.
    static juce::String toText(const std::string& bytes);

    // Applies a preset file, or a factory preset's list entry, to the parameters and shows its name. Returns
    // false, changing nothing, when the file cannot be opened or is not a Brimvale preset.
    bool loadPresetInternal(std::string path);

    // Reads a preset file's text into the values it sets, without touching any parameter, as a load does:
    // nothing when the text is not a Brimvale preset. Any thread.
    static std::optional<PresetValues> readPreset(std::istream& text,
                                                  const juce::Array<juce::AudioProcessorParameter*>& order);
    // Sets each parameter a preset holds a value for, each change a gesture of its own the host is told of, or
    // with tellHost false only for the plug-in's own listeners. Does not allocate, so a host may choose a program
    // from any thread.
    static void applyPreset(const PresetValues& values, const juce::Array<juce::AudioProcessorParameter*>& order,
                            bool tellHost = true);
    // The text of a preset file holding every parameter of order at the normalised value valueOf gives it.
    static std::string writePreset(const juce::Array<juce::AudioProcessorParameter*>& order,
                                   const std::function<float(const juce::RangedAudioParameter&)>& valueOf);

    // The list entry that stands for a built-in factory preset: not a file, so it sorts after every file path.
    static std::string factoryEntry(const std::string& name);
    // Makes the file the current preset and loads it, as the load dialog does with the file the user chose.
    bool loadPreset(const std::string& path);
    // Loads the list entry before (-1) or after (+1) the current preset, wrapping around at the ends; a manager
    // without a current preset starts at the first entry going forward and at the last going back. Returns false
    // when nothing was loaded: an empty list, a current preset that is not in it, or a file that did not load.
    bool stepPreset(int direction);

    // Open the dialogs and return at once; the chosen file is loaded or saved by a job on the message thread.
    void load();
    void save();
    // Writes the current parameters to path, then makes it the current preset and rescans. Returns false,
    // and tells the user through onSaveFailed, when the file cannot be written.
    bool savePresetInternal(std::string path);

    // Shows a name that is not one of the list's files (the processor's, when an editor opens or a host restores
    // a state); stepping then starts again from the ends of the list.
    void resetToName(const juce::String& name);

    // The name of the current preset, as the preset bar shows it (bytes as stored, see toText).
    const std::string& getLabel() const { return labelText; }
    // Empty until a preset is stepped to, loaded or saved.
    const std::string& getCurrentPresetPath() const { return currentPresetPath; }
    const std::vector<std::string>& getPresetList() const { return presetList; }

    // Called after every load with the index of the factory preset it loaded (the program a host shows), or -1
    // for any other preset, also a file saved over a factory preset.
    std::function<void(int factoryPreset)> onPresetLoaded;

    // Called with the path of a preset that could not be written. Shows an asynchronous message box by
    // default; tests and command-line tools replace it.
    std::function<void(const std::string& path)> onSaveFailed;

    // A setting of the session (the latency), which preset files neither hold nor change.
    static bool isSessionOnly(const juce::AudioProcessorParameter& parameter);
    // The parameters a preset holds, in their order: all but the settings of the session.
    static juce::Array<juce::AudioProcessorParameter*>
    presetParameters(const juce::Array<juce::AudioProcessorParameter*>& parameters);

private:
    // The index of the factory preset of that name, or -1.
    int factoryPresetNamed(const std::string& name) const;
    // True when what is left of file is text, byte for byte.
    static bool holdsExactly(std::istream& file, const std::string& text);
    // Applies a preset's text and shows its name; factoryPreset as onPresetLoaded reports it.
    bool finishLoad(std::istream& text, const std::string& name, int factoryPreset);

    using FileJob = std::function<void(PresetManager&, const std::string& path)>;
    // Opens a dialog; a confirmed file is handed to job on the message thread, a cancelled one is dropped.
    void launchDialog(juce::FileChooser& chooser, int flags, FileJob job);

    // The processor's parameters in registration order, the order of entries in a preset file, without the
    // settings of the session, which preset files do not hold.
    juce::Array<juce::AudioProcessorParameter*> getParameterOrder() const;

    juce::AudioProcessorValueTreeState& parameterState;
    const std::string productName;
    const std::string suffix;
    const std::vector<std::string> factoryFolders;
    const std::string userPresetFolder;
    const std::vector<PresetText> factoryPresets;
    std::string currentPresetPath;
    std::string labelText;
    std::vector<std::string> presetList;
    std::unique_ptr<juce::FileChooser> saveChooser;
    std::unique_ptr<juce::FileChooser> loadChooser;

    JUCE_DECLARE_WEAK_REFERENCEABLE(PresetManager)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PresetManager)
};
