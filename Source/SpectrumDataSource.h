#pragma once

// What a spectrum view reads: FFT size, sample rate and per-bin levels of one analyser out of several (in the
// plug-in channel 0 is the dry part of the output, 1 the wet part). The engine implements it and the editor's
// view draws it, so it sits apart from both; the view knows it as TavrelSpectrum::DataSource.
// Called on the message thread while the audio thread may be writing, so an implementation publishes plain
// values that can be read without a lock. The view may ask for any bin from 0 to getFFTSize / 2 inclusive.
class SpectrumDataSource
{
public:
    virtual ~SpectrumDataSource() = default;
    virtual int getFFTSize(int channel) = 0;
    virtual int getSamplerate(int channel) = 0;
    virtual float getMagnitudeInDecibel(int bin, int channel) = 0;
};
