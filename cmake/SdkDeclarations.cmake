# The SDK declarations that the add-in and the stand-in compile against.
#
# By default they are the project's own (native/medit-quorvel-addin/addin/
# MeditSdkDeclarations.h). A lab that has the host's SDK names the folder of
# its headers and the header that declares the add-in classes and the
# meditLinkAPI functions; the build then compiles against the host's real
# declarations, and a difference from ours (a base class of another size,
# virtual functions in another order, a changed signature) is a compile error
# instead of a crash in the host. The linker checks names only.
set(MEDIT_SDK_INCLUDE_DIR "" CACHE PATH
    "Folder of the host SDK's headers; empty compiles against the project's own declarations")
set(MEDIT_SDK_HEADER "" CACHE STRING
    "The header in MEDIT_SDK_INCLUDE_DIR that declares the add-in classes and meditLinkAPI")

if(MEDIT_SDK_INCLUDE_DIR)
  if(NOT MEDIT_SDK_HEADER)
    message(FATAL_ERROR "MEDIT_SDK_INCLUDE_DIR needs MEDIT_SDK_HEADER: the name of the header "
                        "there that declares the add-in classes and meditLinkAPI")
  endif()
  if(NOT EXISTS "${MEDIT_SDK_INCLUDE_DIR}/${MEDIT_SDK_HEADER}")
    message(FATAL_ERROR "No ${MEDIT_SDK_HEADER} in MEDIT_SDK_INCLUDE_DIR (${MEDIT_SDK_INCLUDE_DIR})")
  endif()
endif()

# quorvel_sdk_declarations(target scope): the include folders and definition
# through which `target` (and, with scope INTERFACE or PUBLIC, its users) sees
# the SDK declarations as "addin/MeditSdk.h".
function(quorvel_sdk_declarations target scope)
  target_include_directories(${target} ${scope} ${CMAKE_SOURCE_DIR}/native/medit-quorvel-addin)
  if(MEDIT_SDK_INCLUDE_DIR)
    target_include_directories(${target} ${scope} "${MEDIT_SDK_INCLUDE_DIR}")
    # C++ only: the resource compiler of the Windows build sees the
    # definitions too, and its preprocessor cannot take a header name.
    target_compile_definitions(${target} ${scope}
                               "$<$<COMPILE_LANGUAGE:CXX>:MEDIT_SDK_HEADER_INCLUDE=\"${MEDIT_SDK_HEADER}\">")
  endif()
endfunction()
