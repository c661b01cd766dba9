// The add-in's only view of the host: the declarations of the Medit Link
// add-in SDK. By default they are our own (addin/MeditSdkDeclarations.h).
// A build configured with MEDIT_SDK_INCLUDE_DIR and MEDIT_SDK_HEADER compiles
// against that header of the host's SDK instead (the build defines
// MEDIT_SDK_HEADER_INCLUDE as "that header", found on the include path), so that a difference
// between our declarations and the host's is a compile error, not a crash in the host.
#pragma once

#if defined(MEDIT_SDK_HEADER_INCLUDE)
#include MEDIT_SDK_HEADER_INCLUDE
#else
#include "addin/MeditSdkDeclarations.h"
#endif
