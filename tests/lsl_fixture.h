// Test helper: keeps liblsl's discovery on this machine for the test process, through the
// configuration file that liblsl reads from LSLAPICFG. Call it before the first stream or inlet is
// created: liblsl reads its configuration once.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace corvane::test_support {

inline void keep_lsl_discovery_on_this_machine() {
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() / "corvane-lsl-test-api.cfg";
  // Test processes run in parallel: each writes its own copy and renames it into place, so none
  // ever reads a half-written file.
  const std::filesystem::path own = path.string() + "." + std::to_string(getpid());
  std::ofstream(own) << "[ports]\nIPv6 = disable\n[multicast]\nResolveScope = machine\n"
                        "[lab]\nKnownPeers = {127.0.0.1}\n";
  std::filesystem::rename(own, path);
  setenv("LSLAPICFG", path.c_str(), 1);
}

}  // namespace corvane::test_support
