// libFuzzer target: arbitrary bytes as a host's saved state. A blob that is not our state changes nothing;
// whatever is accepted leaves every parameter in range and the audio finite, and saves and restores to itself.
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

    // Only our own state may change anything: the framework's wrapper around XML whose root is "Brimvale_1".
    // (Parsed here only once the plug-in took it, so its text has passed the plug-in's own checks.)
    if (after != before)
    {
        const auto xml = juce::AudioProcessor::getXmlFromBinary(data, static_cast<int>(size));
        if (xml == nullptr || !xml->getTagName().equalsIgnoreCase("Brimvale_1"))
            FuzzSupport::fail("a rejected state changed the plug-in");
    }

    harness.expectSaneParameters(after != before);

    // Whatever the plug-in holds now saves and restores to itself.
    juce::MemoryBlock saved;
    processor.getStateInformation(saved);
    processor.setStateInformation(saved.getData(), static_cast<int>(saved.getSize()));
    if (harness.snapshot() != after)
        FuzzSupport::fail("a restored state does not save and restore to itself");
    return 0;
}
