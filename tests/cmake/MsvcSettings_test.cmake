# cmake -P: calls quorvel_host_runtime with MSVC's variables set, as a lab's
# Visual Studio build would, and checks what it sets on the target. The two
# target commands it uses are recorded instead of run (script mode has no
# targets).
cmake_minimum_required(VERSION 3.16)
get_filename_component(repository "${CMAKE_CURRENT_LIST_DIR}/../.." ABSOLUTE)
include("${repository}/cmake/MsvcSettings.cmake")

function(record what)
  string(JOIN " " command ${what} ${ARGN})
  set_property(GLOBAL APPEND PROPERTY recorded "${command}")
endfunction()
function(target_compile_definitions)
  record(definitions ${ARGN})
endfunction()
function(set_target_properties)
  record(properties ${ARGN})
endfunction()

# Calls the function with the given variables and compares the recorded
# commands (joined by " | ") with `expected`.
function(expect_settings name msvc sdk_library build_type expected)
  set_property(GLOBAL PROPERTY recorded "")
  set(MSVC ${msvc})
  set(MEDIT_SDK_LIBRARY "${sdk_library}")
  set(CMAKE_BUILD_TYPE ${build_type})
  quorvel_host_runtime(quorvel_core)
  get_property(recorded GLOBAL PROPERTY recorded)
  string(REPLACE ";" " | " recorded "${recorded}")
  if(NOT recorded STREQUAL expected)
    message(SEND_ERROR "${name}:\n  got      '${recorded}'\n  expected '${expected}'")
  endif()
endfunction()

set(mutex "definitions quorvel_core PUBLIC _DISABLE_CONSTEXPR_MUTEX_CONSTRUCTOR")
set(release_runtime
    "definitions quorvel_core PUBLIC _ITERATOR_DEBUG_LEVEL=0 | properties quorvel_core PROPERTIES MSVC_RUNTIME_LIBRARY MultiThreadedDLL")
set(sdk "C:/MeditLink/SDK/MeditPublic_AddinBase_x64.lib")

expect_settings("not MSVC" "" "" Release "")
expect_settings("not MSVC, host SDK linked" "" "${sdk}" Debug "")
expect_settings("MSVC, stand-in" 1 "" Release "${mutex}")
expect_settings("MSVC, stand-in, Debug" 1 "" Debug "${mutex}")
expect_settings("MSVC, host SDK, Release" 1 "${sdk}" Release "${mutex} | ${release_runtime}")
expect_settings("MSVC, host SDK, Debug" 1 "${sdk}" Debug "${mutex} | ${release_runtime}")
