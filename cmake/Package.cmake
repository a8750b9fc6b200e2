# The Debian package: `cpack -G DEB` in the build folder writes brimvale_<version>_amd64.deb there, holding the
# system-wide layout under /usr (the install rules in CMakeLists.txt, run staged), stripped, with the runtime
# libraries it needs worked out by dpkg-shlibdeps. The copyright file and the changelog that Debian asks for go
# into /usr/share/doc/brimvale with every system-wide install.

set(BRIMVALE_WEBSITE "http://tavrel-audio.example.org")

# The copyright file carries the fonts' licence as it stands in Resources/LICENSE_FONT, as the continuation
# lines of its licence paragraph: each line indented by one space, an empty one written as " .".
file(READ "${CMAKE_SOURCE_DIR}/Resources/LICENSE_FONT" BRIMVALE_FONT_LICENSE)
string(REGEX REPLACE "[ \t]+\n" "\n" BRIMVALE_FONT_LICENSE "${BRIMVALE_FONT_LICENSE}")
string(REGEX REPLACE "\n+$" "" BRIMVALE_FONT_LICENSE "${BRIMVALE_FONT_LICENSE}")
# Twice, for runs of empty lines.
string(REPLACE "\n\n" "\n.\n" BRIMVALE_FONT_LICENSE "${BRIMVALE_FONT_LICENSE}")
string(REPLACE "\n\n" "\n.\n" BRIMVALE_FONT_LICENSE "${BRIMVALE_FONT_LICENSE}")
string(REPLACE "\n" "\n " BRIMVALE_FONT_LICENSE " ${BRIMVALE_FONT_LICENSE}")
set(brimvale_doc_dir "${CMAKE_BINARY_DIR}/packaging")
configure_file("${CMAKE_SOURCE_DIR}/packaging/copyright.in" "${brimvale_doc_dir}/copyright" @ONLY)

# A changelog of one entry for the project's version; dated by SOURCE_DATE_EPOCH where that is set. Debian wants
# it compressed as gzip -9n does.
string(TIMESTAMP brimvale_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
file(WRITE "${brimvale_doc_dir}/changelog"
    "brimvale (${PROJECT_VERSION}) unstable; urgency=medium\n\n"
    "  * Brimvale ${PROJECT_VERSION}.\n\n"
    " -- Tavrel Audio <brimvale@tavrel-audio.example.org>  ${brimvale_date}\n")
execute_process(COMMAND gzip -9nf "${brimvale_doc_dir}/changelog" COMMAND_ERROR_IS_FATAL ANY)
set(BRIMVALE_DOC_FILES "${brimvale_doc_dir}/copyright;${brimvale_doc_dir}/changelog.gz")

# The programs' manual pages, with the version filled in, compressed in the same way.
set(BRIMVALE_VERSION "${PROJECT_VERSION}")
set(BRIMVALE_MAN_PAGES "")
foreach(page Brimvale.1 brimvale-render.1)
    configure_file("${CMAKE_SOURCE_DIR}/packaging/man/${page}" "${brimvale_doc_dir}/man/${page}" @ONLY)
    execute_process(COMMAND gzip -9nf "${brimvale_doc_dir}/man/${page}" COMMAND_ERROR_IS_FATAL ANY)
    list(APPEND BRIMVALE_MAN_PAGES "${brimvale_doc_dir}/man/${page}.gz")
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME brimvale)
set(CPACK_PACKAGE_VENDOR "Tavrel Audio")
set(CPACK_PACKAGE_CONTACT "Tavrel Audio <brimvale@tavrel-audio.example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "stereo reverb plug-in (VST3, LV2) with a standalone program")
string(CONCAT CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Brimvale is a stereo reverb for digital audio workstations. Its impulse\n"
    "response is synthesised from seeded, coloured noise shaped by a decay curve\n"
    "and played by partitioned FFT convolvers; around them run input gain,\n"
    "pre-delay, filters, stereo width and dry/wet mix, with three effects:\n"
    "Shimmer, Detune and Ducker. The package holds the VST3 and LV2 plug-ins, the\n"
    "Standalone program, the command-line renderer brimvale-render and the factory\n"
    "presets.")
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${BRIMVALE_WEBSITE}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Staged with DESTDIR, so the install rules take it for what it is: the system-wide layout, without the record
# that a direct install keeps for its uninstall.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
include(CPack)
