// libFuzzer target: arbitrary bytes as a host's saved state. A blob that is not our state changes nothing;
// an accepted one leaves every parameter in range, and saving it again gives a state that restores to itself.
#include "FuzzSupport.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static FuzzSupport::Harness harness;
    auto& processor = harness.processor;
    if (size > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        return 0;

    harness.resetToBaseline();
    const auto before = harness.snapshot();
    processor.setStateInformation(data, static_cast<int>(size));
    const auto after = harness.snapshot();

    // The plug-in takes a blob exactly when the framework's wrapper holds XML whose root is our state.
    const auto xml = juce::AudioProcessor::getXmlFromBinary(data, static_cast<int>(size));
    const bool ours = xml != nullptr && xml->getTagName().equalsIgnoreCase("Brimvale_1");
    if (!ours && after != before)
        FuzzSupport::fail("a rejected state changed the plug-in");

    harness.expectSaneParametersAndAudio();

    if (ours)
    {
        juce::MemoryBlock saved;
        processor.getStateInformation(saved);
        processor.setStateInformation(saved.getData(), static_cast<int>(saved.getSize()));
        if (harness.snapshot() != after)
            FuzzSupport::fail("a restored state does not save and restore to itself");
    }
    return 0;
}
