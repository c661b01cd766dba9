# quorvel_host_runtime(target): the C++ runtime settings of a target that goes
# into the add-in DLL. The add-in lives in the host's process and shares its
# C++ runtime (msvcp140.dll, the host's own copy beside its program), so what
# the compiler assumes of that runtime must hold for the host's copy:
#
# - Visual Studio 2022 17.10 and later make std::mutex's constructor
#   constexpr; against an older msvcp140.dll such a mutex crashes at its first
#   lock, and the worker pool locks as soon as the bridge starts, right after
#   getInstance. _DISABLE_CONSTEXPR_MUTEX_CONSTRUCTOR keeps the older form,
#   which works with every runtime.
# - When the host's SDK is linked (MEDIT_SDK_LIBRARY), std::string and
#   std::vector cross between the add-in and the release-built SDK. A Debug
#   configuration's debug runtime (/MDd) gives them another layout and another
#   heap: that links, then corrupts memory at the first SDK call. So such a
#   build always takes the release DLL runtime (MultiThreadedDLL, /MD) with
#   _ITERATOR_DEBUG_LEVEL=0, whatever the configuration.
#
# The definitions are PUBLIC: every object linked with the target must agree
# on them. Other compilers need none of this; the function then does nothing.
function(quorvel_host_runtime target)
  if(NOT MSVC)
    return()
  endif()
  target_compile_definitions(${target} PUBLIC _DISABLE_CONSTEXPR_MUTEX_CONSTRUCTOR)
  if(MEDIT_SDK_LIBRARY)
    target_compile_definitions(${target} PUBLIC _ITERATOR_DEBUG_LEVEL=0)
    set_target_properties(${target} PROPERTIES MSVC_RUNTIME_LIBRARY MultiThreadedDLL)
  endif()
endfunction()
