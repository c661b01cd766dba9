// The platform's dynamic loader, as the host program uses it for the add-in
// library, and where the program itself lives. One implementation per
// platform (DynamicLibrary_posix.cpp).
#pragma once

#include <string>

namespace medit_host {

class DynamicLibrary {
 public:
  // Loads the library at `path` with all its symbols resolved now. Throws
  // std::runtime_error with the loader's message when it cannot be loaded.
  explicit DynamicLibrary(const std::string& path);
  DynamicLibrary(const DynamicLibrary&) = delete;
  DynamicLibrary& operator=(const DynamicLibrary&) = delete;
  // Closes the library if close() was not called.
  ~DynamicLibrary();

  // The address of the exported symbol `name`, or nullptr.
  void* symbol(const char* name) const;

  // Closes the library, which unloads it unless something else holds it and
  // so runs the destructors of its static objects. Returns the loader's
  // message on failure, empty on success.
  std::string close();

 private:
  void* handle_ = nullptr;
};

// The folder that holds the running program.
std::string programDirectory();

// The platform's file name of the shared library called `name`, such as
// libmedit-quorvel-addin.so for medit-quorvel-addin.
std::string sharedLibraryFileName(const std::string& name);

}  // namespace medit_host
