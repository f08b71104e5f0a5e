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

// Opens the library and lets `resolve_all(handle, failure)` resolve its symbols: the handle, or
// nullptr (the library closed again) with `failure` set to why.
template <typename ResolveAll>
void* load(const std::string& path, std::string& failure, ResolveAll resolve_all) {
  void* handle = open(path, failure);
  if (handle == nullptr) return nullptr;
  if (!resolve_all(handle, failure)) {
    dlclose(handle);
    return nullptr;
  }
  return handle;
}

// The text shown when the named library cannot be used: why, and the setup script that installs
// it.
inline std::string failure_text(const std::string& library, const std::string& detail) {
  return "The " + library + " library could not be loaded (" + detail +
         "). Run scripts/setup to install it.";
}

}  // namespace corvane::dynamic_library
