// The add-in library's one export. The host calls getInstance to obtain the
// add-in; the library does nothing before the first call.
#include "addin/QuorvelAddinApplication.h"

#if defined(_WIN32)
#define QUORVEL_ADDIN_EXPORT __declspec(dllexport)
#else
#define QUORVEL_ADDIN_EXPORT __attribute__((visibility("default")))
#endif

// Returns the one application object, built on the first call and destroyed
// when the library is unloaded; every call (re)starts the bridge if needed.
// No exception crosses into the host: when building the object throws (the
// SDK base's constructor, an allocation), the answer is null and, the static
// being left unbuilt, the next call tries again.
extern "C" QUORVEL_ADDIN_EXPORT medit::addin::IAddinApplication* getInstance() noexcept {
  try {
    static quorvel::QuorvelAddinApplication application;
    application.ensureServer();
    return &application;
  } catch (...) {
    return nullptr;
  }
}
