# cmake -P, with WINE, PROGRAM and WORK_DIR set, WINEDEBUG=+actctx in the
# environment: runs the Windows host program under Wine from its build folder
# (the add-in and the SDK stand-in's assembly beside it) on the demo
# workstation, lets it load the add-in and quit, and reads Wine's
# activation-context trace. The add-in's manifest dependency must be looked
# up, found through the stand-in's manifest, and never missed: Windows itself
# refuses a DLL whose dependent assembly it cannot find (error 14001), where
# Wine only says so in this trace.
cmake_minimum_required(VERSION 3.16)
foreach(required WINE PROGRAM WORK_DIR)
  if(NOT ${required})
    message(FATAL_ERROR "${required} is not set")
  endif()
endforeach()
if(NOT "$ENV{WINEDEBUG}" MATCHES "\\+actctx")
  message(FATAL_ERROR "WINEDEBUG must hold +actctx")
endif()

file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
file(WRITE "${WORK_DIR}/input" "quit\n")
execute_process(
  COMMAND "${WINE}" "${PROGRAM}" --storage "${WORK_DIR}/storage"
  WORKING_DIRECTORY "${WORK_DIR}"
  INPUT_FILE "${WORK_DIR}/input"
  OUTPUT_VARIABLE output
  ERROR_VARIABLE trace
  RESULT_VARIABLE status
  TIMEOUT 90)
file(WRITE "${WORK_DIR}/trace.log" "${trace}")

set(failures "")
if(NOT status EQUAL 0)
  string(APPEND failures "\n  the program ended with ${status}")
endif()
foreach(event ready unloaded)
  string(FIND "${output}" "{\"event\":\"${event}\"}" at)
  if(at EQUAL -1)
    string(APPEND failures "\n  no ${event} event")
  endif()
endforeach()
foreach(expected "lookup_assembly looking for name=L\"MeditPublic_AddinBase\" version=1.14.0.20"
                 "MeditPublic_AddinBase.manifest")
  string(FIND "${trace}" "${expected}" at)
  if(at EQUAL -1)
    string(APPEND failures "\n  the trace never shows: ${expected}")
  endif()
endforeach()
string(FIND "${trace}" "Could not find dependent assembly" at)
if(NOT at EQUAL -1)
  string(APPEND failures "\n  Wine could not find a dependent assembly")
endif()
if(failures)
  message(FATAL_ERROR "the add-in's side-by-side dependency:${failures}\n"
                      "(output: ${output}; Wine's trace: ${WORK_DIR}/trace.log)")
endif()
