# JUCE's modules are compiled once into one static library that the app, the plug-in, the tests and
# the tools all link, instead of once per target.
add_library(tavlo_juce STATIC)
target_link_libraries(tavlo_juce
    PRIVATE
        juce::juce_gui_extra
        juce::juce_audio_utils
        juce::juce_audio_formats
        juce::juce_audio_devices
        juce::juce_audio_processors
        juce::juce_cryptography
    PUBLIC
        juce::juce_recommended_config_flags
        juce::pkgconfig_JUCE_CURL_LINUX_DEPS
        juce::pkgconfig_JUCE_IMG_LINUX_DEPS
        PkgConfig::CODECS
        Threads::Threads
        ${CMAKE_DL_LIBS})
target_compile_definitions(tavlo_juce
    PUBLIC
        JUCE_WEB_BROWSER=0
        JUCE_USE_CURL=1
        JUCE_USE_FLAC=1
        JUCE_USE_OGGVORBIS=1
        JUCE_DISPLAY_SPLASH_SCREEN=0
        JUCE_MODAL_LOOPS_PERMITTED=1
        JUCE_STRICT_REFCOUNTEDPOINTER=1
        JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1
        JUCE_VST3_CAN_REPLACE_VST2=0)
target_include_directories(tavlo_juce
    INTERFACE $<TARGET_PROPERTY:tavlo_juce,INCLUDE_DIRECTORIES>)
target_compile_definitions(tavlo_juce
    INTERFACE $<TARGET_PROPERTY:tavlo_juce,COMPILE_DEFINITIONS>)
