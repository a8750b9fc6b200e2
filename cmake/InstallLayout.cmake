# Where Brimvale's files go, decided when `cmake --install` runs (by who runs it and with which prefix), not
# when the build is configured; the uninstall follows the same rules. Two layouts:
#   per-user     ~/.vst3, ~/.lv2, ~/.local/bin, and the presets in $XDG_DATA_HOME (default ~/.local/share)
#   system-wide  <prefix>/lib/vst3, <prefix>/lib/lv2, <prefix>/bin, and the presets in <prefix>/share
# A user who is not root gets the per-user layout for CMake's default prefix /usr/local, which they could not
# write to; --prefix ~/.local asks for it by name (it is that prefix, with the plug-ins where hosts look for a
# user's own). Root, any other prefix and a staged install (DESTDIR) get the system-wide layout.
#
# In:  CMAKE_INSTALL_PREFIX.
# Out: BRIMVALE_INSTALL_SCOPE ("per-user" or "system-wide"), BRIMVALE_INSTALL_VST3_DIR, BRIMVALE_INSTALL_LV2_DIR,
#      BRIMVALE_INSTALL_BIN_DIR, BRIMVALE_INSTALL_MAN_DIR, BRIMVALE_INSTALL_DATA_DIR, BRIMVALE_INSTALL_PRESET_DIR, and
#      BRIMVALE_INSTALL_RECORD: the file that lists what was installed, each file with its SHA-256, for the
#      uninstall. All without DESTDIR.

set(brimvale_home "$ENV{HOME}")
string(REGEX REPLACE "/+$" "" brimvale_prefix "${CMAKE_INSTALL_PREFIX}")

execute_process(COMMAND id -u OUTPUT_VARIABLE brimvale_uid OUTPUT_STRIP_TRAILING_WHITESPACE)
if(brimvale_home AND brimvale_prefix STREQUAL "${brimvale_home}/.local")
    set(BRIMVALE_INSTALL_SCOPE per-user)
elseif(NOT brimvale_uid STREQUAL "0" AND "$ENV{DESTDIR}" STREQUAL "" AND brimvale_prefix STREQUAL "/usr/local")
    set(BRIMVALE_INSTALL_SCOPE per-user)
else()
    set(BRIMVALE_INSTALL_SCOPE system-wide)
endif()

if(BRIMVALE_INSTALL_SCOPE STREQUAL "per-user")
    if(NOT IS_ABSOLUTE "${brimvale_home}")
        message(FATAL_ERROR "A per-user install needs HOME set to the user's home folder")
    endif()
    # XDG asks to ignore a relative XDG_DATA_HOME; the plug-in does the same.
    set(brimvale_data_dir "$ENV{XDG_DATA_HOME}")
    if(NOT IS_ABSOLUTE "${brimvale_data_dir}")
        set(brimvale_data_dir "${brimvale_home}/.local/share")
    endif()
    set(BRIMVALE_INSTALL_VST3_DIR "${brimvale_home}/.vst3")
    set(BRIMVALE_INSTALL_LV2_DIR "${brimvale_home}/.lv2")
    set(BRIMVALE_INSTALL_BIN_DIR "${brimvale_home}/.local/bin")
    # man finds the pages of the programs in a folder on the PATH in its ../share/man.
    set(BRIMVALE_INSTALL_MAN_DIR "${brimvale_home}/.local/share/man/man1")
else()
    set(brimvale_data_dir "${brimvale_prefix}/share")
    set(BRIMVALE_INSTALL_VST3_DIR "${brimvale_prefix}/lib/vst3")
    set(BRIMVALE_INSTALL_LV2_DIR "${brimvale_prefix}/lib/lv2")
    set(BRIMVALE_INSTALL_BIN_DIR "${brimvale_prefix}/bin")
    set(BRIMVALE_INSTALL_MAN_DIR "${brimvale_prefix}/share/man/man1")
endif()
string(REGEX REPLACE "/+$" "" brimvale_data_dir "${brimvale_data_dir}")
set(BRIMVALE_INSTALL_DATA_DIR "${brimvale_data_dir}")
set(BRIMVALE_INSTALL_PRESET_DIR "${brimvale_data_dir}/Tavrel Audio/presets/Brimvale")
set(BRIMVALE_INSTALL_RECORD "${brimvale_data_dir}/Tavrel Audio/Brimvale/installed-files.txt")
