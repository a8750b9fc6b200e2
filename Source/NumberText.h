#pragma once

#include <JuceHeader.h>

// Numbers in text from outside (state blobs, preset files), read the way juce::String::getDoubleValue reads
// them: leading blanks, sign, digits, point and exponent, the words "nan" and "inf", 0 when there is no
// number, and whatever follows the number ignored. The framework's reader overflows an int on an exponent
// of more than nine digits; such an exponent is cut to four nines, which lies beyond the range of a double
// either way, so the result (infinity or zero) is the same.
namespace NumberText
{
inline double readLeadingNumber(const juce::String& text)
{
    const auto start = text.getCharPointer().findEndOfWhitespace();
    auto p = start;
    if (*p == '+' || *p == '-')
        ++p;
    while (p.isDigit())
        ++p;
    if (*p == '.')
        for (++p; p.isDigit();)
            ++p;

    if (*p == 'e' || *p == 'E')
    {
        ++p;
        if (*p == '+' || *p == '-')
            ++p;
        while (*p == '0')
            ++p;
        const auto digits = p;
        int count = 0;
        for (; p.isDigit(); ++p)
            ++count;
        if (count > 4)
            return (juce::String(start, digits) + "9999").getDoubleValue();
    }
    return text.getDoubleValue();
}
} // namespace NumberText
