# quorvel_warnings(target): the project's warning set, clean on every build.
function(quorvel_warnings target)
  if(MSVC)
    target_compile_options(${target} PRIVATE /W4 /permissive- /utf-8)
  else()
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
  endif()
endfunction()

# Options that only GCC knows, for the add-in's code. GCC's unique symbols
# would keep the add-in loaded after dlclose, and with it the application
# object and its bridge: the host's unload must destroy them. Tools built on
# clang read this list from the cache and leave these options out.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  set(QUORVEL_GCC_ONLY_OPTIONS -fno-gnu-unique CACHE INTERNAL "GCC-only options of the add-in's code")
else()
  set(QUORVEL_GCC_ONLY_OPTIONS "" CACHE INTERNAL "GCC-only options of the add-in's code")
endif()
