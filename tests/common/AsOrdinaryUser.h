// Runs a check in a child process as an ordinary user: root passes over file
// permissions, so tests of what a user may not write must not run as root.
// Under root the child drops to "nobody"; as any other user it runs as that
// user. The check gets a fresh folder that the user owns and returns the
// text of its failures (empty when it passed).
#pragma once

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

struct OrdinaryUserRun {
    bool ran = false;
    std::string skipReason; // set when no ordinary user could be had
    std::string failures;   // what the check found wrong
};

// Collects failed expectations of a check that runs in a child process.
class Failures {
public:
    void expect(bool condition, const std::string& what) {
        if (!condition)
            text_ += what + "\n";
    }
    const std::string& text() const { return text_; }

private:
    std::string text_;
};

inline OrdinaryUserRun
runAsOrdinaryUser(const std::function<std::string(const std::filesystem::path&)>& check) {
    OrdinaryUserRun result;
    uid_t uid = geteuid();
    gid_t gid = getegid();
    if (uid == 0) {
        const passwd* nobody = getpwnam("nobody");
        if (!nobody || nobody->pw_uid == 0) {
            result.skipReason = "running as root and there is no user \"nobody\" to switch to";
            return result;
        }
        uid = nobody->pw_uid;
        gid = nobody->pw_gid;
    }
    std::string pattern = (std::filesystem::temp_directory_path() / "kez_user_XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
        result.skipReason = "no temporary folder";
        return result;
    }
    const std::filesystem::path dir = pattern;
    if (geteuid() == 0 && chown(dir.c_str(), uid, gid) != 0) {
        std::filesystem::remove_all(dir);
        result.skipReason = "cannot hand the test folder to the ordinary user";
        return result;
    }
    int channel[2];
    if (pipe(channel) != 0) {
        std::filesystem::remove_all(dir);
        result.skipReason = "no pipe";
        return result;
    }
    pid_t child = fork();
    if (child == 0) {
        ::close(channel[0]);
        std::string report;
        if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0))
            report = "SKIP:cannot switch to the user \"nobody\" (capabilities dropped?)";
        else if (geteuid() == 0 || setuid(0) == 0)
            report = "SKIP:the child kept root's rights";
        else {
            try {
                report = "RAN:" + check(dir);
            } catch (const std::exception& e) {
                report = std::string("RAN:exception: ") + e.what();
            } catch (...) {
                report = "RAN:unknown exception";
            }
        }
        const char* p = report.data();
        std::size_t left = report.size();
        while (left > 0) {
            ssize_t n = ::write(channel[1], p, left);
            if (n <= 0)
                break;
            p += n;
            left -= static_cast<std::size_t>(n);
        }
        std::_Exit(0);
    }
    ::close(channel[1]);
    std::string report;
    char buffer[4096];
    ssize_t n;
    while (child > 0 && (n = ::read(channel[0], buffer, sizeof buffer)) > 0)
        report.append(buffer, static_cast<std::size_t>(n));
    ::close(channel[0]);
    int status = 0;
    if (child > 0)
        waitpid(child, &status, 0);
    // The check may have left read-only folders behind.
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        if (it->is_directory(ec))
            chmod(it->path().c_str(), 0755);
    chmod(dir.c_str(), 0755);
    std::filesystem::remove_all(dir, ec);
    if (child < 0) {
        result.skipReason = "cannot fork";
    } else if (report.rfind("SKIP:", 0) == 0) {
        result.skipReason = report.substr(5);
    } else if (report.rfind("RAN:", 0) == 0) {
        result.ran = true;
        result.failures = report.substr(4);
    } else {
        result.ran = true;
        result.failures =
            "the check's process ended without a report (status " + std::to_string(status) + ")";
    }
    return result;
}
