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
# the bridge's as a race. With this option the library is built here as Debian
# builds it, from Debian's source package of the installed version (patches
# applied): the single header split by the package's split.py into a header
# and a source file, the source compiled into a shared library of its own
# with poll() and TLS, gzip and brotli, but with this build's flags, the
# sanitizer's included. Its statics live in that library, as in Debian's.
option(QUORVEL_HTTPLIB_FROM_SOURCE
       "Build cpp-httplib from Debian's source package instead of linking the system's library"
       OFF)

find_package(PkgConfig QUIET)
if(PkgConfig_FOUND AND NOT QUORVEL_HTTPLIB_FROM_SOURCE)
  pkg_check_modules(CPP_HTTPLIB IMPORTED_TARGET cpp-httplib)
endif()
if(QUORVEL_HTTPLIB_FROM_SOURCE)
  set(httplib_source ${CMAKE_BINARY_DIR}/third-party/httplib-source)
  set(httplib_split ${CMAKE_BINARY_DIR}/third-party/httplib)
  if(NOT EXISTS ${httplib_source}/split.py)
    message(STATUS "Fetching cpp-httplib from Debian's source package")
    execute_process(COMMAND ${CMAKE_SOURCE_DIR}/cmake/fetch-httplib-source ${httplib_source}
                    RESULT_VARIABLE fetch_status)
    if(NOT fetch_status EQUAL 0 OR NOT EXISTS ${httplib_source}/split.py)
      message(FATAL_ERROR "cannot fetch cpp-httplib's source package")
    endif()
  endif()
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  execute_process(COMMAND ${Python3_EXECUTABLE} ${httplib_source}/split.py --out ${httplib_split}
                  RESULT_VARIABLE split_status)
  if(NOT split_status EQUAL 0)
    message(FATAL_ERROR "cannot split cpp-httplib's header")
  endif()
  find_package(OpenSSL REQUIRED COMPONENTS SSL Crypto)
  find_package(ZLIB REQUIRED)
  pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlienc libbrotlidec)
  add_library(quorvel_httplib SHARED ${httplib_split}/httplib.cc)
  # Every symbol exported, as from Debian's library (the project hides its own).
  set_target_properties(quorvel_httplib PROPERTIES OUTPUT_NAME quorvel-cpp-httplib
                        CXX_VISIBILITY_PRESET default VISIBILITY_INLINES_HIDDEN OFF)
  # Before the system's folders, which hold the installed library's header.
  target_include_directories(quorvel_httplib SYSTEM BEFORE PUBLIC ${httplib_split})
  # Debian's flags: its pkg-config file's, and poll() for the library itself.
  target_compile_definitions(quorvel_httplib
    PUBLIC CPPHTTPLIB_OPENSSL_SUPPORT CPPHTTPLIB_ZLIB_SUPPORT CPPHTTPLIB_BROTLI_SUPPORT
    PRIVATE CPPHTTPLIB_USE_POLL)
  target_link_libraries(quorvel_httplib PUBLIC OpenSSL::SSL OpenSSL::Crypto ZLIB::ZLIB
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
