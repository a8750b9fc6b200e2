# Runs inside `cmake --install` (and cpack): copies the plug-ins, the programs and the factory presets into the
# layout that InstallLayout.cmake chooses, records what it installed and says where everything went.
# In (set by the build's install code): BRIMVALE_VERSION, BRIMVALE_VST3_BUNDLE, BRIMVALE_LV2_BUNDLE,
# BRIMVALE_PROGRAMS, BRIMVALE_FACTORY_PRESETS, BRIMVALE_STRIP, BRIMVALE_DOC_FILES, BRIMVALE_MAN_PAGES.

include("${CMAKE_CURRENT_LIST_DIR}/InstallLayout.cmake")

# file(INSTALL) is what install() itself writes for a destination: it adds DESTDIR, reports every file and adds
# it to the install's list of files. Plug-in libraries are loaded, not run: like every file in the bundles they
# are not executable.
file(INSTALL DESTINATION "${BRIMVALE_INSTALL_VST3_DIR}" TYPE DIRECTORY FILES "${BRIMVALE_VST3_BUNDLE}")
file(INSTALL DESTINATION "${BRIMVALE_INSTALL_LV2_DIR}" TYPE DIRECTORY FILES "${BRIMVALE_LV2_BUNDLE}")
file(INSTALL DESTINATION "${BRIMVALE_INSTALL_BIN_DIR}" TYPE PROGRAM FILES ${BRIMVALE_PROGRAMS})
file(INSTALL DESTINATION "${BRIMVALE_INSTALL_MAN_DIR}" TYPE FILE FILES ${BRIMVALE_MAN_PAGES})
file(GLOB brimvale_presets "${BRIMVALE_FACTORY_PRESETS}/*.tvp")
if(NOT brimvale_presets)
    message(FATAL_ERROR "No factory presets in ${BRIMVALE_FACTORY_PRESETS}: build before installing")
endif()
file(INSTALL DESTINATION "${BRIMVALE_INSTALL_PRESET_DIR}" TYPE FILE FILES ${brimvale_presets})
# The copyright file and changelog, where a distribution's users look for them.
if(BRIMVALE_INSTALL_SCOPE STREQUAL "system-wide")
    file(INSTALL DESTINATION "${BRIMVALE_INSTALL_DATA_DIR}/doc/brimvale" TYPE FILE FILES ${BRIMVALE_DOC_FILES})
endif()

set(brimvale_destdir "$ENV{DESTDIR}")
if(CMAKE_INSTALL_DO_STRIP)
    file(GLOB brimvale_binaries "${brimvale_destdir}${BRIMVALE_INSTALL_VST3_DIR}/Brimvale.vst3/Contents/*/Brimvale.so"
        "${brimvale_destdir}${BRIMVALE_INSTALL_LV2_DIR}/Brimvale.lv2/*.so")
    foreach(program IN LISTS BRIMVALE_PROGRAMS)
        get_filename_component(name "${program}" NAME)
        list(APPEND brimvale_binaries "${brimvale_destdir}${BRIMVALE_INSTALL_BIN_DIR}/${name}")
    endforeach()
    foreach(binary IN LISTS brimvale_binaries)
        execute_process(COMMAND "${BRIMVALE_STRIP}" "${binary}" COMMAND_ERROR_IS_FATAL ANY)
    endforeach()
endif()

# The record lets the uninstall remove exactly these files, and leave one alone that changed since (a factory
# preset the user saved over). An install over an earlier one keeps the earlier record's other files, such as a
# factory preset that was renamed since, so the uninstall takes them too. A staged install has no record:
# whatever packages it does the uninstalling.
if(brimvale_destdir STREQUAL "")
    set(brimvale_record "")
    if(EXISTS "${BRIMVALE_INSTALL_RECORD}")
        file(STRINGS "${BRIMVALE_INSTALL_RECORD}" brimvale_earlier)
        foreach(entry IN LISTS brimvale_earlier)
            string(REGEX REPLACE "^[0-9a-f]+  " "" earlier_path "${entry}")
            if(NOT earlier_path IN_LIST CMAKE_INSTALL_MANIFEST_FILES)
                string(APPEND brimvale_record "${entry}\n")
            endif()
        endforeach()
    endif()
    foreach(installed IN LISTS CMAKE_INSTALL_MANIFEST_FILES)
        file(SHA256 "${installed}" brimvale_hash)
        string(APPEND brimvale_record "${brimvale_hash}  ${installed}\n")
    endforeach()
    file(WRITE "${BRIMVALE_INSTALL_RECORD}" "${brimvale_record}")
endif()

list(LENGTH brimvale_presets brimvale_preset_count)
if(brimvale_destdir STREQUAL "")
    message(STATUS "Brimvale ${BRIMVALE_VERSION}, ${BRIMVALE_INSTALL_SCOPE} install:")
else()
    message(STATUS "Brimvale ${BRIMVALE_VERSION}, ${BRIMVALE_INSTALL_SCOPE} install staged in ${brimvale_destdir}:")
endif()
message(STATUS "  VST3        ${brimvale_destdir}${BRIMVALE_INSTALL_VST3_DIR}/Brimvale.vst3")
message(STATUS "  LV2         ${brimvale_destdir}${BRIMVALE_INSTALL_LV2_DIR}/Brimvale.lv2")
message(STATUS "  Standalone  ${brimvale_destdir}${BRIMVALE_INSTALL_BIN_DIR}/Brimvale")
message(STATUS "  Renderer    ${brimvale_destdir}${BRIMVALE_INSTALL_BIN_DIR}/brimvale-render")
message(STATUS "  Manuals     ${brimvale_destdir}${BRIMVALE_INSTALL_MAN_DIR}/Brimvale.1.gz, brimvale-render.1.gz")
message(STATUS "  Presets     ${brimvale_destdir}${BRIMVALE_INSTALL_PRESET_DIR} (${brimvale_preset_count} factory presets)")
if(brimvale_destdir STREQUAL "")
    set(brimvale_uninstall "cmake")
    if(NOT brimvale_prefix STREQUAL "/usr/local")
        string(APPEND brimvale_uninstall " -D CMAKE_INSTALL_PREFIX=${brimvale_prefix}")
    endif()
    message(STATUS "  Uninstall   ${brimvale_uninstall} -P \"${CMAKE_CURRENT_LIST_DIR}/Uninstall.cmake\"")
endif()
