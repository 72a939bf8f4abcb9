// A program with one fault for the sanitizer it is built with. It prints the
// sanitizer options it was given, so that a test sees what reached it.

#include <cstdio>
#include <cstdlib>
#include <thread>

int main() {
  for (const char* name : {"ASAN_OPTIONS", "TSAN_OPTIONS"})
    if (const char* value = std::getenv(name)) std::printf("%s=%s\n", name, value);
  std::fflush(stdout);
#if defined(__SANITIZE_THREAD__)
  static int counter = 0;  // written by two threads without a lock
  std::thread other([] { ++counter; });
  ++counter;
  other.join();
  return 0;
#else
  int* volatile freed = new int(1);
  delete freed;
  return *freed;  // read after free
#endif
}
