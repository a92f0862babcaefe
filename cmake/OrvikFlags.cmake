# Warning and sanitizer settings as interface targets that our own targets link.
add_library(orvik_warnings INTERFACE)
target_compile_options(orvik_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Werror
  # Time stamp arithmetic must round at every step exactly as written: no fused multiply-add.
  -ffp-contract=off)

add_library(orvik_sanitizers INTERFACE)
if(ORVIK_SANITIZE)
  target_compile_options(orvik_sanitizers INTERFACE
    -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  target_link_options(orvik_sanitizers INTERFACE -fsanitize=address,undefined)
endif()

# The fuzz build: every target of ours gets libFuzzer's coverage hooks and both sanitizers; the fuzz
# programs add the fuzzer's own main.
if(ORVIK_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "ORVIK_FUZZ needs clang: configure with CC=clang CXX=clang++")
  endif()
  target_compile_options(orvik_sanitizers INTERFACE
    -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  target_link_options(orvik_sanitizers INTERFACE -fsanitize=address,undefined)
endif()
