// Headless rendering for GUI tests: paint a component with the software renderer and keep the picture.
#pragma once

#include <JuceHeader.h>

namespace RenderSupport
{
// Paints the component and its children into a transparent ARGB image of the component's size.
inline juce::Image render(juce::Component& component)
{
    juce::Image image(juce::Image::ARGB, juce::jmax(1, component.getWidth()), juce::jmax(1, component.getHeight()),
                      true, juce::SoftwareImageType());
    juce::Graphics g(image);
    component.paintEntireComponent(g, true);
    return image;
}

// Writes the image as <test output dir>/<name>.png so a failing pixel check can be looked at.
inline void save(const juce::Image& image, const juce::String& name)
{
    const juce::File directory(BRIMVALE_TEST_OUTPUT_DIR);
    directory.createDirectory();
    const auto file = directory.getChildFile(name + ".png");
    file.deleteFile();
    juce::FileOutputStream stream(file);
    if (stream.openedOk())
        juce::PNGImageFormat().writeImageToStream(image, stream);
}

inline juce::Image renderAndSave(juce::Component& component, const juce::String& name)
{
    auto image = render(component);
    save(image, name);
    return image;
}

// Largest per-channel difference of two colours, 0 … 255.
inline int colourDistance(juce::Colour a, juce::Colour b)
{
    return juce::jmax(std::abs(a.getRed() - b.getRed()), std::abs(a.getGreen() - b.getGreen()),
                      std::abs(a.getBlue() - b.getBlue()), std::abs(a.getAlpha() - b.getAlpha()));
}

// Number of pixels in the rectangle whose colour lies within the tolerance of the given one.
inline int countPixels(const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour, int tolerance = 8)
{
    int count = 0;
    area = area.getIntersection(image.getBounds());
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (colourDistance(image.getPixelAt(x, y), colour) <= tolerance)
                ++count;
    return count;
}

// Number of pixels in the rectangle that are not fully transparent.
inline int countOpaquePixels(const juce::Image& image, juce::Rectangle<int> area, int minimumAlpha = 1)
{
    int count = 0;
    area = area.getIntersection(image.getBounds());
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (image.getPixelAt(x, y).getAlpha() >= minimumAlpha)
                ++count;
    return count;
}
} // namespace RenderSupport
