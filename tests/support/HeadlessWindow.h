// A desktop window without a display, for the parts of JUCE that only work on a component with a window:
// keyboard focus, key presses routed as a window routes them (to the focused component, Tab moving the focus)
// and the accessibility tree. The peer draws nothing and claims the focus; everything else is JUCE's own.
#pragma once

#include <JuceHeader.h>

class HeadlessWindow : public juce::Component
{
public:
    explicit HeadlessWindow(juce::Component& content)
    {
        setSize(content.getWidth(), content.getHeight());
        addAndMakeVisible(content);
        setVisible(true);
        addToDesktop(0);
    }
    ~HeadlessWindow() override
    {
        removeFromDesktop();
        removeAllChildren();
    }

    // The window becomes the active one, as when the user brings it to the front: the first control that wants
    // the keyboard gets it, as the window hands it on.
    void activate() { getPeer()->handleFocusGain(); }

    // Presses a key in the window: the focused component (or its parents) gets it first, an unused Tab moves
    // the focus on, an unused Shift-Tab back.
    bool press(const juce::KeyPress& key) { return getPeer()->handleKeyPress(key); }

private:
    class Peer : public juce::ComponentPeer
    {
    public:
        Peer(juce::Component& owner, int flags) : juce::ComponentPeer(owner, flags) {}

        void* getNativeHandle() const override { return const_cast<Peer*>(this); }
        void setVisible(bool) override {}
        void setTitle(const juce::String&) override {}
        void setBounds(const juce::Rectangle<int>& newBounds, bool) override { bounds = newBounds; }
        juce::Rectangle<int> getBounds() const override { return bounds; }
        juce::Point<float> localToGlobal(juce::Point<float> position) override
        {
            return position + bounds.getPosition().toFloat();
        }
        juce::Point<float> globalToLocal(juce::Point<float> position) override
        {
            return position - bounds.getPosition().toFloat();
        }
        using juce::ComponentPeer::globalToLocal;
        using juce::ComponentPeer::localToGlobal;
        void setMinimised(bool) override {}
        bool isMinimised() const override { return false; }
        void setFullScreen(bool) override {}
        bool isFullScreen() const override { return false; }
        void setIcon(const juce::Image&) override {}
        bool contains(juce::Point<int> position, bool) const override
        {
            return bounds.withZeroOrigin().contains(position);
        }
        OptionalBorderSize getFrameSizeIfPresent() const override { return {}; }
        juce::BorderSize<int> getFrameSize() const override { return {}; }
        bool setAlwaysOnTop(bool) override { return false; }
        void toFront(bool) override {}
        void toBehind(juce::ComponentPeer*) override {}
        bool isFocused() const override { return true; }
        void grabFocus() override {}
        void repaint(const juce::Rectangle<int>&) override {}
        void performAnyPendingRepaintsNow() override {}
        void setAlpha(float) override {}
        juce::StringArray getAvailableRenderingEngines() override { return {"Software Renderer"}; }
        void textInputRequired(juce::Point<int>, juce::TextInputTarget&) override {}

    private:
        juce::Rectangle<int> bounds;
    };

    juce::ComponentPeer* createNewPeer(int styleFlags, void*) override { return new Peer(*this, styleFlags); }
};
