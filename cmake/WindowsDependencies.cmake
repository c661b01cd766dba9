# Third-party libraries of the MinGW-w64 cross build, with the same target
# names as cmake/Dependencies.cmake:
#   quorvel::httplib  cpp-httplib's full single header, taken from Debian's
#                     source package of the system's version (the Linux
#                     package is a split header over a Linux library); fetched
#                     into the build folder at configure time
#   nlohmann_json::nlohmann_json  the system's header, through a folder that
#                     holds only nlohmann/ (the whole /usr/include would bring
#                     the Linux C library's headers into the cross build)
#   Threads::Threads  the -posix runtime's threads
#   GTest::gtest_main GoogleTest built from the system's source folder
find_package(Threads REQUIRED)

set(QUORVEL_WINDOWS_INCLUDE ${CMAKE_BINARY_DIR}/third-party/include)
if(NOT EXISTS ${QUORVEL_WINDOWS_INCLUDE}/httplib.h)
  message(STATUS "Fetching cpp-httplib's single header from Debian's source package")
  execute_process(
    COMMAND ${CMAKE_SOURCE_DIR}/cmake/fetch-httplib-source ${QUORVEL_WINDOWS_INCLUDE}
    RESULT_VARIABLE fetch_status)
  if(NOT fetch_status EQUAL 0)
    message(FATAL_ERROR "cannot fetch cpp-httplib's source package")
  endif()
endif()

set(QUORVEL_NLOHMANN_INCLUDE /usr/include/nlohmann CACHE PATH
    "The folder of the system's nlohmann/json headers")
if(NOT EXISTS ${QUORVEL_NLOHMANN_INCLUDE}/json.hpp)
  message(FATAL_ERROR "nlohmann/json.hpp not found (Debian package nlohmann-json3-dev)")
endif()
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/third-party/json)
file(CREATE_LINK ${QUORVEL_NLOHMANN_INCLUDE} ${CMAKE_BINARY_DIR}/third-party/json/nlohmann
     SYMBOLIC)

add_library(quorvel_httplib INTERFACE)
# The library's header is not ours to keep warning-free.
target_include_directories(quorvel_httplib SYSTEM INTERFACE ${QUORVEL_WINDOWS_INCLUDE})
# Windows 10 and later: cpp-httplib 0.11 needs Vista's socket calls at least.
target_compile_definitions(quorvel_httplib INTERFACE _WIN32_WINNT=0x0A00 WIN32_LEAN_AND_MEAN
                                                     NOMINMAX)
target_link_libraries(quorvel_httplib INTERFACE ws2_32 Threads::Threads)
add_library(quorvel::httplib ALIAS quorvel_httplib)

add_library(nlohmann_json INTERFACE)
target_include_directories(nlohmann_json SYSTEM INTERFACE ${CMAKE_BINARY_DIR}/third-party/json)
add_library(nlohmann_json::nlohmann_json ALIAS nlohmann_json)

if(QUORVEL_BUILD_TESTS)
  set(QUORVEL_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH
      "GoogleTest's source folder (Debian package googletest)")
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  add_subdirectory(${QUORVEL_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/third-party/googletest
                   EXCLUDE_FROM_ALL SYSTEM)
  add_library(GTest::gtest_main ALIAS gtest_main)
  add_library(GTest::gtest ALIAS gtest)
endif()

# The test programs list their tests under Wine when ctest runs, inside the
# Wine prefix that scripts/test-windows prepares, not at build time.
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)

# Locales for the tests that run under the Western and the Korean ANSI code
# page: Wine takes the code page from the locale, and names files on the Unix
# side in the locale's character set, so the locale must exist (UTF-8). They
# are compiled from the C library's sources into the build folder.
set(QUORVEL_TEST_LOCALES ${CMAKE_BINARY_DIR}/locale)
file(MAKE_DIRECTORY ${QUORVEL_TEST_LOCALES})
foreach(locale IN ITEMS en_US ko_KR)
  if(NOT EXISTS ${QUORVEL_TEST_LOCALES}/${locale}.UTF-8)
    execute_process(
      COMMAND localedef -i ${locale} -f UTF-8 ${QUORVEL_TEST_LOCALES}/${locale}.UTF-8
      RESULT_VARIABLE localedef_status OUTPUT_QUIET ERROR_QUIET)
    if(NOT localedef_status EQUAL 0)
      message(FATAL_ERROR "cannot compile the locale ${locale}.UTF-8 (localedef, package locales)")
    endif()
  endif()
endforeach()
