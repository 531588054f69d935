# Our own sources build with warnings as errors; JUCE's own units do not (its configure checks and
# juce_core's use of a deprecated curl constant would fail).
add_library(tavlo_warnings INTERFACE)
target_compile_options(tavlo_warnings INTERFACE -Wall -Wextra -Wshadow -Werror -Wno-unused-parameter)
