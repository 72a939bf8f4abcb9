// Benchmark of the host page in the product's own web view: shows the
// benchmark page (the real page frame and grid fed by a bridge of its own)
// in the window shell and prints what it reports: frame times while it
// scrolls 1,000,000 rows with an inflow of 1,000 rows per second, and the
// resident memory of the web process that runs the page.
//
//   xvfb-run -a -s "-screen 0 1280x1024x24" build/dev/ui/bench/plx_host_page_bench [rows] [seconds] [page parameters]
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include <fmt/format.h>

#include "plx/platform/shell/shell.hpp"

namespace shell = plx::platform::shell;
using nlohmann::json;

namespace {

struct Process {
    int parent = 0;
    std::string name;
    long rss_kib = 0;
};

// Every process of the machine by id, with its parent, name and resident set.
std::map<int, Process> processes() {
    std::map<int, Process> all;
    DIR* proc = opendir("/proc");
    if (!proc) return all;
    while (dirent* entry = readdir(proc)) {
        const int pid = std::atoi(entry->d_name);
        if (pid <= 0) continue;
        std::ifstream status(fmt::format("/proc/{}/status", pid));
        Process p;
        for (std::string line; std::getline(status, line);) {
            std::istringstream fields(line);
            std::string key;
            fields >> key;
            if (key == "Name:") fields >> p.name;
            if (key == "PPid:") fields >> p.parent;
            if (key == "VmRSS:") fields >> p.rss_kib;
        }
        all[pid] = p;
    }
    closedir(proc);
    return all;
}

bool descends_from(const std::map<int, Process>& all, int pid, int ancestor) {
    for (int hops = 0; pid > 1 && hops < 64; ++hops) {
        const auto it = all.find(pid);
        if (it == all.end()) return false;
        if (it->second.parent == ancestor) return true;
        pid = it->second.parent;
    }
    return false;
}

// Resident memory of this process and of the web processes it started.
json memory() {
    const auto all = processes();
    const int self = getpid();
    long web_kib = 0;
    int web_processes = 0;
    for (const auto& [pid, p] : all) {
        if (p.name.starts_with("WebKitWebProces") && descends_from(all, pid, self)) {
            web_kib += p.rss_kib;
            ++web_processes;
        }
    }
    const auto own = all.find(self);
    return {{"web_process_rss_mib", web_kib / 1024.0},
            {"web_processes", web_processes},
            {"ui_process_rss_mib", own == all.end() ? 0.0 : own->second.rss_kib / 1024.0}};
}

}  // namespace

int main(int argc, char** argv) {
    const std::string rows = argc > 1 ? argv[1] : "1000000";
    const std::string seconds = argc > 2 ? argv[2] : "30";
    // Extra page parameters, e.g. "inflow=0&scroll=0" to see the page at rest.
    const std::string extra = argc > 3 ? std::string("&") + argv[3] : "";

    shell::prepare_web_process_environment();
    shell::ShellConfig config;
    config.title = "Plenicast page benchmark";
    config.page = &shell::embedded_page();
    config.start_page = fmt::format("index.html?rows={}&seconds={}{}", rows, seconds, extra);
    auto created = shell::Shell::create(std::move(config));
    if (!created) {
        std::fprintf(stderr, "cannot create the window: %s\n", created.error().c_str());
        return 1;
    }
    auto& window_shell = **created;
    int code = 0;
    window_shell.set_command_handler([&](shell::Invocation call) {
        if (call.command == "bench_log") {
            std::printf("%s\n", call.args.value("message", "").c_str());
            std::fflush(stdout);
            call.responder.resolve(nullptr);
        } else if (call.command == "bench_memory") {
            call.responder.resolve(memory());
        } else if (call.command == "bench_done") {
            std::printf("%s\n", call.args.dump(2).c_str());
            code = call.args.contains("error") ? 1 : 0;
            call.responder.resolve(nullptr);
            window_shell.request_exit(code);
        } else {
            return false;
        }
        return true;
    });
    return window_shell.run();
}
