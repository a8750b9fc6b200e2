#include "Brimvale.h"

void Brimvale::prepare(double) {}

void Brimvale::processBlock(juce::AudioBuffer<float>&, int) {}
