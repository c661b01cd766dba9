#include <dlfcn.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "DynamicLibrary.h"

namespace medit_host {
namespace {

std::string loaderMessage() {
  const char* message = dlerror();
  return message ? message : "unknown loader error";
}

}  // namespace

DynamicLibrary::DynamicLibrary(const std::string& path) {
  // A name without a slash would make dlopen search the library path; the
  // host loads exactly the file it is given.
  std::string file = path.find('/') == std::string::npos ? "./" + path : path;
  handle_ = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle_) {
    // The loader's message starts with the file name, which callers name anyway.
    std::string message = loaderMessage();
    if (message.rfind(file + ": ", 0) == 0) message.erase(0, file.size() + 2);
    throw std::runtime_error(message);
  }
}

DynamicLibrary::~DynamicLibrary() { close(); }

void* DynamicLibrary::symbol(const char* name) const { return dlsym(handle_, name); }

std::string DynamicLibrary::close() {
  if (!handle_) return {};
  void* handle = handle_;
  handle_ = nullptr;
  return dlclose(handle) == 0 ? std::string() : loaderMessage();
}

std::string programDirectory() {
  std::error_code error;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) throw std::runtime_error("cannot find the program's folder: " + error.message());
  return program.parent_path().string();
}

std::string sharedLibraryFileName(const std::string& name) {
#if defined(__APPLE__)
  return "lib" + name + ".dylib";
#else
  return "lib" + name + ".so";
#endif
}

}  // namespace medit_host
