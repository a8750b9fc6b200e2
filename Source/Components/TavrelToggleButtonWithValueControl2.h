#pragma once

#include <JuceHeader.h>

// The small switch inside an effect tab that opens and closes the tab's panel. It is a slider on the
// panel parameter that ignores dragging: a click selects its panel, or closes it when already selected.
class TavrelToggleButtonWithValueControl2 : public juce::Slider
{
public:
    TavrelToggleButtonWithValueControl2(juce::AudioProcessorValueTreeState& valueTreeState,
                                        const juce::String& parameterId, int panelNumber);
    ~TavrelToggleButtonWithValueControl2() override;

    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;
    void mouseDoubleClick(const juce::MouseEvent& e) override;
    void paint(juce::Graphics& g) override;

    bool isPanelSelected() const;

    juce::AudioProcessorValueTreeState& valueTreeState;
    const juce::String parameterId;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> attachment;
    std::unique_ptr<juce::Drawable> openIcon;   // shown while the panel is open
    std::unique_ptr<juce::Drawable> closedIcon; // shown otherwise
    const int panelNumber;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(TavrelToggleButtonWithValueControl2)
};
