// Writes the factory presets into a folder with the plug-in's own preset manager, so the files always
// hold the current parameter table in the current file format.
// Usage: brimvale-presets <output folder>

#include <JuceHeader.h>

#include "FactoryPresets.h"
#include "PluginProcessor.h"
#include "PresetManager.h"

#include <iostream>

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: brimvale-presets <output folder>\n";
        return 2;
    }

    const juce::ScopedJuceInitialiser_GUI juceInitialiser;

    const juce::File folder = juce::File::getCurrentWorkingDirectory().getChildFile(argv[1]);
    if (!folder.createDirectory())
    {
        std::cerr << "brimvale-presets: cannot create " << folder.getFullPathName() << "\n";
        return 1;
    }
    // A renamed or removed preset must not linger in the installed set.
    for (const auto& stale : folder.findChildFiles(juce::File::findFiles, false, "*.tvp"))
        stale.deleteFile();

    Template01AudioProcessor processor;
    const std::string folderPath = folder.getFullPathName().toStdString();
    PresetManager presetManager(processor.getValueTreeState(), {}, folderPath);

    bool failed = false;
    presetManager.onSaveFailed = [&failed](const std::string& path)
    {
        std::cerr << "brimvale-presets: cannot write " << path << "\n";
        failed = true;
    };

    for (const auto& preset : FactoryPresets::all())
    {
        const std::string problem = FactoryPresets::apply(processor.getValueTreeState(), preset);
        if (!problem.empty())
        {
            std::cerr << "brimvale-presets: " << problem << "\n";
            return 1;
        }
        presetManager.savePresetInternal(folderPath + "/" + preset.name + ".tvp");
    }
    return failed ? 1 : 0;
}
