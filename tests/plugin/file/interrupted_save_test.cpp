// Saves that rewrite a file in place (a file of two names, a file whose group
// the user may not give a new file, a file in a folder that takes no new
// files) are killed at many moments, as an ordinary user, for the preferences
// and for the page export. After every kill the file holds its old content or
// the new one whole, or the old content is in a backup that the next read or
// save puts back.
#include <gtest/gtest.h>

#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "../../common/AsOrdinaryUser.h"
#include "config/ConfigHandler.h"
#include "document/KezDocument.h"
#include "document/KezDocumentPage.h"
#include "file/SafeFileWriter.h"
#include "imagelib/KezAccessor.h"
#include "imagelib/KezException.h"

namespace fs = std::filesystem;

namespace {

void put(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string get(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Preferences text of about 3 MB: a long comment block and the keys.
std::string bigPreferences(const char* scaler) {
    std::string text;
    for (int i = 0; i < 60000; ++i)
        text += "# line " + std::to_string(i) + " of a long comment block\n";
    return text + "scaler=" + scaler + "\nprogressive_render_pages=3\n";
}

// A 1200 x 900 24-bit PPM of varied bytes: its BMP export is about 3.2 MB.
std::string picture() {
    std::string body(static_cast<std::size_t>(1200) * 900 * 3, '\0');
    for (std::size_t i = 0; i < body.size(); ++i)
        body[i] = static_cast<char>((i * 2654435761u) >> 13);
    return "P6\n1200 900\n255\n" + body;
}

KezAccessor& library() {
    static KezAccessor* accessor = [] {
        auto* a = new KezAccessor;
        return a->load(KEZ_OUTPUT_DIR "/kez.so") ? a : nullptr;
    }();
    return *accessor;
}

// One kind of save: what it writes over the target.
struct Save {
    const char* name;
    std::function<bool(const fs::path& target)> run;
};

bool savePreferences(const fs::path& target) {
    ConfigHandler handler(target.c_str());
    return handler.load() && handler.setValue("scaler", "kaiser") && handler.save();
}

// Reads the picture and exports it as BMP (the target's extension).
bool exportPicture(const fs::path& source, const fs::path& target) {
    try {
        KezDocumentPage page(library());
        page.load(source.c_str(), 0, KezDocument::identifyFormat(library(), source.c_str(), nullptr));
        page.write(target.c_str(), "");
        return true;
    } catch (const KezException& e) {
        std::fprintf(stderr, "export: %d %s\n", e.code(), e.message());
        return false;
    } catch (...) {
        return false;
    }
}

// Runs the save in a child and kills it after `delay`; true when the save
// ended by itself before that.
bool saveKilledAfter(const std::function<bool()>& save, std::chrono::microseconds delay) {
    pid_t child = fork();
    if (child == 0)
        std::_Exit(save() ? 0 : 1);
    if (child < 0)
        return false;
    std::this_thread::sleep_for(delay);
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status);
}

std::chrono::microseconds timeOf(const std::function<bool()>& save) {
    auto start = std::chrono::steady_clock::now();
    pid_t child = fork();
    if (child == 0)
        std::_Exit(save() ? 0 : 1);
    int status = 0;
    waitpid(child, &status, 0);
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
}

bool anyBackupIn(const fs::path& dir) {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.find(".before-save") != std::string::npos ||
            it->path().parent_path().filename() == "backups")
            if (name.find(".part") == std::string::npos)
                return true;
    }
    return false;
}

// Kills the save at moments spread over its whole length and checks what is
// left each time; the target holds `oldContent` before every round.
// `restore` is how the next process looks at the file (a read or a save).
void killAtManyMoments(Failures& f, const fs::path& target, const std::string& oldContent,
                       const std::function<bool()>& save, const fs::path& backupsUnder) {
    // The new content, from one save that runs to its end.
    if (!save()) {
        f.expect(false, "the save does not succeed at all");
        return;
    }
    const std::string newContent = get(target);
    f.expect(newContent != oldContent, "the save changed nothing");
    put(target, oldContent);
    const auto length = timeOf(save);
    put(target, oldContent);
    constexpr int kRounds = 24;
    int halfWritten = 0;
    for (int round = 0; round < kRounds; ++round) {
        const auto delay = length * round / (kRounds - 4);
        saveKilledAfter(save, delay);
        const std::string now = get(target);
        const bool whole = now == oldContent || now == newContent;
        if (!whole)
            ++halfWritten;
        f.expect(whole || anyBackupIn(backupsUnder), "round " + std::to_string(round) + ": a damaged file (" +
                                                         std::to_string(now.size()) +
                                                         " bytes) and no backup");
        // Every other round the next process reads the file, else saves it.
        if (round % 2 == 0) {
            f.expect(SafeFileWriter::restoreInterrupted(target.string()), "the restore failed");
            const std::string restored = get(target);
            f.expect(restored == oldContent || restored == newContent,
                     "round " + std::to_string(round) + ": after the restore " +
                         std::to_string(restored.size()) + " bytes, neither old nor new");
        } else {
            f.expect(save(), "the next save failed");
            f.expect(get(target) == newContent,
                     "round " + std::to_string(round) + ": the next save is not whole");
        }
        f.expect(!anyBackupIn(backupsUnder), "round " + std::to_string(round) + ": a backup stays behind");
        put(target, oldContent);
    }
    // Not asserted: how many kills landed inside the copy depends on timing.
    std::fprintf(stderr, "  %d of %d kills left the file half rewritten\n", halfWritten, kRounds);
}

// Where the target lies and why it is rewritten in place.
enum class Place { HardLinked, ReadOnlyFolder, ForeignGroup };

struct Case {
    const char* name;
    Place place;
    bool preferences; // else the page export
};

const Case kCases[] = {
    {"preferences with two names", Place::HardLinked, true},
    {"preferences in a read-only folder", Place::ReadOnlyFolder, true},
    {"preferences of a group the user is not in", Place::ForeignGroup, true},
    {"export over a picture with two names", Place::HardLinked, false},
    {"export in a read-only folder", Place::ReadOnlyFolder, false},
    {"export over a picture of a group the user is not in", Place::ForeignGroup, false},
};

// A group other than the ordinary user's own ones, for the foreign-group
// case (root's group 0 when nobody is not in it).
bool foreignGroupReady(const fs::path& folder, const fs::path& target, std::string& why) {
    const passwd* nobody = getpwnam("nobody");
    if (geteuid() != 0 || !nobody) {
        why = "needs root to give a file a group its user is not in";
        return false;
    }
    if (chown(folder.c_str(), nobody->pw_uid, nobody->pw_gid) != 0 ||
        chown(target.c_str(), nobody->pw_uid, 0) != 0 || chmod(target.c_str(), 0664) != 0) {
        why = "cannot hand the files over";
        return false;
    }
    return true;
}

} // namespace

TEST(InterruptedSave, KilledInPlaceRewritesLeaveOldOrNewOrABackup) {
    ASSERT_NE(&library(), nullptr);
    const fs::path base = fs::temp_directory_path() / ("kez_interrupted_" + std::to_string(getpid()));
    fs::create_directories(base);
    const fs::path source = base / "picture.ppm";
    put(source, picture());
    chmod(base.c_str(), 0755);
    chmod(source.c_str(), 0644);
    const std::string oldPicture(3u << 20, 'o');

    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::string oldContent = c.preferences ? bigPreferences("bell") : oldPicture;
        const char* fileName = c.preferences ? "npkez.cfg" : "page.bmp";
        // The foreign-group file is made by root before the save runs as the
        // ordinary user; the other places by the user in its own folder.
        fs::path prepared;
        if (c.place == Place::ForeignGroup) {
            prepared = base / "shared";
            fs::create_directories(prepared);
            put(prepared / fileName, oldContent);
            std::string why;
            if (!foreignGroupReady(prepared, prepared / fileName, why)) {
                std::fprintf(stderr, "  skipped: %s\n", why.c_str());
                continue;
            }
        }
        OrdinaryUserRun run = runAsOrdinaryUser([&](const fs::path& dir) {
            Failures f;
            fs::path target;
            fs::path backups = dir;
            switch (c.place) {
            case Place::HardLinked:
                target = dir / fileName;
                put(target, oldContent);
                fs::create_hard_link(target, dir / "other name");
                break;
            case Place::ReadOnlyFolder:
                fs::create_directories(dir / "ro");
                fs::create_directories(dir / "state");
                setenv("XDG_STATE_HOME", (dir / "state").c_str(), 1);
                target = dir / "ro" / fileName;
                put(target, oldContent);
                chmod((dir / "ro").c_str(), 0555);
                break;
            case Place::ForeignGroup:
                target = prepared / fileName;
                backups = prepared;
                break;
            }
            auto save = [&] {
                return c.preferences ? savePreferences(target) : exportPicture(source, target);
            };
            killAtManyMoments(f, target, oldContent, save, backups);
            if (c.place == Place::HardLinked)
                f.expect(fs::equivalent(target, dir / "other name"), "the two names were split");
            return f.text();
        });
        if (!run.ran)
            GTEST_SKIP() << run.skipReason;
        EXPECT_EQ(run.failures, "");
    }
    std::error_code ec;
    fs::remove_all(base, ec);
}
