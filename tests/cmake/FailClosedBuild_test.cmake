# cmake -P, with SOURCE_DIR, WORK_DIR, GENERATOR, CXX_COMPILER, HOST_BIN,
# HOST_SIM_NAME and DRIVER set (and, for a cross build, TOOLCHAIN_FILE,
# EMULATOR and THIRD_PARTY_INCLUDE): builds the add-in alone with
# QUORVEL_FALLBACK_TOKEN empty, the way a lab's build fails closed, puts it
# into a folder with copies of this build's host program and SDK stand-in, and
# runs DRIVER (quorvel_fail_closed_tests) against that host program.
cmake_minimum_required(VERSION 3.16)
foreach(required SOURCE_DIR WORK_DIR GENERATOR CXX_COMPILER HOST_BIN HOST_SIM_NAME DRIVER)
  if(NOT ${required})
    message(FATAL_ERROR "${required} is not set")
  endif()
endforeach()

set(build "${WORK_DIR}/build")
set(bin "${WORK_DIR}/bin")
set(cross_options)
if(TOOLCHAIN_FILE)
  # The cross build fetches cpp-httplib's header unless its folder has it.
  file(COPY "${THIRD_PARTY_INCLUDE}/httplib.h" DESTINATION "${build}/third-party/include")
  set(cross_options -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN_FILE}
                    -DMEDIT_SDK_INCLUDE_DIR=${SOURCE_DIR}/native/medit-quorvel-addin/addin
                    -DMEDIT_SDK_HEADER=MeditSdkDeclarations.h)
else()
  set(cross_options -DCMAKE_CXX_COMPILER=${CXX_COMPILER})
endif()

execute_process(
  COMMAND ${CMAKE_COMMAND} -S "${SOURCE_DIR}" -B "${build}" -G "${GENERATOR}" ${cross_options}
          -DCMAKE_BUILD_TYPE=Release -DQUORVEL_FALLBACK_TOKEN=
          -DQUORVEL_BUILD_TESTS=OFF -DQUORVEL_BUILD_BENCHMARKS=OFF -DQUORVEL_API_DOCS=OFF
  RESULT_VARIABLE configured OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT configured EQUAL 0)
  message(FATAL_ERROR "configure with an empty QUORVEL_FALLBACK_TOKEN failed:\n${output}")
endif()
file(STRINGS "${build}/native/medit-quorvel-addin/generated/addin/BuildSettings.h" fallback
     REGEX "kFallbackToken\\[\\]")
if(NOT fallback MATCHES "= \"\"")
  message(FATAL_ERROR "the build still has a fallback token: ${fallback}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build "${build}" --target medit-quorvel-addin -j 4
                RESULT_VARIABLE built OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT built EQUAL 0)
  message(FATAL_ERROR "the fail-closed add-in does not build:\n${output}")
endif()

# This build's host program and SDK stand-in (with whatever lies beside the
# stand-in's library), and the fail-closed add-in beside them.
file(REMOVE_RECURSE "${bin}")
file(GLOB host_files "${HOST_BIN}/${HOST_SIM_NAME}" "${HOST_BIN}/*MeditPublic_AddinBase*")
file(GLOB addin_files "${build}/bin/*medit-quorvel-addin.*")
list(FILTER addin_files EXCLUDE REGEX "\\.(a|lib)$")
if(NOT addin_files)
  message(FATAL_ERROR "no add-in library in ${build}/bin")
endif()
file(COPY ${host_files} ${addin_files} DESTINATION "${bin}")

set(ENV{QUORVEL_FAIL_CLOSED_HOST_SIM} "${bin}/${HOST_SIM_NAME}")
execute_process(COMMAND ${EMULATOR} "${DRIVER}" RESULT_VARIABLE passed)
if(NOT passed EQUAL 0)
  message(FATAL_ERROR "the fail-closed add-in's tests failed")
endif()
