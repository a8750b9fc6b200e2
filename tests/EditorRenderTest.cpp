// The whole editor rendered headless with the software renderer at scale 1 and 2: the pictures are kept as
// test artefacts, and pixels in each band of the layout prove that the background, the spectrum field and
// the preset bar land where they belong at both sizes.
#include "EditorSupport.h"
#include "RandomSignal.h"
#include "RenderSupport.h"

#include <gtest/gtest.h>

namespace
{
struct Probe
{
    const char* what;
    int x, y; // base pixels
    juce::Colour colour;
    int tolerance;
};

// Points of the background that no control covers.
const Probe kProbes[] = {
    {"header", 350, 20, juce::Colour(0xFF3B3B3B), 6},
    {"blue band under the header", 280, 55, juce::Colour(0xFF00428B), 6},
    {"spectrum field", 200, 150, juce::Colour(0xFF959292), 6},
    {"left tab", 10, 233, juce::Colour(0xFF00428B), 6},
    {"first tab divider", 139, 250, juce::Colour(0xFF4D8FD8), 10},
    {"second tab divider", 280, 250, juce::Colour(0xFF4D8FD8), 10},
    {"knob field", 5, 300, juce::Colour(0xFF232323), 14},
    {"preset bar", 45, 430, juce::Colour(0xFF000000), 4},
};

class EditorRender : public ::testing::TestWithParam<float>
{
};

TEST_P(EditorRender, LayoutLandsOnTheBackgroundAtEveryScale)
{
    const float scale = GetParam();
    EditorSupport::EditorFixture fixture;
    fixture.processor.setPresetName("Cathedral");
    fixture.state().setProperty("scale_fac_id", static_cast<double>(scale), nullptr);
    const auto editor = fixture.openEditor();
    ASSERT_EQ(editor->getWidth(), static_cast<int>(420.0f * scale));

    const auto image = RenderSupport::renderAndSave(*editor, "editor-scale" + juce::String(scale, 0));
    ASSERT_EQ(image.getHeight(), static_cast<int>(436.0f * scale));

    auto at = [scale](int base) { return static_cast<int>(static_cast<float>(base) * scale); };
    auto area = [&at](int x, int y, int w, int h) { return juce::Rectangle<int>(at(x), at(y), at(w), at(h)); };

    for (const auto& probe : kProbes)
    {
        SCOPED_TRACE(probe.what);
        // A small square around the point, so the check also holds between the background's texture lines.
        const auto square = area(probe.x - 1, probe.y - 1, 3, 3);
        EXPECT_GE(RenderSupport::countPixels(image, square, probe.colour, probe.tolerance), square.getWidth())
            << image.getPixelAt(at(probe.x), at(probe.y)).toDisplayString(true);
    }

    // The preset name and the four preset icons are drawn in light grey on the black bar.
    const juce::Colour light(0xFFE3E3E3);
    EXPECT_GT(RenderSupport::countPixels(image, area(54, 408, 312, 27), light, 40), at(20));
    for (const int x : {8, 24, 372, 397})
        EXPECT_GT(RenderSupport::countPixels(image, area(x, 416, 15, 15), light, 40), at(3)) << x;
    // Nothing light outside the name and the icons.
    EXPECT_EQ(RenderSupport::countPixels(image, area(40, 412, 12, 20), light, 40), 0);

    // The window is exactly covered: no pixel is left unpainted.
    EXPECT_EQ(RenderSupport::countOpaquePixels(image, image.getBounds(), 255), image.getWidth() * image.getHeight());
}

TEST(EditorSpectrum, ViewsShowTheDryAndTheWetPartOfTheOutput)
{
    EditorSupport::EditorFixture fixture;
    auto& processor = fixture.processor;
    fixture.set("MIX_ID", 50.0f);
    fixture.set("TAIL_ID", 1500.0f);

    // A second of noise, rendered offline so the reverb is there from the first sample.
    constexpr int kBlock = 512;
    constexpr double kSampleRate = 48000.0;
    processor.setNonRealtime(true);
    processor.prepareToPlay(kSampleRate, kBlock);
    const auto noise = randomSignal(static_cast<size_t>(kSampleRate), 7);
    juce::AudioBuffer<float> buffer(2, kBlock);
    juce::MidiBuffer midi;
    for (size_t start = 0; start + kBlock <= noise.size(); start += kBlock)
    {
        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < kBlock; ++i)
                buffer.setSample(channel, i, 0.25f * static_cast<float>(noise[start + static_cast<size_t>(i)]));
        processor.processBlock(buffer, midi);
    }

    // At twice the base size: this picture is also the one in the README.
    fixture.state().setProperty("scale_fac_id", 2.0, nullptr);
    const auto editor = fixture.openEditor();
    const auto image = RenderSupport::renderAndSave(*editor, "editor-with-audio");
    ASSERT_EQ(image.getWidth(), 840);

    // Both fills stand in the spectrum field, the wet one over the dry one, and nothing spills out of it.
    const juce::Rectangle<int> field(0, 130, 840, 328);
    const juce::Colour dryFill(0xFF5F5E5E);
    const juce::Colour wetFill(0xFFBE16B7);
    EXPECT_GT(RenderSupport::countPixels(image, field, wetFill, 6), 840 * 20);
    EXPECT_GT(RenderSupport::countPixels(image, field, dryFill, 6), 840 * 2);
    EXPECT_EQ(RenderSupport::countPixels(image, {0, 0, 840, 84}, wetFill, 6), 0);
    EXPECT_EQ(RenderSupport::countPixels(image, {0, 514, 840, 358}, wetFill, 6), 0);
}

INSTANTIATE_TEST_SUITE_P(Scales, EditorRender, ::testing::Values(1.0f, 2.0f),
                         [](const ::testing::TestParamInfo<float>& testInfo)
                         { return "Scale" + std::to_string(static_cast<int>(testInfo.param)); });
} // namespace
