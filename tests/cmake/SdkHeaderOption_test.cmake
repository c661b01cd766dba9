# cmake -P, with SOURCE_DIR, WORK_DIR, GENERATOR and CXX_COMPILER set:
# configures and builds the add-in with MEDIT_SDK_INCLUDE_DIR and
# MEDIT_SDK_HEADER naming a header outside the source tree, the way a lab's
# build names the host's SDK headers.
#   1. A copy of our declarations, named HostAddinSdk.h: the add-in and the
#      stand-in build (the name exists only there, so the option's header is
#      the one compiled).
#   2. The same copy without MeditAddinApplication::hostQuery, which the add-in
#      overrides: the build fails, as a lab's build against differing host
#      declarations must.
cmake_minimum_required(VERSION 3.16)
foreach(required SOURCE_DIR WORK_DIR GENERATOR CXX_COMPILER)
  if(NOT ${required})
    message(FATAL_ERROR "${required} is not set")
  endif()
endforeach()

set(declarations "${SOURCE_DIR}/native/medit-quorvel-addin/addin/MeditSdkDeclarations.h")
file(READ "${declarations}" text)
set(removed "  virtual bool hostQuery();\n")
string(FIND "${text}" "${removed}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "MeditSdkDeclarations.h no longer declares hostQuery as this test expects")
endif()
string(REPLACE "${removed}" "" differing "${text}")

file(REMOVE_RECURSE "${WORK_DIR}")
file(WRITE "${WORK_DIR}/same/HostAddinSdk.h" "${text}")
file(WRITE "${WORK_DIR}/differing/HostAddinSdk.h" "${differing}")

# Configures and builds `target` against the header in `folder`; sets
# `result_var` to the build's exit code and `output_var` to its output.
function(build_against folder target result_var output_var)
  set(build "${WORK_DIR}/build-${folder}")
  execute_process(
    COMMAND ${CMAKE_COMMAND} -S "${SOURCE_DIR}" -B "${build}" -G "${GENERATOR}"
            -DCMAKE_CXX_COMPILER=${CXX_COMPILER} -DCMAKE_BUILD_TYPE=Release
            -DQUORVEL_BUILD_TESTS=OFF -DQUORVEL_BUILD_BENCHMARKS=OFF -DQUORVEL_API_DOCS=OFF
            -DMEDIT_SDK_INCLUDE_DIR=${WORK_DIR}/${folder} -DMEDIT_SDK_HEADER=HostAddinSdk.h
    RESULT_VARIABLE configured OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT configured EQUAL 0)
    message(FATAL_ERROR "configure against ${folder}/HostAddinSdk.h failed:\n${output}")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} --build "${build}" --target ${target} -j 4
                  RESULT_VARIABLE built OUTPUT_VARIABLE output ERROR_VARIABLE output)
  set(${result_var} ${built} PARENT_SCOPE)
  set(${output_var} "${output}" PARENT_SCOPE)
endfunction()

build_against(same medit-quorvel-addin built output)
if(NOT built EQUAL 0)
  message(FATAL_ERROR "the add-in does not build against a copy of our declarations:\n${output}")
endif()

build_against(differing quorvel_core built output)
if(built EQUAL 0)
  message(FATAL_ERROR "the add-in builds against declarations without hostQuery")
endif()
if(NOT output MATCHES "hostQuery")
  message(FATAL_ERROR "the build against differing declarations failed elsewhere:\n${output}")
endif()
message(STATUS "built against HostAddinSdk.h; the differing copy fails to compile as it must")
