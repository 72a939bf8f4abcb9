// Stands in for a new host build in the update tests: writes its arguments,
// its working folder, the descriptors above 2 it was started with and a
// marker to "standin-report.txt" beside itself.

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

// Listed before this program opens anything of its own.
std::string inherited_descriptors() {
  std::string out;
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return "unknown";
  while (const dirent* entry = ::readdir(dir)) {
    const int fd = std::atoi(entry->d_name);
    if (entry->d_name[0] == '.' || fd <= 2 || fd == ::dirfd(dir)) continue;
    out += (out.empty() ? "" : " ") + std::to_string(fd);
  }
  ::closedir(dir);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string descriptors = inherited_descriptors();
  const auto self = std::filesystem::read_symlink("/proc/self/exe");
  std::ofstream report(self.parent_path() / "standin-report.txt", std::ios::app);
  for (int i = 0; i < argc; ++i) report << "arg=" << argv[i] << '\n';
  report << "cwd=" << std::filesystem::current_path().string() << '\n';
  report << "descriptors=" << descriptors << '\n';
  report << "marker=the new build ran\n";
  return 0;
}
