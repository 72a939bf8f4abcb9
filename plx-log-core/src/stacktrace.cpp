#include "plx/log_core/stacktrace.hpp"

#define UNW_LOCAL_ONLY
#include <cxxabi.h>
#include <fcntl.h>
#include <elfutils/libdwfl.h>
#include <libunwind.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include <fmt/format.h>

namespace plx::log_core {
namespace {

constexpr std::size_t max_raw_frames = 128;

constexpr std::array<std::string_view, 21> internal_prefixes = {
    // the logging facility, the log records and this library
    "plx::log::", "plx::log_schema::", "plx::log_core::",
    // the panic hook of the program
    "plx::app::panic_hook::", "plx::app::report_panic(",
    // the calls through std::function by which hooks are chained
    "std::_Function_handler<", "std::function<", "std::__invoke",
    // stack capture
    "unw_", "_ULx86_64_", "_Ux86_64_", "_ULaarch64_", "_Uaarch64_", "_Unwind_", "dwfl_",
    // the run time's failure handling
    "__cxa_", "__cxxabiv1::", "__gxx_personality", "std::terminate", "__gnu_cxx::__verbose_terminate_handler",
    "std::rethrow_exception"};

std::string demangle(const char* name) {
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> out(abi::__cxa_demangle(name, nullptr, nullptr, &status), &std::free);
  return status == 0 && out ? std::string(out.get()) : std::string(name);
}

struct DwflDeleter {
  void operator()(Dwfl* d) const noexcept { dwfl_end(d); }
};

// libdwfl's own finders and its reading of the process's maps open their files without
// O_CLOEXEC, and they stay open until dwfl_end: a child started meanwhile would hold the
// program's executable, its libraries and their debug files. These open them close-on-exec.

// A module's file by its name in the maps; others ([vdso]) as libdwfl finds them, from memory.
int find_elf(Dwfl_Module* module, void** user, const char* name, Dwarf_Addr base, char** file_name, Elf** elf) {
  if (name == nullptr || name[0] != '/') return dwfl_linux_proc_find_elf(module, user, name, base, file_name, elf);
  const int fd = ::open(name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  *file_name = ::strdup(name);
  return fd;
}

// A module's separate debug file, by its build id (where the system's debug packages put it).
int find_debuginfo(Dwfl_Module* module, void**, const char*, Dwarf_Addr, const char*, const char*, GElf_Word,
                   char** debuginfo_file_name) {
  const unsigned char* id = nullptr;
  GElf_Addr id_address = 0;
  const int length = dwfl_module_build_id(module, &id, &id_address);
  if (length < 2) return -1;
  std::string path = fmt::format("/usr/lib/debug/.build-id/{:02x}/", id[0]);
  for (int i = 1; i < length; ++i) path += fmt::format("{:02x}", id[i]);
  path += ".debug";
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) *debuginfo_file_name = ::strdup(path.c_str());
  return fd;
}

std::unique_ptr<Dwfl, DwflDeleter> open_own_process() {
  static const Dwfl_Callbacks callbacks = {
      .find_elf = find_elf,
      .find_debuginfo = find_debuginfo,
      .section_address = dwfl_offline_section_address,
      .debuginfo_path = nullptr,
  };
  std::unique_ptr<Dwfl, DwflDeleter> dwfl(dwfl_begin(&callbacks));
  if (!dwfl) return dwfl;
  std::unique_ptr<FILE, decltype(&std::fclose)> maps(std::fopen("/proc/self/maps", "re"), &std::fclose);
  if (!maps || dwfl_linux_proc_maps_report(dwfl.get(), maps.get()) != 0 ||
      dwfl_report_end(dwfl.get(), nullptr, nullptr) != 0) {
    dwfl.reset();
  }
  return dwfl;
}

struct RawFrame {
  unw_word_t ip;
  bool signal_frame;
};

log_schema::StackFrame resolve(Dwfl* dwfl, const RawFrame& raw, bool innermost) {
  log_schema::StackFrame frame;
  frame.addr = fmt::format("0x{:x}", static_cast<std::uint64_t>(raw.ip));
  if (dwfl == nullptr) return frame;
  // A return address points after its call: look the call itself up.
  const Dwarf_Addr lookup = innermost || raw.signal_frame || raw.ip == 0 ? raw.ip : raw.ip - 1;
  Dwfl_Module* module = dwfl_addrmodule(dwfl, lookup);
  if (module == nullptr) return frame;
  if (const char* name = dwfl_module_addrname(module, lookup); name != nullptr && *name != '\0')
    frame.symbol = demangle(name);
  if (Dwfl_Line* line = dwfl_module_getsrc(module, lookup); line != nullptr) {
    int lineno = 0;
    if (const char* file = dwfl_lineinfo(line, nullptr, &lineno, nullptr, nullptr, nullptr); file != nullptr) {
      frame.filename = std::string(file);
      if (lineno > 0) frame.lineno = static_cast<std::uint32_t>(lineno);
    }
  }
  return frame;
}

}  // namespace

bool is_internal_frame_symbol(std::string_view name) noexcept {
  // A template's demangled name may begin with its return type.
  const std::string_view head = name.substr(0, name.find('('));
  for (std::string_view prefix : internal_prefixes) {
    if (name.starts_with(prefix)) return true;
    const std::size_t space = head.find(' ');
    if (space != std::string_view::npos && head.substr(space + 1).starts_with(prefix)) return true;
  }
  return false;
}

std::vector<log_schema::StackFrame> capture_stacktrace() {
  std::vector<log_schema::StackFrame> frames;
  try {
    std::vector<RawFrame> raw;
    unw_context_t context;
    unw_cursor_t cursor;
    if (unw_getcontext(&context) != 0 || unw_init_local(&cursor, &context) != 0) return frames;
    do {
      unw_word_t ip = 0;
      if (unw_get_reg(&cursor, UNW_REG_IP, &ip) != 0 || ip == 0) break;
      raw.push_back({ip, unw_is_signal_frame(&cursor) > 0});
    } while (raw.size() < max_raw_frames && unw_step(&cursor) > 0);

    auto dwfl = open_own_process();
    bool leading = true;
    for (std::size_t i = 0; i < raw.size() && frames.size() < max_stack_frames; ++i) {
      log_schema::StackFrame frame = resolve(dwfl.get(), raw[i], i == 0);
      if (leading && frame.symbol && is_internal_frame_symbol(*frame.symbol)) continue;
      leading = false;
      frames.push_back(std::move(frame));
    }
  } catch (...) {
    // Out of memory: the frames taken so far.
  }
  return frames;
}

}  // namespace plx::log_core
