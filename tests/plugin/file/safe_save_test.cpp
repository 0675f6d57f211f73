// Saving the preferences where the file is read-only, in a folder that takes
// no new files, behind symbolic links, with hard links, after a save that was
// killed, and from two processes at once. The permission cases run as an
// ordinary user (root passes over permissions).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "../../common/AsOrdinaryUser.h"
#include "config/ConfigHandler.h"
#include "file/SafeFileWriter.h"

namespace fs = std::filesystem;

namespace {

// The stream is a temporary that truncates, writes and closes within this one statement, so a
// chmod or a save on the next line finds the complete text. Cases call it before taking write
// permission away, because an ordinary user could not open a 0444 file for writing afterwards.
void put(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// A file that cannot be opened yields an empty string and no error, so a missing file shows up as
// a content mismatch in the caller's comparison.
std::string get(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Directory order is unspecified, so the names are sorted to make listings comparable. Hidden
// files are listed too; only "." and ".." are left out, so a leftover staging file shows whatever
// its name is.
std::vector<std::string> entries(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string joined(const std::vector<std::string>& names) {
    std::string s;
    for (const auto& n : names)
        s += (s.empty() ? "" : " ") + n;
    return s;
}

// stat follows links, and a failure gives 0. Two missing files would therefore compare equal, so a
// caller needs a content check beside the inode check.
ino_t inodeOf(const fs::path& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// The mask drops the file type and keeps the permission bits with setuid, setgid and sticky. Links
// are followed, and a file that cannot be examined gives 0.
mode_t modeOf(const fs::path& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Loads the file named by path, sets scaler=kaiser and saves.
bool saveKaiser(const fs::path& path) {
    // The chain stops at the first step that fails, so false does not tell which one it was. The
    // dangling-link case expects true, which means load() has to accept a file that does not exist
    // yet.
    ConfigHandler handler(path.c_str());
    return handler.load() && handler.setValue("scaler", "kaiser") && handler.save();
}

// The comment line and the foo key are not touched by saveKaiser, so comparing with kNew shows
// that a save changes the scaler line alone and keeps the rest, order included.
const char kOld[] = "# my settings\nscaler=bell\nfoo=bar\n";
const char kNew[] = "# my settings\nscaler=kaiser\nfoo=bar\n";

// One row of the table run by PreferencesAsAnOrdinaryUser: setup, then saveKaiser on the returned
// path, then verify. Both functions add to the same Failures object, and verify runs even when the
// save's result was not the expected one.
struct SaveCase {
    const char* name;
    // Makes the files in dir; returns the path to save through.
    std::function<fs::path(const fs::path& dir, Failures& f)> setup;
    // The result expected from saveKaiser as a whole: load, set and save together.
    bool saves;
    // Checks what is there afterwards.
    std::function<void(const fs::path& dir, Failures& f)> verify;
};

const SaveCase kCases[] = {
    {"read-only file is refused, not replaced",
     [](const fs::path& dir, Failures&) {
         put(dir / "npkez.cfg", kOld);
         // The folder stays writable, so a rename over the file would succeed in spite of its 0444
         // mode. The refusal has to come from looking at the file's own permissions.
         chmod((dir / "npkez.cfg").c_str(), 0444);
         return dir / "npkez.cfg";
     },
     false,
     [](const fs::path& dir, Failures& f) {
         f.expect(get(dir / "npkez.cfg") == kOld, "the read-only file changed");
         f.expect(modeOf(dir / "npkez.cfg") == 0444, "its mode changed");
         // A refused save must also leave no staging file behind, hence the listing of the whole
         // folder.
         f.expect(joined(entries(dir)) == "npkez.cfg", "files left: " + joined(entries(dir)));
     }},
    {"read-only file in a read-only folder is refused",
     [](const fs::path& dir, Failures&) {
         fs::create_directory(dir / "ro");
         put(dir / "ro" / "npkez.cfg", kOld);
         chmod((dir / "ro" / "npkez.cfg").c_str(), 0444);
         // The folder loses its write bit last, since making the file needs it. 0555 keeps read
         // and search permission, so the file can still be reached.
         chmod((dir / "ro").c_str(), 0555);
         return dir / "ro" / "npkez.cfg";
     },
     false,
     [](const fs::path& dir, Failures& f) {
         f.expect(get(dir / "ro" / "npkez.cfg") == kOld, "the file changed");
     }},
    {"writable file in a read-only folder is rewritten in place",
     [](const fs::path& dir, Failures&) {
         fs::create_directory(dir / "ro");
         put(dir / "ro" / "npkez.cfg", kOld);
         chmod((dir / "ro" / "npkez.cfg").c_str(), 0640);
         // No staging file can be made beside the preferences now, so the new text can only arrive
         // by writing into the existing file, which also has to keep its 0640 mode.
         chmod((dir / "ro").c_str(), 0555);
         return dir / "ro" / "npkez.cfg";
     },
     true,
     [](const fs::path& dir, Failures& f) {
         f.expect(get(dir / "ro" / "npkez.cfg") == kNew, "content: " + get(dir / "ro" / "npkez.cfg"));
         f.expect(modeOf(dir / "ro" / "npkez.cfg") == 0640, "its mode changed");
         f.expect(joined(entries(dir / "ro")) == "npkez.cfg", "files left: " + joined(entries(dir / "ro")));
     }},
    {"no file in a read-only folder cannot be created",
     [](const fs::path& dir, Failures&) {
         fs::create_directory(dir / "ro");
         // Neither a staging file nor the preferences can be created here, and with read
         // permission left verify can still list the folder.
         chmod((dir / "ro").c_str(), 0555);
         return dir / "ro" / "npkez.cfg";
     },
     false,
     [](const fs::path& dir, Failures& f) { f.expect(entries(dir / "ro").empty(), "a file was made"); }},
    {"a link is written through to its target",
     [](const fs::path& dir, Failures&) {
         fs::create_directory(dir / "real");
         fs::create_directory(dir / "module");
         put(dir / "real" / "prefs.cfg", kOld);
         chmod((dir / "real" / "prefs.cfg").c_str(), 0600);
         // A relative target counts from the folder that holds the link: module/../real/prefs.cfg.
         // Resolving it from the working directory would miss the file.
         fs::create_symlink("../real/prefs.cfg", dir / "module" / "npkez.cfg");
         return dir / "module" / "npkez.cfg";
     },
     true,
     [](const fs::path& dir, Failures& f) {
         f.expect(fs::is_symlink(dir / "module" / "npkez.cfg"), "the link was replaced");
         f.expect(get(dir / "real" / "prefs.cfg") == kNew, "the target: " + get(dir / "real" / "prefs.cfg"));
         f.expect(modeOf(dir / "real" / "prefs.cfg") == 0600, "the target's mode changed");
         // Both folders are listed because a staging file could be left beside the target or
         // beside the link.
         f.expect(joined(entries(dir / "real")) == "prefs.cfg",
                  "beside the target: " + joined(entries(dir / "real")));
         f.expect(joined(entries(dir / "module")) == "npkez.cfg",
                  "beside the link: " + joined(entries(dir / "module")));
     }},
    {"a chain of links ending in a read-only folder is rewritten in place",
     [](const fs::path& dir, Failures&) {
         fs::create_directory(dir / "ro");
         put(dir / "ro" / "prefs.cfg", kOld);
         // The chain mixes both kinds of link: npkez.cfg points to middle.cfg by a relative name,
         // and that points to ro/prefs.cfg by its full path. The staging file would belong in ro,
         // which takes none.
         fs::create_symlink(dir / "ro" / "prefs.cfg", dir / "middle.cfg");
         fs::create_symlink("middle.cfg", dir / "npkez.cfg");
         chmod((dir / "ro").c_str(), 0555);
         return dir / "npkez.cfg";
     },
     true,
     [](const fs::path& dir, Failures& f) {
         f.expect(fs::is_symlink(dir / "npkez.cfg") && fs::is_symlink(dir / "middle.cfg"),
                  "a link was replaced");
         f.expect(get(dir / "ro" / "prefs.cfg") == kNew, "the target: " + get(dir / "ro" / "prefs.cfg"));
     }},
    {"a dangling link gets its target made",
     [](const fs::path& dir, Failures&) {
         fs::create_directory(dir / "real");
         // Making a link does not require its target. The folder real exists, so the file is the
         // one thing missing when the save starts.
         fs::create_symlink("real/made.cfg", dir / "npkez.cfg");
         return dir / "npkez.cfg";
     },
     true,
     [](const fs::path& dir, Failures& f) {
         f.expect(fs::is_symlink(dir / "npkez.cfg"), "the link was replaced");
         // Nothing could be loaded, so the new file holds just the key that saveKaiser set,
         // without the comment line or foo of kOld.
         f.expect(get(dir / "real" / "made.cfg") == "scaler=kaiser\n",
                  "the target: " + get(dir / "real" / "made.cfg"));
     }},
    {"a read-only link target is refused",
     [](const fs::path& dir, Failures&) {
         put(dir / "prefs.cfg", kOld);
         // The folder is writable and the link itself can be replaced, so the target's mode is the
         // one thing that speaks against this save.
         chmod((dir / "prefs.cfg").c_str(), 0444);
         fs::create_symlink("prefs.cfg", dir / "npkez.cfg");
         return dir / "npkez.cfg";
     },
     false,
     [](const fs::path& dir, Failures& f) {
         f.expect(fs::is_symlink(dir / "npkez.cfg"), "the link was replaced");
         f.expect(get(dir / "prefs.cfg") == kOld, "the target changed");
     }},
    {"a file of two names keeps both",
     [](const fs::path& dir, Failures&) {
         put(dir / "npkez.cfg", kOld);
         // Both names share one inode. Renaming a new file over npkez.cfg would leave other.cfg on
         // the old inode with the old text, so the save has to write into the existing file.
         fs::create_hard_link(dir / "npkez.cfg", dir / "other.cfg");
         return dir / "npkez.cfg";
     },
     true,
     [](const fs::path& dir, Failures& f) {
         f.expect(get(dir / "other.cfg") == kNew, "the other name kept the old text");
         f.expect(inodeOf(dir / "other.cfg") == inodeOf(dir / "npkez.cfg"), "the names were split");
     }},
    {"a killed save's leftover is taken over",
     [](const fs::path& dir, Failures& f) {
         put(dir / "npkez.cfg", kOld);
         const fs::path stale = SafeFileWriter::stagingNameFor((dir / "npkez.cfg").string());
         // Staging in the same folder keeps both files on one file system, which a rename from one
         // name to the other requires.
         f.expect(stale.parent_path() == dir, "the staging file lies elsewhere: " + stale.string());
         // The half-written line makes misuse visible: appending to the leftover, or writing over
         // it without truncating first, could not be relied on to give kNew.
         put(stale, "scaler=half a sa");
         chmod(stale.c_str(), 0600);
         return dir / "npkez.cfg";
     },
     true,
     [](const fs::path& dir, Failures& f) {
         f.expect(get(dir / "npkez.cfg") == kNew, "content: " + get(dir / "npkez.cfg"));
         f.expect(joined(entries(dir)) == "npkez.cfg", "files left: " + joined(entries(dir)));
     }},
    {"a link in the staging file's place is not followed",
     [](const fs::path& dir, Failures&) {
         put(dir / "npkez.cfg", kOld);
         put(dir / "victim", "not to be touched");
         // Opening the staging name without guarding against links would write the preferences
         // into victim. Afterwards the planted link must be gone and victim unchanged.
         fs::create_symlink("victim", SafeFileWriter::stagingNameFor((dir / "npkez.cfg").string()));
         return dir / "npkez.cfg";
     },
     true,
     [](const fs::path& dir, Failures& f) {
         f.expect(get(dir / "npkez.cfg") == kNew, "content: " + get(dir / "npkez.cfg"));
         f.expect(get(dir / "victim") == "not to be touched", "the link was followed");
         f.expect(joined(entries(dir)) == "npkez.cfg victim", "files left: " + joined(entries(dir)));
     }},
};

} // namespace

TEST(SafeSave, PreferencesAsAnOrdinaryUser) {
    for (const SaveCase& c : kCases) {
        SCOPED_TRACE(c.name);
        // The callback reports its findings as text, which is compared with "" outside it; an
        // empty text means that the whole case passed.
        OrdinaryUserRun run = runAsOrdinaryUser([&](const fs::path& dir) {
            Failures f;
            fs::path target = c.setup(dir, f);
            bool saved = saveKaiser(target);
            f.expect(saved == c.saves, saved ? "the save succeeded" : "the save failed");
            c.verify(dir, f);
            return f.text();
        });
        // The skip returns from the test function, so one case that cannot run as an ordinary user
        // ends the loop for the remaining ones as well.
        if (!run.ran)
            GTEST_SKIP() << run.skipReason;
        EXPECT_EQ(run.failures, "");
    }
}

TEST(SafeSave, DirectoryOrDeviceInTheFilesPlaceIsRefused) {
    OrdinaryUserRun run = runAsOrdinaryUser([](const fs::path& dir) {
        Failures f;
        fs::create_directory(dir / "npkez.cfg");
        SafeFileWriter folder((dir / "npkez.cfg").string());
        f.expect(folder.begin() == SafeFileWriter::Status::NotWritable, "a folder was taken as the file");
        // Ordinary users may write to /dev/null, so a permission check alone would let it through;
        // the refusal has to rest on the kind of file.
        SafeFileWriter device("/dev/null");
        f.expect(device.begin() == SafeFileWriter::Status::NotWritable, "a device was taken as a file");
        return f.text();
    });
    if (!run.ran)
        GTEST_SKIP() << run.skipReason;
    EXPECT_EQ(run.failures, "");
}

TEST(SafeSave, TwoProcessesSavingAtOnceLeaveOneWholeText) {
    // Each process saves its own long text many times; the lock on the one
    // staging name must keep them from writing into each other's file.
    std::string pattern = (fs::temp_directory_path() / "kez_two_XXXXXX").string();
    // mkdtemp replaces the six X characters in the buffer itself, so dir may be taken from pattern
    // only after this call.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const fs::path dir = pattern, path = dir / "npkez.cfg";
    // Each text is 20003 bytes long (2 + 20000 + 1) and repeats a single letter, so a piece of the
    // other process's text anywhere in it breaks the equality.
    auto text = [](char c) { return std::string("# ") + std::string(20000, c) + "\n"; };
    // The starting text uses a third letter, so the last check also fails if neither process
    // managed to save.
    put(path, text('x'));
    pid_t children[2];
    for (int k = 0; k < 2; ++k) {
        children[k] = fork();
        ASSERT_GE(children[k], 0);
        if (children[k] == 0) {
            bool ok = true;
            // Each round needs Ok from begin(), so meeting the other process's lock must not count
            // as a failure. The first round that fails ends the loop.
            for (int i = 0; i < 200 && ok; ++i) {
                SafeFileWriter writer(path.string());
                std::string t = text(k ? 'b' : 'a');
                ok = writer.begin() == SafeFileWriter::Status::Ok && writer.write(t.data(), t.size()) &&
                     writer.commit() == SafeFileWriter::Status::Ok;
            }
            // _Exit leaves without running exit handlers or flushing stream buffers copied from
            // the parent, and keeps the child from going on into the rest of the test program. The
            // exit code is its whole report.
            std::_Exit(ok ? 0 : 1);
        }
    }
    for (pid_t child : children) {
        int status = 0;
        waitpid(child, &status, 0);
        // WIFEXITED comes first because the exit code means nothing for a child that was ended by
        // a signal.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const std::string last = get(path);
    // Either process may commit last, so both texts are right. The message gives the size alone,
    // as 20003 characters would bury the output.
    EXPECT_TRUE(last == text('a') || last == text('b')) << "a mixed text of " << last.size() << " bytes";
    EXPECT_EQ(joined(entries(dir)), "npkez.cfg");
    fs::remove_all(dir);
}
