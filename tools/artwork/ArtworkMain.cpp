// Draws the editor's background pictures and icons with JUCE's graphics and writes them into the resources
// folder: PNGs at three times the editor's base size (420 x 436) so they stay sharp at the largest scale,
// and the preset bar's SVG icons as black shapes that the bar recolours.
//
//   brimvale_artwork <path to Resources>
//
// The output is deterministic, so running it again without changes leaves the committed files as they are.
#include <JuceHeader.h>

#include <functional>
#include <iostream>

namespace
{
// Drawing code multiplies base pixels by this once, at the point of use. The full background is
// therefore 420 * 3 = 1260 by 436 * 3 = 1308 image pixels.
constexpr int kScale = 3; // image pixels per base pixel
constexpr int kBaseWidth = 420;
constexpr int kBaseHeight = 436;

// Rows of the full background, in base pixels.
constexpr int kHeaderBottom = 44;
// Each boundary is the end of one band and the start of the next, so the values must keep rising
// towards kBaseHeight. Moving one resizes both neighbours: the settings band is 65 - 44 = 21 base
// rows, or 63 image rows.
constexpr int kSettingsBandBottom = 65;
constexpr int kSpectrumFieldBottom = 229;
constexpr int kTabBandBottom = 257;
constexpr int kKnobFieldBottom = 409;
// Left edges in base pixels. A divider is one base pixel wide, so 139 covers image columns 417 to
// 419.
constexpr int kTabDividers[] = {139, 280};

const juce::Colour kHeaderColour(0xFF3B3B3B);
const juce::Colour kNameColour(0xFFC3E8FF);
const juce::Colour kDeepBlue(0xFF00428B);
const juce::Colour kSpectrumGrey(0xFF959292);
const juce::Colour kDividerBlue(0xFF4D8FD8);
const juce::Colour kKnobField(0xFF212121);
const juce::Colour kPlum(0xFF602659);
const juce::Colour kPlumEdge(0xFF54164D);
const juce::Colour kSpeakerOnPink(0xFFF89CF3);
const juce::Colour kIconWhite(0xFFFFFFFF);
const juce::Colour kPanelSwitchColour(0xFFEBF4FD);

// Already in image pixels, unlike the sizes above, and not multiplied by kScale. The icon shapes
// below have coordinates written for a 54-pixel square, so changing this alone would crop them or
// push them off centre.
constexpr int kIconSize = 54;

// A full-width strip in image pixels, with bottom exclusive, so strips that share a boundary meet
// without gap or overlap: (44, 65) gives y = 132 and height = 63.
juce::Rectangle<int> baseRows(int top, int bottom)
{
    return {0, top * kScale, kBaseWidth * kScale, (bottom - top) * kScale};
}

bool writePng(const juce::Image& image, const juce::File& file)
{
    // A JUCE file stream opens an existing file for appending, so without this the new PNG would
    // land behind the old one's bytes.
    file.deleteFile();
    juce::FileOutputStream stream(file);
    if (!stream.openedOk())
        return false;
    return juce::PNGImageFormat().writeImageToStream(image, stream);
}

// Returns null when the file can't be read, which drawFullBackground accepts.
juce::Typeface::Ptr loadTypeface(const juce::File& file)
{
    juce::MemoryBlock data;
    if (!file.loadFileAsData(data))
        return nullptr;
    return juce::Typeface::createSystemTypefaceFor(data.getData(), data.getSize());
}

// A fine woven grain: a 6 x 6 pixel tile of slightly lighter and darker greys around the base colour. A
// repeating tile keeps the PNG small where per-pixel noise would not compress.
void fillTextured(juce::Graphics& g, juce::Rectangle<int> area, juce::Colour base)
{
    static constexpr int kTile = 6;
    static constexpr int kOffsets[kTile][kTile] = {{2, 0, -1, 1, 0, -2}, {0, 3, 0, -1, 1, 0}, {-1, 0, 2, 0, -2, 1},
                                                   {1, -1, 0, 3, 0, -1}, {0, 1, -2, 0, 2, 0}, {-2, 0, 1, -1, 0, 3}};
    g.setColour(base);
    g.fillRect(area);
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            // The tile is indexed by absolute image position, not from the area's corner, so
            // neighbouring areas would continue the same weave. The knob field starts at y = 771
            // and so begins on tile row 3. Coordinates must not be negative, as the remainder
            // would then index outside the table.
            const int offset = kOffsets[y % kTile][x % kTile];
            if (offset == 0)
                continue;
            // Only the red channel is read and the result is written to all three, so the base
            // colour has to be a neutral grey. For 0x21 (33), an offset of 3 gives 39 and -2 gives
            // 29.
            const auto level = static_cast<juce::uint8>(juce::jlimit(0, 255, base.getRed() + 2 * offset));
            g.setColour(juce::Colour(level, level, level));
            g.fillRect(x, y, 1, 1);
        }
}

juce::Image drawFullBackground(juce::Typeface::Ptr nameTypeface)
{
    // The software image type draws with JUCE's own renderer into plain memory instead of the
    // platform's native image.
    juce::Image image(juce::Image::RGB, kBaseWidth * kScale, kBaseHeight * kScale, true, juce::SoftwareImageType());
    juce::Graphics g(image);

    g.setColour(kHeaderColour);
    g.fillRect(baseRows(0, kHeaderBottom));

    // Logo mark: a small diamond of light-blue dots at the left of the header.
    g.setColour(kNameColour);
    const float dot = 2.0f * kScale;
    const juce::Point<float> logoCentre(22.0f * kScale, 22.0f * kScale);
    for (int row = -2; row <= 2; ++row)
        for (int column = -2; column <= 2; ++column)
        {
            // Keeps the cells within two steps of the centre, counted along rows and columns: 13
            // of the 25 dots, which form the diamond.
            if (std::abs(row) + std::abs(column) > 2)
                continue;
            // Dots sit 4.5 base pixels apart, so the leftmost is centred at 66 - 27 = 39 image
            // pixels.
            const float cx = logoCentre.x + static_cast<float>(column) * 4.5f * kScale;
            const float cy = logoCentre.y + static_cast<float>(row) * 4.5f * kScale;
            const float size = (row == 0 && column == 0) ? dot * 1.5f : dot;
            g.fillEllipse(cx - size / 2.0f, cy - size / 2.0f, size, size);
        }

    juce::Font nameFont = nameTypeface != nullptr ? juce::Font(nameTypeface) : juce::Font();
    nameFont.setHeight(26.0f * kScale);
    nameFont.setExtraKerningFactor(0.12f);
    g.setFont(nameFont);
    // The text box is moved down by one base pixel (three image pixels) from the header's exact
    // centre.
    g.drawText("Brimvale", baseRows(0, kHeaderBottom).translated(0, kScale), juce::Justification::centred, false);

    g.setColour(kDeepBlue);
    g.fillRect(baseRows(kHeaderBottom, kSettingsBandBottom));

    g.setColour(kSpectrumGrey);
    g.fillRect(baseRows(kSettingsBandBottom, kSpectrumFieldBottom));

    g.setColour(kDeepBlue);
    g.fillRect(baseRows(kSpectrumFieldBottom, kTabBandBottom));
    g.setColour(kDividerBlue);
    // Drawn after the tab band, whose fill would otherwise cover the dividers.
    for (const int x : kTabDividers)
        g.fillRect(x * kScale, kSpectrumFieldBottom * kScale, kScale, (kTabBandBottom - kSpectrumFieldBottom) * kScale);

    fillTextured(g, baseRows(kTabBandBottom, kKnobFieldBottom), kKnobField);

    g.setColour(juce::Colours::black);
    g.fillRect(baseRows(kKnobFieldBottom, kBaseHeight));
    return image;
}

juce::Image drawPanelBackground()
{
    constexpr int panelBaseHeight = 152;
    juce::Image image(juce::Image::RGB, kBaseWidth * kScale, panelBaseHeight * kScale, true, juce::SoftwareImageType());
    juce::Graphics g(image);
    // The edge colour fills everything first; the plum then leaves out one base pixel at the top
    // and bottom, which stay visible as lines three image pixels high. The left and right sides
    // get no edge.
    g.setColour(kPlumEdge);
    g.fillAll();
    g.setColour(kPlum);
    g.fillRect(0, kScale, kBaseWidth * kScale, (panelBaseHeight - 2) * kScale);
    return image;
}

juce::Image drawIcon(const std::function<void(juce::Graphics&)>& draw)
{
    // An alpha channel cleared to transparent, so whatever the callback leaves unpainted lets the
    // background show through.
    juce::Image image(juce::Image::ARGB, kIconSize, kIconSize, true, juce::SoftwareImageType());
    juce::Graphics g(image);
    draw(g);
    return image;
}

// Adds a closed polygon through the given corners to the path.
void addPolygon(juce::Path& path, std::initializer_list<juce::Point<float>> corners)
{
    // The first corner moves the pen without drawing. Calling this again on the same path
    // therefore adds a separate outline, which loadShape relies on.
    bool first = true;
    for (const auto& corner : corners)
    {
        if (first)
            path.startNewSubPath(corner);
        else
            path.lineTo(corner);
        first = false;
    }
    path.closeSubPath();
}

// A loudspeaker facing right, in the left part of the 54-pixel square.
juce::Path speakerShape()
{
    // Symmetric about y = 27, the icon's middle. Both speaker icons use it, so the body stays in
    // place when one replaces the other.
    juce::Path speaker;
    addPolygon(speaker, {{9, 21}, {17, 21}, {28, 11}, {28, 43}, {17, 33}, {9, 33}});
    return speaker;
}

void drawSpeakerOn(juce::Graphics& g)
{
    g.setColour(kSpeakerOnPink);
    g.fillPath(speakerShape());
    const juce::PathStrokeType waveStroke(3.5f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);
    for (const float radius : {8.0f, 15.0f})
    {
        juce::Path wave;
        // JUCE measures arc angles clockwise from the top, so 0.75 to pi - 0.75 is centred on pi /
        // 2, pointing right. The arcs are centred on the speaker's wide edge at x = 28; the larger
        // reaches 28 + 15 plus half the stroke, 44.75, inside the square.
        wave.addCentredArc(28.0f, 27.0f, radius, radius, 0.0f, 0.75f, juce::MathConstants<float>::pi - 0.75f, true);
        g.strokePath(wave, waveStroke);
    }
}

void drawSpeakerOff(juce::Graphics& g)
{
    g.setColour(kIconWhite);
    g.fillPath(speakerShape());
}

void drawCross(juce::Graphics& g)
{
    juce::Path cross;
    cross.startNewSubPath(17.0f, 17.0f);
    cross.lineTo(37.0f, 37.0f);
    // Starts a second subpath, so that no stroke joins the two diagonals along the right side.
    cross.startNewSubPath(37.0f, 17.0f);
    cross.lineTo(17.0f, 37.0f);
    g.setColour(kPanelSwitchColour);
    g.strokePath(cross, juce::PathStrokeType(4.5f, juce::PathStrokeType::mitered, juce::PathStrokeType::rounded));
}

void drawTriangleDown(juce::Graphics& g)
{
    juce::Path triangle;
    triangle.addTriangle(15.0f, 20.0f, 39.0f, 20.0f, 27.0f, 35.0f);
    g.setColour(kPanelSwitchColour);
    g.fillPath(triangle);
}

// SVG path data of a JUCE path, with absolute commands.
juce::String toSvgPathData(const juce::Path& path)
{
    juce::StringArray parts;
    // Rounds to whole units, which costs nothing for the shapes below, as their corners are whole
    // numbers in boxes about 1800 units wide. A shape drawn at icon size with fractional
    // coordinates would be visibly distorted.
    const auto number = [](float value) { return juce::String(juce::roundToInt(value)); };
    for (juce::Path::Iterator it(path); it.next();)
    {
        using Type = juce::Path::Iterator::PathElementType;
        // For curves the iterator gives control points first and the end point last, the order SVG
        // expects.
        switch (it.elementType)
        {
        case Type::startNewSubPath:
            parts.add("M" + number(it.x1) + " " + number(it.y1));
            break;
        case Type::lineTo:
            parts.add("L" + number(it.x1) + " " + number(it.y1));
            break;
        case Type::quadraticTo:
            parts.add("Q" + number(it.x1) + " " + number(it.y1) + " " + number(it.x2) + " " + number(it.y2));
            break;
        case Type::cubicTo:
            parts.add("C" + number(it.x1) + " " + number(it.y1) + " " + number(it.x2) + " " + number(it.y2) + " " +
                      number(it.x3) + " " + number(it.y3));
            break;
        case Type::closePath:
            parts.add("Z");
            break;
        }
    }
    // triangleLeftShape, for example, becomes "M1344 224 L1344 1568 L384 896 Z".
    return parts.joinIntoString(" ");
}

// The view size must match the box the shape was drawn in. The even-odd fill turns an outline
// nested inside another into a hole, whichever way its corners run.
juce::String svgDocument(int viewWidth, int viewHeight, const juce::Path& shape)
{
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + juce::String(viewWidth) + "\" height=\"" +
           juce::String(viewHeight) + "\" viewBox=\"0 0 " + juce::String(viewWidth) + " " + juce::String(viewHeight) +
           "\">\n  <path fill=\"#000000\" fill-rule=\"evenodd\" d=\"" + toSvgPathData(shape) + "\"/>\n</svg>\n";
}

juce::Path triangleLeftShape()
{
    juce::Path triangle;
    triangle.addTriangle(1344.0f, 224.0f, 1344.0f, 1568.0f, 384.0f, 896.0f);
    return triangle;
}

juce::Path triangleRightShape()
{
    // The mirror image of triangleLeftShape about the middle of the 1792 box: 1792 - 384 = 1408
    // and 1792 - 1344 = 448.
    juce::Path triangle;
    triangle.addTriangle(448.0f, 224.0f, 448.0f, 1568.0f, 1408.0f, 896.0f);
    return triangle;
}

// An open folder in a 2048 x 1792 box: the back with its tab, and the front flap tilted over it.
juce::Path loadShape()
{
    juce::Path folder;
    addPolygon(folder, {{128, 256},
                        {768, 256},
                        {896, 416},
                        {1664, 416},
                        {1664, 672},
                        {512, 672},
                        {256, 1344},
                        {256, 1536},
                        {128, 1536}});
    // The flap's slanted left edge stays clear of the back's, leaving a gap that separates the two
    // parts in a single colour. Overlapping them would cut a hole under the even-odd fill.
    addPolygon(folder, {{608, 800}, {1984, 800}, {1632, 1536}, {320, 1536}});
    return folder;
}

// A floppy disk in a 1792 x 1792 box: body with a cut corner, a shutter slot and a label window.
juce::Path saveShape()
{
    juce::Path disk;
    addPolygon(disk, {{160, 160}, {1376, 160}, {1632, 416}, {1632, 1632}, {160, 1632}});
    // Both rectangles lie wholly inside the body, so the even-odd fill in svgDocument cuts them
    // out as openings.
    disk.addRectangle(448.0f, 288.0f, 768.0f, 384.0f);
    disk.addRectangle(416.0f, 960.0f, 960.0f, 544.0f);
    return disk;
}

bool writeText(const juce::String& text, const juce::File& file)
{
    // Plain text without a byte order mark, and "\n" line ends on every platform, so the bytes do
    // not depend on where the tool runs.
    return file.replaceWithText(text, false, false, "\n");
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: brimvale_artwork <path to Resources>\n";
        return 2;
    }

    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    // A relative argument resolves against the working directory; an absolute one is taken as it
    // is.
    const juce::File resources = juce::File::getCurrentWorkingDirectory().getChildFile(argv[1]);
    if (!resources.isDirectory())
    {
        std::cerr << "not a directory: " << resources.getFullPathName() << "\n";
        return 1;
    }

    const auto nameTypeface = loadTypeface(resources.getChildFile("light.ttf"));
    // Only a warning: the run goes on and can still exit with 0, with the name drawn in another
    // font.
    if (nameTypeface == nullptr)
        std::cerr << "light.ttf missing: the product name falls back to the default font\n";

    bool ok = writePng(drawFullBackground(nameTypeface), resources.getChildFile("bgFull.png"));
    // The write stands left of && so that it runs even after an earlier failure. With ok first,
    // one failed file would skip all that follow.
    ok = writePng(drawPanelBackground(), resources.getChildFile("bgPanel.png")) && ok;
    ok = writePng(drawIcon(drawSpeakerOn), resources.getChildFile("speakerOn.png")) && ok;
    ok = writePng(drawIcon(drawSpeakerOff), resources.getChildFile("speakerOff.png")) && ok;
    ok = writePng(drawIcon(drawCross), resources.getChildFile("xsymbol.png")) && ok;
    ok = writePng(drawIcon(drawTriangleDown), resources.getChildFile("triangleDown.png")) && ok;
    ok = writeText(svgDocument(2048, 1792, loadShape()), resources.getChildFile("load.svg")) && ok;
    ok = writeText(svgDocument(1792, 1792, saveShape()), resources.getChildFile("save.svg")) && ok;
    ok = writeText(svgDocument(1792, 1792, triangleLeftShape()), resources.getChildFile("triangleLeft.svg")) && ok;
    ok = writeText(svgDocument(1792, 1792, triangleRightShape()), resources.getChildFile("triangleRight.svg")) && ok;

    // Files written before or after the failed one stay in the folder.
    if (!ok)
    {
        std::cerr << "could not write every file into " << resources.getFullPathName() << "\n";
        return 1;
    }
    std::cout << "artwork written to " << resources.getFullPathName() << "\n";
    return 0;
}
