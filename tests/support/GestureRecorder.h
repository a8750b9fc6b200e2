// What a host hears from a processor while the user works its editor: every parameter change and the change
// gestures around them, in order, through the same listener interface the plug-in formats use.
#pragma once

#include <JuceHeader.h>
#include <gtest/gtest.h>

#include <map>
#include <vector>

class GestureRecorder : public juce::AudioProcessorListener
{
public:
    explicit GestureRecorder(juce::AudioProcessor& processorToWatch) : processor(processorToWatch)
    {
        processor.addListener(this);
    }
    ~GestureRecorder() override { processor.removeListener(this); }

    void audioProcessorParameterChanged(juce::AudioProcessor*, int index, float) override
    {
        ++changes[index];
        if (open[index] == 0)
            ++changesOutsideGestures[index];
    }
    void audioProcessorParameterChangeGestureBegin(juce::AudioProcessor*, int index) override { ++open[index]; }
    void audioProcessorParameterChangeGestureEnd(juce::AudioProcessor*, int index) override
    {
        if (open[index] == 0)
            ++unbalancedEnds[index];
        else
            --open[index];
    }
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails&) override {}

    // What the last actions made the host hear: the parameter changed, every change of any parameter lay inside
    // a gesture of its own, and every gesture ended.
    void expectChangesInsideGestures(int changedIndex) const
    {
        EXPECT_GT(countOf(changes, changedIndex), 0) << "parameter " << changedIndex << " did not change";
        for (const auto& [index, count] : changesOutsideGestures)
            EXPECT_EQ(count, 0) << "changes outside a gesture of parameter " << index;
        for (const auto& [index, count] : open)
            EXPECT_EQ(count, 0) << "gesture left open on parameter " << index;
        for (const auto& [index, count] : unbalancedEnds)
            EXPECT_EQ(count, 0) << "gesture ended without a begin on parameter " << index;
    }

    static int countOf(const std::map<int, int>& counts, int key)
    {
        const auto found = counts.find(key);
        return found != counts.end() ? found->second : 0;
    }

    void clear()
    {
        changes.clear();
        changesOutsideGestures.clear();
        open.clear();
        unbalancedEnds.clear();
    }

    // Changes of each parameter index, all of them and those no gesture of that parameter was open for.
    std::map<int, int> changes;
    std::map<int, int> changesOutsideGestures;
    // Gestures begun and not yet ended, and ends without a begin.
    std::map<int, int> open;
    std::map<int, int> unbalancedEnds;

private:
    juce::AudioProcessor& processor;
};
