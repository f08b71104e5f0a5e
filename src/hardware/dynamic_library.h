// Loading a shared library at run time: dlopen and typed dlsym, failing with the loader's own
// text. Used by the bindings that must let the application run without their library.
#pragma once

#include <dlfcn.h>

#include <string>

namespace corvane::dynamic_library {

// The library's handle, or nullptr with `failure` set to why it could not be opened.
inline void* open(const std::string& path, std::string& failure) {
  dlerror();
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = dlerror();
    failure = why ? why : path + ": unknown dlopen failure";
  }
  return handle;
}

// Points `out` at the symbol `name`; false with `failure` set when it is missing.
template <typename Fn>
bool resolve(void* handle, const char* name, Fn& out, std::string& failure) {
  dlerror();
  void* symbol = dlsym(handle, name);
  if (const char* why = dlerror(); why != nullptr || symbol == nullptr) {
    failure = why ? why : std::string("missing symbol ") + name;
    return false;
  }
  out = reinterpret_cast<Fn>(symbol);
  return true;
}

}  // namespace corvane::dynamic_library
