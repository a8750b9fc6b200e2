// Kept apart from JUCE's headers, whose names (Font, Time, Drawable) Xlib's collide with.
#include <X11/Xlib.h>

#include <initializer_list>

// A bare virtual X server has no window manager, so the atoms one would create do not exist, and JUCE, which
// only looks them up, then sends requests with atom 0, an X error that ends the process. Create them as a
// window manager would, and keep the connection: an X server without clients resets and forgets its atoms.
// False when there is no display.
bool createWindowManagerAtoms()
{
    static Display* const display = XOpenDisplay(nullptr);
    if (display == nullptr)
        return false;
    for (const char* name : {"WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING", "WM_CHANGE_STATE",
                             "WM_STATE", "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN",
                             "_NET_WM_STATE_FULLSCREEN", "_NET_FRAME_EXTENTS", "_NET_WORKAREA", "_MOTIF_WM_HINTS",
                             "_NET_WM_ALLOWED_ACTIONS", "_NET_WM_WINDOW_TYPE_NORMAL"})
        XInternAtom(display, name, False);
    XFlush(display);
    return true;
}
