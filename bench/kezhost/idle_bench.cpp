// What an idle kezhost costs: a full-page picture and a
// web page in a real window (an Xvfb of the benchmark's own), left alone for
// a few seconds after loading. The counter cpu_percent is the processor time
// the process took over that time, in percent of one core (user and system,
// from /proc/PID/stat); a window that blocks while nothing happens takes
// close to 0. The load of the machine is printed beside it, since other
// processes do not change it much but do slow the start.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "VirtualX.h"

namespace {

// utime + stime of the process, in clock ticks.
long long cpuTicks(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto close = text.rfind(')');
    if (close == std::string::npos)
        return -1;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    long long utime = 0, stime = 0;
    for (int i = 3; fields >> field; ++i) {
        if (i == 14)
            utime = std::stoll(field);
        if (i == 15) {
            stime = std::stoll(field);
            break;
        }
    }
    return utime + stime;
}

double loadAverage() {
    double load = 0;
    std::ifstream("/proc/loadavg") >> load;
    return load;
}

void idle(benchmark::State& state, const std::string& file) {
    VirtualX x("1024x768x24");
    if (!x.ok()) {
        state.SkipWithError(x.why().c_str());
        return;
    }
    const int seconds = 5;
    for (auto _ : state) {
        pid_t pid = fork();
        if (pid == 0) {
            setenv("DISPLAY", x.display().c_str(), 1);
            std::string kezhost = std::string(KEZ_OUTPUT_DIR) + "/kezhost";
            freopen("/dev/null", "w", stdout);
            freopen("/dev/null", "w", stderr);
            execl(kezhost.c_str(), "kezhost", "--plugin-dir", KEZ_OUTPUT_DIR, file.c_str(),
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        // Loading and the first paint are not what is measured.
        std::this_thread::sleep_for(std::chrono::seconds(2));
        const long long before = cpuTicks(pid);
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        const long long after = cpuTicks(pid);
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        if (before < 0 || after < 0) {
            state.SkipWithError("kezhost ended early");
            return;
        }
        state.counters["cpu_percent"] =
            100.0 * static_cast<double>(after - before) / static_cast<double>(sysconf(_SC_CLK_TCK)) / seconds;
        state.counters["load"] = loadAverage();
    }
}

void BM_IdleFullPage(benchmark::State& state) {
    idle(state, std::string(KEZ_SAMPLES_DIR) + "/sample.tif");
}
void BM_IdleWebPage(benchmark::State& state) {
    idle(state, std::string(KEZ_SAMPLES_DIR) + "/sample.html");
}

BENCHMARK(BM_IdleFullPage)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_IdleWebPage)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

BENCHMARK_MAIN();
