// libFuzzer target: arbitrary bytes as a preset file. A file whose first line is not the product name changes
// nothing, neither the parameters nor the preset bar's name; any other file leaves every parameter in range.
#include "FuzzSupport.h"
#include "PresetManager.h"
#include "TemporaryFolder.h"

#include <cstddef>
#include <cstdint>
#include <fstream>

namespace
{
// Each process needs a scratch folder of its own: parallel workers (-jobs, -workers) start together, and a
// name that was merely free when looked up would let them write over each other's input file.
juce::File makeScratchFolder()
{
    auto folder = makeUniqueTemporaryFolder("brimvale-preset-fuzz");
    if (!folder.isDirectory())
        FuzzSupport::fail("no scratch folder could be created");
    return folder;
}

struct PresetHarness
{
    PresetHarness()
        : folder(makeScratchFolder()), manager(harness.processor.getValueTreeState(),
                                               {folder.getChildFile("system").getFullPathName().toStdString() + "/"},
                                               folder.getChildFile("user").getFullPathName().toStdString() + "/"),
          path(folder.getChildFile("Input.tvp").getFullPathName().toStdString())
    {
    }
    ~PresetHarness() { folder.deleteRecursively(); }

    FuzzSupport::Harness harness;
    juce::File folder;
    PresetManager manager;
    std::string path;
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Built on the first input and reused by later ones, so nothing below may rely on a fresh
    // processor or manager.
    static PresetHarness fixture;
    auto& harness = fixture.harness;
    auto& manager = fixture.manager;

    {
        // Truncating drops the tail of a longer earlier input; the enclosing block closes the
        // stream, so the bytes are on file before the load.
        std::ofstream file(fixture.path, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }

    harness.resetToBaseline();
    // The manager's label is set apart from the processor's state, and the rejection check below
    // compares against it.
    manager.resetToName("Baseline");
    const auto before = harness.snapshot();
    const bool loaded = manager.loadPresetInternal(fixture.path);

    const std::string text(reinterpret_cast<const char*>(data), size);
    // Without a newline, find gives npos and the whole text is compared. "Brimvale\nx" compares
    // its first 8 characters and matches; "Brimvale\r\n" keeps the carriage return and does not.
    const bool ours = text.compare(0, text.find('\n'), "Brimvale") == 0;
    if (loaded != ours)
        FuzzSupport::fail("the preset manager misreported whether the file loaded");
    if (!ours && (harness.snapshot() != before || manager.getLabel() != "Baseline"))
        FuzzSupport::fail("a rejected preset changed the plug-in");
    if (ours && manager.getLabel() != "Input")
        FuzzSupport::fail("a loaded preset did not become the shown preset");

    harness.expectSaneParameters(harness.snapshot() != before);
    return 0;
}
