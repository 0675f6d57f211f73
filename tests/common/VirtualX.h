// A virtual X server of the test's own, on a display number the server picks
// itself (Xvfb -displayfd), so that tests running at once never share one and
// a display left by another program is never taken. Tests skip when Xvfb is
// not installed or does not start.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

class VirtualX {
public:
    // size as Xvfb's screen takes it: "1024x768x24".
    explicit VirtualX(const std::string& size = "1024x768x24") {
        if (access("/usr/bin/Xvfb", X_OK) != 0) {
            why_ = "Xvfb is not installed (scripts/install-deps.sh installs it)";
            return;
        }
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) {
            why_ = "no pipe for Xvfb";
            return;
        }
        pid_ = fork();
        if (pid_ == 0) {
            // The write end stays open across exec: Xvfb writes the number there.
            int fd = dup(fds[1]);
            std::string fdText = std::to_string(fd);
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            // No auto-repeat: on a busy machine a key's release can come
            // late enough for the server to repeat the press.
            execl("/usr/bin/Xvfb", "Xvfb", "-displayfd", fdText.c_str(), "-screen", "0", size.c_str(),
                  "-nolisten", "tcp", "-noreset", "-r", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        std::string number;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (pid_ > 0 && std::chrono::steady_clock::now() < until) {
            pollfd p{fds[0], POLLIN, 0};
            if (poll(&p, 1, 100) <= 0)
                continue;
            char c;
            ssize_t n = read(fds[0], &c, 1);
            if (n <= 0)
                break;
            if (c == '\n')
                break;
            number += c;
        }
        close(fds[0]);
        if (number.empty()) {
            why_ = "Xvfb did not start";
            return;
        }
        display_ = ":" + number;
    }

    ~VirtualX() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }

    VirtualX(const VirtualX&) = delete;
    VirtualX& operator=(const VirtualX&) = delete;

    bool ok() const { return !display_.empty(); }
    // Why there is no server, for the skip message.
    const std::string& why() const { return why_; }
    // ":N"
    const std::string& display() const { return display_; }
    // Makes this process's X clients (SDL2) use the server.
    void exportDisplay() const { setenv("DISPLAY", display_.c_str(), 1); }
    // Runs a shell command with DISPLAY set to the server; true when it
    // exits with 0.
    bool run(const std::string& command) const {
        std::string line = "DISPLAY=" + display_ + " " + command + " >/dev/null 2>&1";
        return std::system(line.c_str()) == 0;
    }

private:
    pid_t pid_ = -1;
    std::string display_;
    std::string why_;
};
