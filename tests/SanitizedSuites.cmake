# The stream, plug-in and face suites once more under sanitizers, each copy built from the shipped targets' own
# sources and settings, so it cannot drift from what ships. Any report ends the run with an error.
# - asan: AddressSanitizer and UndefinedBehaviorSanitizer. The receiver's own libraries are compiled again with
#   both (JUCE and the look stay as they are).
# - tsan: ThreadSanitizer, for the stream, relay, plug-in and face suites. Every library in the process that is
#   built here is compiled again with it, JUCE included: a lock or atomic the sanitizer cannot see (JUCE's
#   reference counts, its threads' flags) would make it report races that are not there. Reports inside the
#   system's libraries are suppressed in tsan.supp, each with the reason it is not ours.
set(tavlo_asan_flags -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
set(tavlo_asan_link_flags -fsanitize=address,undefined)
set(tavlo_asan_libraries tavlo_stream tavlo_client_receiver tavlo_receiver)
set(tavlo_asan_environment "UBSAN_OPTIONS=print_stacktrace=1;ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:detect_stack_use_after_return=1;LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_SOURCE_DIR}/lsan.supp")
set(tavlo_tsan_flags -fsanitize=thread -fno-omit-frame-pointer)
set(tavlo_tsan_link_flags -fsanitize=thread)
set(tavlo_tsan_libraries tavlo_juce tavlo_net tavlo_look tavlo_test_main ${tavlo_asan_libraries})
set(tavlo_tsan_environment "TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:history_size=4:suppressions=${CMAKE_CURRENT_SOURCE_DIR}/tsan.supp")
# The imported targets of the stream core's TLS and Asio, the receiver's Avahi client and the look's font libraries
# are known only in their own folders.
find_package(OpenSSL REQUIRED)
find_package(Boost REQUIRED)
pkg_check_modules(AVAHI REQUIRED IMPORTED_TARGET avahi-client)
pkg_check_modules(TAVLO_FONT_LIBS REQUIRED IMPORTED_TARGET freetype2 fontconfig)

# tavlo_sanitized_copy(<library> <kind>): <library>_<kind>, the same sources, settings and links, with the kind's
# sanitizers; links to the other libraries of tavlo_<kind>_libraries go to their copies.
function(tavlo_sanitized_copy target kind)
    get_target_property(sources ${target} SOURCES)
    get_target_property(source_dir ${target} SOURCE_DIR)
    set(absolute_sources)
    foreach(source IN LISTS sources)
        if(IS_ABSOLUTE "${source}")
            list(APPEND absolute_sources "${source}")
        elseif(source)
            list(APPEND absolute_sources "${source_dir}/${source}")
        endif()
    endforeach()
    add_library(${target}_${kind} STATIC ${absolute_sources})
    foreach(property INCLUDE_DIRECTORIES INTERFACE_INCLUDE_DIRECTORIES COMPILE_DEFINITIONS INTERFACE_COMPILE_DEFINITIONS
                     LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
        get_target_property(value ${target} ${property})
        if(value)
            foreach(library IN LISTS tavlo_${kind}_libraries)
                list(TRANSFORM value REPLACE "^${library}$" "${library}_${kind}")
            endforeach()
            set_property(TARGET ${target}_${kind} PROPERTY ${property} "${value}")
        endif()
    endforeach()
    target_compile_options(${target}_${kind} PRIVATE ${tavlo_${kind}_flags})
endfunction()

foreach(kind asan tsan)
    foreach(library IN LISTS tavlo_${kind}_libraries)
        tavlo_sanitized_copy(${library} ${kind})
    endforeach()
endforeach()
# Asio's fences are invisible to ThreadSanitizer; its handler queue is locked, which the sanitizer does see.
target_compile_definitions(tavlo_stream_tsan PRIVATE BOOST_ASIO_DISABLE_FENCED_BLOCK)

# tavlo_add_sanitized_suite(<suite> <kind> LIBS <libraries> [WRAP <command>] [EXCLUDE <gtest filter>]):
# test_<suite>_<kind> from the suite's sources, run as the ctest test <suite>_<kind> with the suite's own
# environment; EXCLUDE leaves out cases that read the C library's own allocator, which the sanitizer replaces.
function(tavlo_add_sanitized_suite name kind)
    cmake_parse_arguments(SUITE "" "EXCLUDE" "LIBS;WRAP" ${ARGN})
    set(filter)
    if(SUITE_EXCLUDE)
        set(filter "--gtest_filter=-${SUITE_EXCLUDE}")
    endif()
    set(test_main tavlo_test_main)
    if(tavlo_test_main IN_LIST tavlo_${kind}_libraries)
        set(test_main tavlo_test_main_${kind})
    endif()
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${name}/*.cpp)
    add_executable(test_${name}_${kind} ${sources})
    target_link_libraries(test_${name}_${kind} PRIVATE ${test_main} ${SUITE_LIBS} tavlo_warnings)
    target_compile_options(test_${name}_${kind} PRIVATE ${tavlo_${kind}_flags})
    target_link_options(test_${name}_${kind} PRIVATE ${tavlo_${kind}_link_flags})
    get_test_property(${name} ENVIRONMENT environment)
    add_test(NAME ${name}_${kind} COMMAND ${SUITE_WRAP} $<TARGET_FILE:test_${name}_${kind}> --gtest_color=no ${filter})
    set_tests_properties(${name}_${kind} PROPERTIES TIMEOUT 900
        ENVIRONMENT "${environment};${tavlo_${kind}_environment}")
endfunction()

tavlo_add_sanitized_suite(stream asan LIBS tavlo_stream_asan PkgConfig::SODIUM
    EXCLUDE JitterBuffer.PrepareMakesTheNewRingOutsideTheLock)
tavlo_add_sanitized_suite(plugin asan LIBS tavlo_receiver_asan)
tavlo_add_sanitized_suite(face asan LIBS tavlo_receiver_asan WRAP ${own_namespaces} ${namespace_tmp}/face_asan)
target_compile_definitions(test_face_asan PRIVATE QUORVEL_TEST_RELAY_HOST="${TAVLO_RELAY_HOST}")

tavlo_add_sanitized_suite(stream tsan LIBS tavlo_stream_tsan PkgConfig::SODIUM
    EXCLUDE JitterBuffer.PrepareMakesTheNewRingOutsideTheLock)
target_compile_definitions(test_stream_tsan PRIVATE TAVLO_ENGINE_STOP_DRIVER="$<TARGET_FILE:engine_stop_driver>")
add_dependencies(test_stream_tsan engine_stop_driver)
tavlo_add_sanitized_suite(relay tsan LIBS tavlo_stream_tsan)
tavlo_add_sanitized_suite(plugin tsan LIBS tavlo_receiver_tsan)
tavlo_add_sanitized_suite(face tsan LIBS tavlo_receiver_tsan WRAP ${own_namespaces} ${namespace_tmp}/face_tsan)
target_compile_definitions(test_face_tsan PRIVATE QUORVEL_TEST_RELAY_HOST="${TAVLO_RELAY_HOST}")
