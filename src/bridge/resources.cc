/*
 * Locates the resource directory relative to the running executable, or to the working directory
 * when /proc/self/exe cannot be read.
 */
#include <system_error>

#include "bridge/api.h"

namespace tarnwell {

std::filesystem::path default_resource_dir() {
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  std::filesystem::path dir = ec ? std::filesystem::current_path(ec) : exe.parent_path();
  if (std::filesystem::is_directory(dir / "resources", ec)) return dir / "resources";
  // From /usr/bin this gives /usr/share/tarnwell, returned without checking that it exists.
  return (dir / ".." / "share" / "tarnwell").lexically_normal();
}

}  // namespace tarnwell
