# quorvel_process_exit_entry(target): makes the Windows DLL `target` enter
# through quorvelDllEntry (native/medit-quorvel-addin/addin/
# ProcessExitEntry_win32.cpp), which runs nothing of the DLL or of its C
# runtime when the process ends with the DLL loaded, and hands every other call
# to the C runtime's own entry. MSVC and MinGW-w64 alike; nothing elsewhere.
set(QUORVEL_PROCESS_EXIT_ENTRY_SOURCE
    ${CMAKE_CURRENT_LIST_DIR}/../native/medit-quorvel-addin/addin/ProcessExitEntry_win32.cpp)

function(quorvel_process_exit_entry target)
  if(NOT WIN32)
    return()
  endif()
  target_sources(${target} PRIVATE ${QUORVEL_PROCESS_EXIT_ENTRY_SOURCE})
  if(MSVC)
    target_link_options(${target} PRIVATE /ENTRY:quorvelDllEntry)
  else()
    target_link_options(${target} PRIVATE -Wl,--entry=quorvelDllEntry)
  endif()
endfunction()
