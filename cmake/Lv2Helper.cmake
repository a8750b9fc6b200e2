# The helper behind JUCE's LV2 step, which writes the bundle's Turtle files (see Formats/Lv2DescriptionHelper.cpp).
# Defined before the plug-in, so that JUCE's LV2 step uses this helper instead of making its own (JUCE makes one
# only when no target of that name exists): the same program, with HOME pointed into the build tree.
set(brimvale_lv2_helper_source "${JUCE_MODULES_DIR}/juce_audio_plugin_client/LV2/juce_LV2TurtleDumpProgram.cpp")
add_executable(juce_lv2_helper "${CMAKE_SOURCE_DIR}/Formats/Lv2DescriptionHelper.cpp" "${brimvale_lv2_helper_source}")
add_executable(juce::juce_lv2_helper ALIAS juce_lv2_helper)
set_property(SOURCE "${brimvale_lv2_helper_source}" APPEND PROPERTY COMPILE_DEFINITIONS main=juceLv2HelperMain)
target_compile_definitions(juce_lv2_helper PRIVATE
    BRIMVALE_LV2_HELPER_HOME="${CMAKE_BINARY_DIR}/lv2-helper-home")
target_compile_features(juce_lv2_helper PRIVATE cxx_std_17)
set_target_properties(juce_lv2_helper PROPERTIES BUILD_WITH_INSTALL_RPATH ON)
set(THREADS_PREFER_PTHREAD_FLAG ON)
find_package(Threads REQUIRED)
target_link_libraries(juce_lv2_helper PRIVATE ${CMAKE_DL_LIBS} Threads::Threads)
