// Stands in for a new host build in the update tests: writes its arguments,
// its working folder and a marker to "standin-report.txt" beside itself.

#include <unistd.h>

#include <filesystem>
#include <fstream>

int main(int argc, char** argv) {
  const auto self = std::filesystem::read_symlink("/proc/self/exe");
  std::ofstream report(self.parent_path() / "standin-report.txt", std::ios::app);
  for (int i = 0; i < argc; ++i) report << "arg=" << argv[i] << '\n';
  report << "cwd=" << std::filesystem::current_path().string() << '\n';
  report << "marker=the new build ran\n";
  return 0;
}
