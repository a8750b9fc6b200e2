// The embedded pictures, fonts and icons: lookups by name, picture sizes and the colours of their bands,
// fonts that load, and preset-bar icons whose black shapes can be recoloured.
#include "BinaryData.h"
#include "RenderSupport.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{
// One embedded asset described four ways: the identifier that lookups take, the original file
// name, and the array and size symbols that a lookup has to hand back. The test below walks these
// rows and compares each against BinaryData.
struct Resource
{
    const char* identifier;
    const char* fileName;
    const char* data;
    int size;
};

// The lookup test covers exactly these rows, so a new asset stays unchecked until it gets one. The
// identifier is the file name with its dot turned into an underscore: bgFull.png becomes
// bgFull_png.
const Resource kResources[] = {
    {"bgFull_png", "bgFull.png", BinaryData::bgFull_png, BinaryData::bgFull_pngSize},
    {"bgPanel_png", "bgPanel.png", BinaryData::bgPanel_png, BinaryData::bgPanel_pngSize},
    {"speakerOn_png", "speakerOn.png", BinaryData::speakerOn_png, BinaryData::speakerOn_pngSize},
    {"speakerOff_png", "speakerOff.png", BinaryData::speakerOff_png, BinaryData::speakerOff_pngSize},
    {"xsymbol_png", "xsymbol.png", BinaryData::xsymbol_png, BinaryData::xsymbol_pngSize},
    {"triangleDown_png", "triangleDown.png", BinaryData::triangleDown_png, BinaryData::triangleDown_pngSize},
    {"light_ttf", "light.ttf", BinaryData::light_ttf, BinaryData::light_ttfSize},
    {"small_ttf", "small.ttf", BinaryData::small_ttf, BinaryData::small_ttfSize},
    {"book_ttf", "book.ttf", BinaryData::book_ttf, BinaryData::book_ttfSize},
    {"load_svg", "load.svg", BinaryData::load_svg, BinaryData::load_svgSize},
    {"save_svg", "save.svg", BinaryData::save_svg, BinaryData::save_svgSize},
    {"triangleLeft_svg", "triangleLeft.svg", BinaryData::triangleLeft_svg, BinaryData::triangleLeft_svgSize},
    {"triangleRight_svg", "triangleRight.svg", BinaryData::triangleRight_svg, BinaryData::triangleRight_svgSize},
};

// Climbs two levels from the test data directory set at build time and enters Resources, so the
// test needs the source tree on disk when it runs.
juce::File resourcesFolder()
{
    return juce::File(BRIMVALE_TEST_DATA_DIR).getParentDirectory().getParentDirectory().getChildFile("Resources");
}

// Goes through JUCE's image cache, so decoding the same array again may return an image sharing
// the same pixels; treat the result as read-only. Data that can't be decoded gives an invalid
// image, which is why callers assert isValid() before reading pixels.
juce::Image decode(const char* data, int size)
{
    return juce::ImageCache::getFromMemory(data, size);
}

// Picture colour at a position given in base pixels (the pictures are drawn at three times that size).
juce::Colour atBase(const juce::Image& image, int x, int y)
{
    // The +1 picks the centre of the 3 by 3 block that one base pixel covers: base x 139 spans
    // columns 417 to 419 and column 418 is read.
    return image.getPixelAt(x * 3 + 1, y * 3 + 1);
}
} // namespace

TEST(Assets, EveryResourceIsFoundByNameWithItsFileBytes)
{
    for (const auto& resource : kResources)
    {
        SCOPED_TRACE(resource.identifier);
        // Starts at a value no lookup can return, so a lookup that leaves the size untouched is
        // noticed.
        int size = -1;
        const char* data = BinaryData::getNamedResource(resource.identifier, size);
        // Compares addresses, not contents: the lookup must return the embedded array itself.
        // These checks are fatal so that a null or wrong pointer never reaches the memcmp below.
        ASSERT_EQ(data, resource.data);
        ASSERT_EQ(size, resource.size);
        ASSERT_STREQ(BinaryData::getNamedResourceOriginalFilename(resource.identifier), resource.fileName);

        // The arrays hold the committed files byte for byte.
        juce::MemoryBlock file;
        ASSERT_TRUE(resourcesFolder().getChildFile(resource.fileName).loadFileAsData(file));
        // Must stay fatal: memcmp reads file.getSize() bytes from the embedded array and would run
        // past its end if the file on disk were longer.
        ASSERT_EQ(static_cast<int>(file.getSize()), size);
        EXPECT_EQ(std::memcmp(file.getData(), data, file.getSize()), 0);
    }

    // Failed lookups must return null and also set the size to 0. The size is put back to -1
    // before each one, so a 0 left by the previous lookup can't pass for a fresh one.
    int size = -1;
    EXPECT_EQ(BinaryData::getNamedResource("bgFull.png", size), nullptr); // file names are not identifiers
    EXPECT_EQ(size, 0);
    size = -1;
    EXPECT_EQ(BinaryData::getNamedResource("", size), nullptr);
    EXPECT_EQ(size, 0);
    size = -1;
    EXPECT_EQ(BinaryData::getNamedResource(nullptr, size), nullptr);
    EXPECT_EQ(size, 0);
    EXPECT_EQ(BinaryData::getNamedResourceOriginalFilename("nothing_png"), nullptr);
}

TEST(Assets, FullBackgroundShowsItsBandsAndTabDividers)
{
    const auto image = decode(BinaryData::bgFull_png, BinaryData::bgFull_pngSize);
    ASSERT_TRUE(image.isValid());
    // 420 by 436 base pixels at three times the size; the positions below stay within that.
    EXPECT_EQ(image.getWidth(), 1260);
    EXPECT_EQ(image.getHeight(), 1308);
    RenderSupport::save(image, "asset_bgFull");

    struct Band
    {
        int y;
        juce::uint32 colour;
        // Largest colour distance accepted; the textured field needs more room than the flat
        // bands.
        int tolerance;
    };
    const Band bands[] = {
        {3, 0xFF3B3B3B, 2},   // header (the name and the logo sit further in)
        {50, 0xFF00428B, 2},  // settings band
        {120, 0xFF959292, 2}, // spectrum field
        {240, 0xFF00428B, 2}, // tab band
        {300, 0xFF212121, 8}, // knob field, textured
        {420, 0xFF000000, 0}, // preset strip
    };
    // The five x positions span the width and miss the dividers at 139 and 280, which would
    // otherwise fail the tab band row.
    for (const auto& band : bands)
        for (int x : {5, 100, 200, 300, 415})
            EXPECT_LE(RenderSupport::colourDistance(atBase(image, x, band.y), juce::Colour(band.colour)),
                      band.tolerance)
                << "x " << x << " y " << band.y;

    // Band edges fall on whole base pixels.
    EXPECT_LE(RenderSupport::colourDistance(image.getPixelAt(600, 44 * 3 - 1), juce::Colour(0xFF3B3B3B)), 2);
    // Raw pixel rows are used here because atBase() reads only block centres and would miss an
    // edge that is off by one pixel. Row 131 is the last of the header and row 132 the first of
    // the settings band.
    EXPECT_LE(RenderSupport::colourDistance(image.getPixelAt(600, 44 * 3), juce::Colour(0xFF00428B)), 2);
    // The same check for the preset strip, which starts at row 409 * 3 = 1227.
    EXPECT_LE(RenderSupport::colourDistance(image.getPixelAt(600, 409 * 3 - 1), juce::Colour(0xFF212121)), 8);
    EXPECT_EQ(image.getPixelAt(600, 409 * 3), juce::Colour(0xFF000000));

    // One-pixel dividers at x 139 and 280 split the tab band; their neighbours are tab blue.
    for (int x : {139, 280})
    {
        // The dividers leave tabs of 139, 140 and 139 base pixels: 0 to 138, 140 to 279 and 281 to
        // 419.
        EXPECT_EQ(atBase(image, x, 240), juce::Colour(0xFF4D8FD8)) << x;
        EXPECT_EQ(atBase(image, x - 1, 240), juce::Colour(0xFF00428B)) << x;
        EXPECT_EQ(atBase(image, x + 1, 240), juce::Colour(0xFF00428B)) << x;
        // Above the tab band the same column still shows the spectrum field, so the divider
        // doesn't stick out upwards.
        EXPECT_EQ(atBase(image, x, 228), juce::Colour(0xFF959292)) << x;
    }

    // The product name is drawn in light blue in the middle of the header.
    EXPECT_GT(RenderSupport::countPixels(image, {450, 30, 360, 90}, juce::Colour(0xFFC3E8FF), 40), 500);
}

TEST(Assets, PanelBackgroundAndIcons)
{
    const auto panel = decode(BinaryData::bgPanel_png, BinaryData::bgPanel_pngSize);
    ASSERT_TRUE(panel.isValid());
    EXPECT_EQ(panel.getWidth(), 1260);
    EXPECT_EQ(panel.getHeight(), 456);
    // The panel is 456 / 3 = 152 base pixels high, so rows 0 and 151 are its first and last: a
    // darker line one base pixel thick, with the fill starting at row 1.
    EXPECT_EQ(atBase(panel, 200, 0), juce::Colour(0xFF54164D));
    EXPECT_EQ(atBase(panel, 200, 151), juce::Colour(0xFF54164D));
    EXPECT_EQ(atBase(panel, 200, 1), juce::Colour(0xFF602659));
    EXPECT_EQ(atBase(panel, 10, 76), juce::Colour(0xFF602659));

    struct Icon
    {
        const char* data;
        int size;
        const char* name;
    };
    const Icon icons[] = {{BinaryData::speakerOn_png, BinaryData::speakerOn_pngSize, "speakerOn"},
                          {BinaryData::speakerOff_png, BinaryData::speakerOff_pngSize, "speakerOff"},
                          {BinaryData::xsymbol_png, BinaryData::xsymbol_pngSize, "xsymbol"},
                          {BinaryData::triangleDown_png, BinaryData::triangleDown_pngSize, "triangleDown"}};
    for (const auto& icon : icons)
    {
        const auto image = decode(icon.data, icon.size);
        ASSERT_TRUE(image.isValid()) << icon.name;
        EXPECT_EQ(image.getWidth(), 54) << icon.name;
        EXPECT_EQ(image.getHeight(), 54) << icon.name;
        EXPECT_TRUE(image.hasAlphaChannel()) << icon.name;
        EXPECT_EQ(image.getPixelAt(0, 0).getAlpha(), 0) << icon.name; // transparent around the shape
        EXPECT_GT(RenderSupport::countOpaquePixels(image, image.getBounds(), 200), 100) << icon.name;
        // The same bytes must also load as a Drawable, a separate route from the image cache.
        EXPECT_NE(juce::Drawable::createFromImageData(icon.data, static_cast<size_t>(icon.size)), nullptr);
    }

    // On: pink with sound waves reaching the right part; off: white and nothing on the right.
    const auto on = decode(BinaryData::speakerOn_png, BinaryData::speakerOn_pngSize);
    const auto off = decode(BinaryData::speakerOff_png, BinaryData::speakerOff_pngSize);
    EXPECT_GT(RenderSupport::countPixels(on, on.getBounds(), juce::Colour(0xFFF89CF3), 10), 200);
    // The rectangle covers columns 32 to 53, the right-hand 22 of 54.
    EXPECT_GT(RenderSupport::countOpaquePixels(on, {32, 0, 22, 54}, 128), 20);
    EXPECT_GT(RenderSupport::countPixels(off, off.getBounds(), juce::Colours::white, 10), 200);
    EXPECT_EQ(RenderSupport::countOpaquePixels(off, {32, 0, 22, 54}), 0);
}

TEST(Assets, FontsLoadAsTheirJostCuts)
{
    struct FontCase
    {
        const char* data;
        int size;
        // The style name stored in the font itself, which differs from the resource name: book_ttf
        // reports Regular and small_ttf reports Medium.
        const char* style;
    };
    const FontCase fonts[] = {{BinaryData::light_ttf, BinaryData::light_ttfSize, "Light"},
                              {BinaryData::book_ttf, BinaryData::book_ttfSize, "Regular"},
                              {BinaryData::small_ttf, BinaryData::small_ttfSize, "Medium"}};
    for (const auto& font : fonts)
    {
        const auto typeface = juce::Typeface::createSystemTypefaceFor(font.data, static_cast<size_t>(font.size));
        ASSERT_NE(typeface, nullptr) << font.style;
        EXPECT_TRUE(typeface->getName().startsWith("Jost")) << typeface->getName();
        EXPECT_EQ(typeface->getStyle(), font.style);
        // A typeface object alone doesn't prove usable glyphs, so a word is measured as well.
        EXPECT_GT(juce::Font(typeface).withHeight(17.0f).getStringWidthFloat("TIMBRE"), 20.0f);
    }
}

TEST(Assets, PresetBarIconsRecolourTheirBlackShapes)
{
    struct Svg
    {
        const char* data;
        int size;
        const char* name;
        // Width part of the expected viewBox; the height is 1792 for all four icons.
        float viewWidth;
    };
    const Svg icons[] = {{BinaryData::load_svg, BinaryData::load_svgSize, "load", 2048.0f},
                         {BinaryData::save_svg, BinaryData::save_svgSize, "save", 1792.0f},
                         {BinaryData::triangleLeft_svg, BinaryData::triangleLeft_svgSize, "triangleLeft", 1792.0f},
                         {BinaryData::triangleRight_svg, BinaryData::triangleRight_svgSize, "triangleRight", 1792.0f}};
    const juce::Colour hover(0xFF2B8FFF);
    for (const auto& icon : icons)
    {
        SCOPED_TRACE(icon.name);
        const auto xml = juce::parseXML(juce::String::fromUTF8(icon.data, icon.size));
        ASSERT_NE(xml, nullptr);
        EXPECT_EQ(xml->getStringAttribute("viewBox"),
                  "0 0 " + juce::String(static_cast<int>(icon.viewWidth)) + " 1792");
        auto drawable = juce::Drawable::createFromSVG(*xml);
        ASSERT_NE(drawable, nullptr);
        // True only if some fill or stroke was exactly black, so an icon redrawn in another colour
        // fails here.
        EXPECT_TRUE(drawable->replaceColour(juce::Colours::black, hover));

        // A cleared software image keeps the pixels independent of the platform's native image
        // type.
        juce::Image image(juce::Image::ARGB, 48, 48, true, juce::SoftwareImageType());
        {
            // The inner scope destroys the graphics context before the pixels are read, so that
            // drawing is complete by then.
            juce::Graphics g(image);
            drawable->drawWithin(g, {0.0f, 0.0f, 48.0f, 48.0f}, juce::RectanglePlacement::centred, 1.0f);
        }
        RenderSupport::save(image, juce::String("asset_") + icon.name);
        EXPECT_GT(RenderSupport::countPixels(image, image.getBounds(), hover, 4), 200);
        // No near-black pixel may remain: a shape that replaceColour() missed would still show
        // here, even though the call returned true for the others.
        EXPECT_EQ(RenderSupport::countPixels(image, image.getBounds(), juce::Colours::black, 40), 0);
    }
}
