#pragma once

#include <JuceHeader.h>
#include "TemporaryFolder.h"

#include <cstdlib>
#include <string>

// Points HOME at a fresh temporary folder for the object's lifetime, so that what the code under test writes to
// the user's folders lands there and is deleted afterwards. Create it before any
// thread that might read HOME starts.
class TemporaryHome
{
public:
    TemporaryHome() : folder(makeUniqueTemporaryFolder("brimvale-home"))
    {
        if (const char* home = std::getenv("HOME"))
            previous = home;
        setenv("HOME", folder.getFullPathName().toRawUTF8(), 1);
    }

    ~TemporaryHome()
    {
        if (previous.empty())
            unsetenv("HOME");
        else
            setenv("HOME", previous.c_str(), 1);
        folder.deleteRecursively();
    }

    TemporaryHome(const TemporaryHome&) = delete;
    TemporaryHome& operator=(const TemporaryHome&) = delete;

    const juce::File& getFolder() const { return folder; }

private:
    juce::File folder;
    std::string previous;
};
