// The build's LV2 description step: JUCE's helper, which loads the plug-in and writes its bundle's Turtle files,
// run with HOME in the build tree. JUCE opens the plug-in's editor to describe it, and its desktop support then
// asks gsettings for the theme, which writes dconf's cache under HOME: that belongs to the build, not the user.
#include <cstdlib>
#include <sys/stat.h>

// JUCE's helper program, its main renamed (see cmake/Lv2Helper.cmake).
int juceLv2HelperMain(int argc, const char** argv);

int main(int argc, const char** argv)
{
    mkdir(BRIMVALE_LV2_HELPER_HOME, 0700);
    setenv("HOME", BRIMVALE_LV2_HELPER_HOME, 1);
    return juceLv2HelperMain(argc, argv);
}
