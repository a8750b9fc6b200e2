// Driving controls headless: a processor that owns the real parameters, synthetic mouse events and key
// presses handed straight to the handlers, and a pump for the messages JUCE posts to itself.
#pragma once

#include <JuceHeader.h>

#include "PluginProcessor.h"

namespace juce
{
// JUCE's own message-queue step (declared in its event module's sources, not its headers).
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
} // namespace juce

namespace WidgetTestSupport
{
// Runs the messages that are already queued (asynchronous notifications, text-editor callbacks).
inline void pumpMessages()
{
    for (int i = 0; i < 100 && juce::dispatchNextMessageOnSystemQueue(true); ++i)
    {
    }
}

class ParameterFixture
{
public:
    juce::AudioProcessorValueTreeState& state() { return processor.getValueTreeState(); }

    float get(const juce::String& id) { return state().getRawParameterValue(id)->load(); }

    void set(const juce::String& id, float plainValue)
    {
        auto* parameter = state().getParameter(id);
        parameter->setValueNotifyingHost(parameter->convertTo0to1(plainValue));
        pumpMessages();
    }

    Template01AudioProcessor processor;
};

// A mouse event on the component at a position, pressed at another, with a click count and drag flag.
inline juce::MouseEvent mouseEvent(juce::Component& component, juce::Point<float> position,
                                   juce::Point<float> downPosition, int clicks = 1, bool dragged = false)
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), position,
                            juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier), 1.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                            &component, &component, now, downPosition, now, clicks, dragged);
}

inline juce::MouseEvent mouseEvent(juce::Component& component, juce::Point<float> position, int clicks = 1)
{
    return mouseEvent(component, position, position, clicks, false);
}

// A press and release at one point, as the framework delivers a click.
inline void click(juce::Component& component, juce::Point<float> position)
{
    const auto e = mouseEvent(component, position);
    component.mouseDown(e);
    component.mouseUp(e);
    pumpMessages();
}

// Press, move by the offset and release.
inline void drag(juce::Component& component, juce::Point<float> from, juce::Point<float> offset)
{
    component.mouseDown(mouseEvent(component, from));
    component.mouseDrag(mouseEvent(component, from + offset * 0.5f, from, 1, true));
    component.mouseDrag(mouseEvent(component, from + offset, from, 1, true));
    component.mouseUp(mouseEvent(component, from + offset, from, 1, true));
    pumpMessages();
}

// The second press of a double-click: down, double-click, up.
inline void doubleClick(juce::Component& component, juce::Point<float> position)
{
    const auto first = mouseEvent(component, position);
    component.mouseDown(first);
    component.mouseUp(first);
    const auto second = mouseEvent(component, position, 2);
    component.mouseDown(second);
    component.mouseDoubleClick(second);
    component.mouseUp(second);
    pumpMessages();
}

// Types the characters one key press at a time, through the editor's input filter.
inline void type(juce::TextEditor& editor, const juce::String& text)
{
    for (auto c : text)
        editor.keyPressed(juce::KeyPress(static_cast<int>(c), juce::ModifierKeys(), c));
}

inline void pressReturn(juce::TextEditor& editor)
{
    editor.keyPressed(juce::KeyPress(juce::KeyPress::returnKey));
    pumpMessages();
}
} // namespace WidgetTestSupport
