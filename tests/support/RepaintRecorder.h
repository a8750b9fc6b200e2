// Seeing repaints headless: a component whose cached image records every area its children ask to repaint
// (a repaint travels up to the first buffered ancestor as an invalidation, with or without a window).
#pragma once

#include <JuceHeader.h>

class RepaintRecorder : public juce::Component
{
public:
    explicit RepaintRecorder(juce::Component& child)
    {
        setCachedComponentImage(new Recording(*this));
        setBounds(child.getBounds().withZeroOrigin());
        addAndMakeVisible(child);
        setVisible(true);
    }
    ~RepaintRecorder() override { removeAllChildren(); }

    void clear()
    {
        areas.clear();
        requests = 0;
    }

    juce::RectangleList<int> areas;
    int requests = 0;

private:
    struct Recording : public juce::CachedComponentImage
    {
        explicit Recording(RepaintRecorder& ownerToTell) : owner(ownerToTell) {}
        void paint(juce::Graphics&) override {}
        bool invalidateAll() override
        {
            owner.areas.add(owner.getLocalBounds());
            ++owner.requests;
            return true;
        }
        bool invalidate(const juce::Rectangle<int>& area) override
        {
            owner.areas.add(area);
            ++owner.requests;
            return true;
        }
        void releaseResources() override {}
        RepaintRecorder& owner;
    };
};
