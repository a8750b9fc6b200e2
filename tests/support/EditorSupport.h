// Shared pieces of the editor tests: a processor with its own temporary preset folders, parameter access
// in real-world units, and synthetic mouse events for pressing and dragging components headless.
#pragma once

#include <JuceHeader.h>

#include "PluginEditor.h"
#include "PluginProcessor.h"
#include "TemporaryFolder.h"

#include <memory>
#include <string>

namespace EditorSupport
{
// A processor and an empty pair of preset folders ("system" and "user") that vanish with the fixture.
class EditorFixture
{
public:
    EditorFixture() : root(makeUniqueTemporaryFolder("brimvale-editor"))
    {
        root.createDirectory();
        systemFolder = root.getChildFile("system").getFullPathName().toStdString() + "/";
        userFolder = root.getChildFile("user").getFullPathName().toStdString() + "/";
        juce::File(systemFolder).createDirectory();
    }

    ~EditorFixture() { root.deleteRecursively(); }

    std::unique_ptr<Template01AudioProcessorEditor> openEditor(Template01AudioProcessor& owner)
    {
        return std::make_unique<Template01AudioProcessorEditor>(owner, std::vector<std::string>{systemFolder},
                                                                userFolder);
    }
    std::unique_ptr<Template01AudioProcessorEditor> openEditor() { return openEditor(processor); }

    std::unique_ptr<BrimvaleEditorComponent> makeComponent()
    {
        return std::make_unique<BrimvaleEditorComponent>(processor, std::vector<std::string>{systemFolder}, userFolder);
    }

    juce::RangedAudioParameter& parameter(const juce::String& id)
    {
        return *processor.getValueTreeState().getParameter(id);
    }

    float value(const juce::String& id) { return processor.getValueTreeState().getRawParameterValue(id)->load(); }

    // Sets a parameter as the host's automation would, in real-world units.
    void set(const juce::String& id, float realValue)
    {
        parameter(id).setValueNotifyingHost(parameter(id).convertTo0to1(realValue));
    }

    juce::ValueTree& state() { return processor.getValueTreeState().state; }

    Template01AudioProcessor processor;
    juce::File root;
    std::string systemFolder;
    std::string userFolder;
};

// A left-button mouse event on the component at position, with the press at downPosition.
inline juce::MouseEvent mouseEvent(juce::Component& component, juce::Point<float> position,
                                   juce::Point<float> downPosition, bool dragged = false)
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), position,
                            juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier),
                            juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                            juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX,
                            juce::MouseInputSource::defaultTiltY, &component, &component, now, downPosition, now, 1,
                            dragged);
}

inline juce::MouseEvent mouseEvent(juce::Component& component, juce::Point<float> position)
{
    return mouseEvent(component, position, position);
}

// Presses the component in its centre, as a click would.
inline void press(juce::Component& component)
{
    component.mouseDown(mouseEvent(component, component.getLocalBounds().getCentre().toFloat()));
}
} // namespace EditorSupport
