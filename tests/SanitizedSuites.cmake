# The stream, plug-in and face suites once more under AddressSanitizer and UndefinedBehaviorSanitizer: the receiver's
# own libraries are compiled again with both (JUCE and the look stay as they are), and every suite's sources with
# them. Any report ends the run with an error. The copies are built from the shipped targets' own sources and
# settings, so they cannot drift from what ships.
set(tavlo_sanitize_flags -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
set(tavlo_sanitized_libraries tavlo_stream tavlo_client_receiver tavlo_receiver)
# The receiver's imported Avahi client target is known only in its own folder.
pkg_check_modules(AVAHI REQUIRED IMPORTED_TARGET avahi-client)

# tavlo_sanitized_copy(<library>): <library>_asan, the same sources, settings and links, with the sanitizers; links
# to the other libraries of tavlo_sanitized_libraries go to their copies.
function(tavlo_sanitized_copy target)
    get_target_property(sources ${target} SOURCES)
    get_target_property(source_dir ${target} SOURCE_DIR)
    set(absolute_sources)
    foreach(source IN LISTS sources)
        if(IS_ABSOLUTE "${source}")
            list(APPEND absolute_sources "${source}")
        else()
            list(APPEND absolute_sources "${source_dir}/${source}")
        endif()
    endforeach()
    add_library(${target}_asan STATIC ${absolute_sources})
    foreach(property INCLUDE_DIRECTORIES INTERFACE_INCLUDE_DIRECTORIES COMPILE_DEFINITIONS INTERFACE_COMPILE_DEFINITIONS
                     LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
        get_target_property(value ${target} ${property})
        if(value)
            foreach(library IN LISTS tavlo_sanitized_libraries)
                list(TRANSFORM value REPLACE "^${library}$" "${library}_asan")
            endforeach()
            set_property(TARGET ${target}_asan PROPERTY ${property} "${value}")
        endif()
    endforeach()
    target_compile_options(${target}_asan PRIVATE ${tavlo_sanitize_flags})
endfunction()

foreach(library IN LISTS tavlo_sanitized_libraries)
    tavlo_sanitized_copy(${library})
endforeach()

# tavlo_add_sanitized_suite(<suite> LIBS <libraries> [WRAP <command>] [EXCLUDE <gtest filter>]): test_<suite>_asan
# from the suite's sources, run as the ctest test <suite>_asan with the suite's own environment; EXCLUDE leaves out
# cases that read the C library's own allocator, which the sanitizer replaces.
function(tavlo_add_sanitized_suite name)
    cmake_parse_arguments(SUITE "" "EXCLUDE" "LIBS;WRAP" ${ARGN})
    set(filter)
    if(SUITE_EXCLUDE)
        set(filter "--gtest_filter=-${SUITE_EXCLUDE}")
    endif()
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${name}/*.cpp)
    add_executable(test_${name}_asan ${sources})
    target_link_libraries(test_${name}_asan PRIVATE tavlo_test_main ${SUITE_LIBS} tavlo_warnings)
    target_compile_options(test_${name}_asan PRIVATE ${tavlo_sanitize_flags})
    target_link_options(test_${name}_asan PRIVATE -fsanitize=address,undefined)
    get_test_property(${name} ENVIRONMENT environment)
    add_test(NAME ${name}_asan COMMAND ${SUITE_WRAP} $<TARGET_FILE:test_${name}_asan> --gtest_color=no ${filter})
    set_tests_properties(${name}_asan PROPERTIES TIMEOUT 900 ENVIRONMENT "${environment};UBSAN_OPTIONS=print_stacktrace=1;ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:detect_stack_use_after_return=1;LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_SOURCE_DIR}/lsan.supp")
endfunction()

tavlo_add_sanitized_suite(stream LIBS tavlo_stream_asan PkgConfig::SODIUM EXCLUDE JitterBuffer.PrepareMakesTheNewRingOutsideTheLock)
tavlo_add_sanitized_suite(plugin LIBS tavlo_receiver_asan)
tavlo_add_sanitized_suite(face LIBS tavlo_receiver_asan WRAP ${own_namespaces} ${namespace_tmp}/face_asan)
target_compile_definitions(test_face_asan PRIVATE QUORVEL_TEST_RELAY_HOST="${TAVLO_RELAY_HOST}")
