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

find_package(PkgConfig QUIET)
if(PkgConfig_FOUND)
  pkg_check_modules(CPP_HTTPLIB IMPORTED_TARGET cpp-httplib)
endif()
if(TARGET PkgConfig::CPP_HTTPLIB)
  add_library(quorvel::httplib ALIAS PkgConfig::CPP_HTTPLIB)
else()
  # Package managers without pkg-config (vcpkg on Windows) ship a CMake config.
  find_package(httplib CONFIG REQUIRED)
  add_library(quorvel::httplib ALIAS httplib::httplib)
endif()

if(QUORVEL_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
