# Third-party libraries, all from the system's packages:
#   quorvel::httplib  cpp-httplib (compiled library, flags from pkg-config)
#   nlohmann_json::nlohmann_json
#   Threads::Threads
#   OpenSSL::Crypto   libcrypto, for the bridge's HMAC-SHA256 outside Windows
#                     (Debian's cpp-httplib is built with OpenSSL: it is there)
find_package(Threads REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
if(NOT WIN32)
  find_package(OpenSSL REQUIRED COMPONENTS Crypto)
endif()

# A ThreadSanitizer build needs the library's code instrumented too: the
# compiled library's own synchronisation is invisible to the sanitizer, which
# then reports the hand-over of every request between the library's code and
# the bridge's as a race. With this option the library is compiled from
# Debian's source package of the installed version (its full single header,
# patches applied, as the Windows build takes it) into each program, with the
# same features as Debian's build, and the compiled library is not linked.
option(QUORVEL_HTTPLIB_FROM_SOURCE
       "Compile cpp-httplib from Debian's source package instead of linking its library" OFF)

find_package(PkgConfig QUIET)
if(PkgConfig_FOUND AND NOT QUORVEL_HTTPLIB_FROM_SOURCE)
  pkg_check_modules(CPP_HTTPLIB IMPORTED_TARGET cpp-httplib)
endif()
if(QUORVEL_HTTPLIB_FROM_SOURCE)
  set(QUORVEL_HTTPLIB_SOURCE_INCLUDE ${CMAKE_BINARY_DIR}/third-party/httplib)
  if(NOT EXISTS ${QUORVEL_HTTPLIB_SOURCE_INCLUDE}/httplib.h)
    message(STATUS "Fetching cpp-httplib's single header from Debian's source package")
    execute_process(
      COMMAND ${CMAKE_SOURCE_DIR}/cmake/fetch-httplib-source ${QUORVEL_HTTPLIB_SOURCE_INCLUDE}
      RESULT_VARIABLE fetch_status)
    if(NOT fetch_status EQUAL 0)
      message(FATAL_ERROR "cannot fetch cpp-httplib's source package")
    endif()
  endif()
  find_package(OpenSSL REQUIRED COMPONENTS SSL Crypto)
  find_package(ZLIB REQUIRED)
  pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlienc libbrotlidec)
  add_library(quorvel_httplib INTERFACE)
  # Before the system's folders, which hold the split header of the library.
  target_include_directories(quorvel_httplib SYSTEM BEFORE INTERFACE
                             ${QUORVEL_HTTPLIB_SOURCE_INCLUDE})
  # Debian's build: TLS, gzip and brotli.
  target_compile_definitions(quorvel_httplib INTERFACE CPPHTTPLIB_OPENSSL_SUPPORT
                                                       CPPHTTPLIB_ZLIB_SUPPORT
                                                       CPPHTTPLIB_BROTLI_SUPPORT)
  target_link_libraries(quorvel_httplib INTERFACE OpenSSL::SSL OpenSSL::Crypto ZLIB::ZLIB
                                                  PkgConfig::BROTLI Threads::Threads)
  add_library(quorvel::httplib ALIAS quorvel_httplib)
elseif(TARGET PkgConfig::CPP_HTTPLIB)
  add_library(quorvel::httplib ALIAS PkgConfig::CPP_HTTPLIB)
else()
  # Package managers without pkg-config (vcpkg on Windows) ship a CMake config.
  find_package(httplib CONFIG REQUIRED)
  add_library(quorvel::httplib ALIAS httplib::httplib)
endif()

if(QUORVEL_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
