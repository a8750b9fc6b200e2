# Removes what `cmake --install` put in place, from the list that install wrote; needs nothing from the build.
#   cmake -P cmake/Uninstall.cmake                                 undoes `cmake --install build`
#   cmake -D CMAKE_INSTALL_PREFIX=/usr -P cmake/Uninstall.cmake    undoes `cmake --install build --prefix /usr`
# The same user (or root) as for the install, and the same prefix: the layout follows the install's rules. A
# file that changed since the install, such as a factory preset the user saved over, is kept, and so is
# everything else in the folders: the user's own presets, other plug-ins. Folders the install made are removed
# once they are empty; the hosts' plug-in folders and the program and data folders stay.

if(NOT CMAKE_INSTALL_PREFIX)
    set(CMAKE_INSTALL_PREFIX /usr/local)
endif()
include("${CMAKE_CURRENT_LIST_DIR}/InstallLayout.cmake")

if(NOT "$ENV{DESTDIR}" STREQUAL "")
    message(FATAL_ERROR "A staged install (DESTDIR) keeps no list of its files: remove the staging folder instead")
endif()
if(NOT EXISTS "${BRIMVALE_INSTALL_RECORD}")
    message(FATAL_ERROR "No ${BRIMVALE_INSTALL_SCOPE} install of Brimvale found: ${BRIMVALE_INSTALL_RECORD} is missing")
endif()

# True when path lies inside folder. Paths are compared as text: they may hold characters a regex would read.
function(brimvale_is_inside path folder result)
    string(LENGTH "${folder}/" length)
    string(SUBSTRING "${path}" 0 ${length} head)
    if(head STREQUAL "${folder}/")
        set(${result} TRUE PARENT_SCOPE)
    else()
        set(${result} FALSE PARENT_SCOPE)
    endif()
endfunction()

# Removes folder and then its parents, up to but not including stop, for as long as they are empty. rmdir
# refuses a folder that holds anything, which is the check.
function(brimvale_remove_empty_folders folder stop)
    brimvale_is_inside("${folder}" "${stop}" inside)
    while(inside AND IS_DIRECTORY "${folder}")
        execute_process(COMMAND rmdir "${folder}" RESULT_VARIABLE failed OUTPUT_QUIET ERROR_QUIET)
        if(failed)
            break()
        endif()
        get_filename_component(folder "${folder}" DIRECTORY)
        brimvale_is_inside("${folder}" "${stop}" inside)
    endwhile()
endfunction()

file(STRINGS "${BRIMVALE_INSTALL_RECORD}" brimvale_entries)
set(brimvale_kept 0)
foreach(entry IN LISTS brimvale_entries)
    if(NOT entry MATCHES "^([0-9a-f]+)  (/.+)$")
        message(FATAL_ERROR "${BRIMVALE_INSTALL_RECORD} holds a line that is not a hash and a path: ${entry}")
    endif()
    set(recorded_hash "${CMAKE_MATCH_1}")
    set(path "${CMAKE_MATCH_2}")
    if(NOT EXISTS "${path}" AND NOT IS_SYMLINK "${path}")
        continue()
    endif()
    file(SHA256 "${path}" hash)
    if(NOT hash STREQUAL recorded_hash)
        message(STATUS "Kept (changed since the install): ${path}")
        math(EXPR brimvale_kept "${brimvale_kept} + 1")
        continue()
    endif()
    file(REMOVE "${path}")
    message(STATUS "Removed: ${path}")

    get_filename_component(folder "${path}" DIRECTORY)
    foreach(stop "${BRIMVALE_INSTALL_VST3_DIR}" "${BRIMVALE_INSTALL_LV2_DIR}" "${BRIMVALE_INSTALL_DATA_DIR}")
        brimvale_remove_empty_folders("${folder}" "${stop}")
    endforeach()
endforeach()

file(REMOVE "${BRIMVALE_INSTALL_RECORD}")
get_filename_component(brimvale_record_folder "${BRIMVALE_INSTALL_RECORD}" DIRECTORY)
brimvale_remove_empty_folders("${brimvale_record_folder}" "${BRIMVALE_INSTALL_DATA_DIR}")
if(brimvale_kept GREATER 0)
    message(STATUS "Brimvale's ${BRIMVALE_INSTALL_SCOPE} install is removed, but for ${brimvale_kept} file(s) changed since")
else()
    message(STATUS "Brimvale's ${BRIMVALE_INSTALL_SCOPE} install is removed")
endif()
