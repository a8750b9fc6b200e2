#pragma once

#include <JuceHeader.h>

#include "SpectrumDataSource.h"

#include <vector>

// A live magnitude spectrum drawn as a filled curve: log frequency from 20 Hz (left) to 20 kHz (right),
// 0 dB at the top and -96 dB at the bottom. It reads its data through DataSource every 20 ms for as long as
// it exists, and repaints only when the curve differs from the one it drew last.
class TavrelSpectrum : public juce::Component, public juce::Timer
{
public:
    // Whatever analyses the audio (see SpectrumDataSource.h).
    using DataSource = SpectrumDataSource;

    // The source is not owned and must outlive the view.
    TavrelSpectrum(DataSource& source, int channel);
    ~TavrelSpectrum() override;

    void paint(juce::Graphics& g) override;
    void resized() override;
    void timerCallback() override;
    // A picture to screen readers, titled by the editor.
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

    // The fractional FFT bin whose level the view draws at frequency f: bins are interpolated linearly in dB.
    // Public so the mapping can be checked on its own.
    static float fractionalBinForFrequency(float frequency, int fftSize, int sampleRate);

    juce::Colour fillColour = juce::Colours::grey;
    juce::Colour lineColour = juce::Colours::grey;

private:
    // The fractional bin each pixel column reads, kept until the width or the analyser changes.
    void updateColumnBins(int columns, int fftSize, int sampleRate);
    void buildOutline(juce::Path& outline);

    DataSource& source;
    const int channel;
    juce::Path spectrumPath; // the outline alone, kept so a disabled view can draw its last frame again
    juce::Path fillPath;     // the outline closed along the bottom edge; storage reused between frames
    juce::Path nextPath;     // the outline the source gives now, compared with the one drawn last
    bool nextPathIsNew = false;
    std::vector<float> columnBins;
    int binsColumns = -1, binsFftSize = -1, binsSampleRate = -1;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(TavrelSpectrum)
};
