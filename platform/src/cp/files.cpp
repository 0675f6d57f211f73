// Path search, wildcard name editing, path status and file name splitting.
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "copy_out.h"
#include "os2/bsedos.h"
#include "os2/runtime.h"

namespace {

// Cuts the text at each character found in separators and keeps empty parts, so "a;;b" gives "a",
// "", "b" and an empty text gives one empty part. DosEditName relies on that, since an empty part
// still stands for a component; DosSearchPath drops the empty ones itself.
std::vector<std::string> splitList(const char* list, const char* separators) {
    std::vector<std::string> parts;
    std::string current;
    for (const char* p = list;; ++p) {
        if (*p == '\0' || std::strchr(separators, *p)) {
            parts.push_back(current);
            current.clear();
            if (*p == '\0')
                break;
        } else {
            current += *p;
        }
    }
    return parts;
}

// True for anything stat can reach, directories included; a path that can't be examined counts as
// missing.
bool exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

std::string joinPath(const std::string& dir, const std::string& name) {
    if (dir.empty())
        return name;
    return dir.back() == '/' ? dir + name : dir + "/" + name;
}

// Only puts the current directory in front. A leading "./" goes, so the "./name" that
// DosSearchPath builds for the current directory comes out clean, but ".." and symbolic links stay
// as they are. If the current directory can't be read, the path comes back still relative.
std::string absolute(const std::string& path) {
    if (!path.empty() && path[0] == '/')
        return path;
    char cwd[PATH_MAX];
    if (!getcwd(cwd, sizeof cwd))
        return path;
    std::string rest = path.rfind("./", 0) == 0 ? path.substr(2) : path;
    return joinPath(cwd, rest);
}

// Applies one edit component to one source component.
std::string editComponent(const std::string& source, const std::string& edit, const std::string& restOfSource,
                          bool lastComponent) {
    // s is the next unread source character. In a component that isn't the last, source "report"
    // with edit "a?c*" runs: 'a' replaces 'r', '?' copies 'e', 'c' replaces 'p', '*' copies "ort",
    // giving "aecort".
    std::string out;
    std::size_t s = 0;
    for (std::size_t e = 0; e < edit.size(); ++e) {
        char c = edit[e];
        if (c == '*') {
            // A final '*' copies whatever is left of the source, dots included.
            if (lastComponent && e + 1 == edit.size())
                return out + restOfSource.substr(std::min(s, restOfSource.size()));
            if (s < source.size())
                out += source.substr(s);
            // The source is used up now: a later '?' adds nothing and later literals are simply
            // appended.
            s = source.size();
        } else if (c == '?') {
            if (s < source.size())
                out += source[s++];
        } else {
            // A literal is written even past the end of the source, but takes the place of a
            // source character while there is one.
            out += c;
            if (s < source.size())
                ++s;
        }
    }
    return out;
}

void fillDateTime(time_t t, FDATE* date, FTIME* time) {
    struct tm tm;
    localtime_r(&t, &tm);
    // Years count from 1980 and are held to 0..127, so 2024 is stored as 44 and anything before
    // 1980 as 0, with month and day unchanged.
    int year = tm.tm_year + 1900 - 1980;
    date->year = static_cast<USHORT>(year < 0 ? 0 : (year > 127 ? 127 : year));
    date->month = static_cast<USHORT>(tm.tm_mon + 1);
    date->day = static_cast<USHORT>(tm.tm_mday);
    time->hours = static_cast<USHORT>(tm.tm_hour);
    time->minutes = static_cast<USHORT>(tm.tm_min);
    // Seconds are kept in steps of two: 59 becomes 29.
    time->twosecs = static_cast<USHORT>(tm.tm_sec / 2);
}

// Unlike copyOut, this shortens a text that is too long and reports nothing. A null out means the
// caller doesn't want that part. The capacity must be at least 1, as one byte is set aside for the
// terminating zero.
void copyCut(char* out, std::size_t capacity, const std::string& text) {
    if (!out)
        return;
    std::size_t n = std::min(text.size(), capacity - 1);
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
}

} // namespace

extern "C" {

APIRET APIENTRY DosSearchPath(ULONG flag, PCSZ pszPathOrName, PCSZ pszFilename, PBYTE pBuf, ULONG cbBuf) {
    if (!pszPathOrName || !pszFilename || !*pszFilename || !pBuf)
        return ERROR_INVALID_PARAMETER;
    const char* list = pszPathOrName;
    // With this flag the first argument names an environment variable that holds the list; without
    // it, the argument is the list.
    if (flag & SEARCH_ENVIRONMENT) {
        list = std::getenv(pszPathOrName);
        if (!list)
            return ERROR_ENVVAR_NOT_FOUND;
    }
    std::vector<std::string> dirs;
    // Goes in first, so the current directory wins over every listed one.
    if (flag & SEARCH_CUR_DIRECTORY)
        dirs.push_back(".");
    for (auto& dir : splitList(list, ";:"))
        if (!dir.empty())
            dirs.push_back(dir);
    for (const auto& dir : dirs) {
        std::string candidate = joinPath(dir, pszFilename);
        // The first hit ends the search, even when its full name doesn't fit the buffer and the
        // result is an error.
        if (exists(candidate))
            return platform::copyOut(absolute(candidate), reinterpret_cast<char*>(pBuf), cbBuf);
    }
    return ERROR_FILE_NOT_FOUND;
}

APIRET APIENTRY DosEditName(ULONG metalevel, PCSZ pszSource, PCSZ pszEdit, PBYTE pszTarget, ULONG cbTarget) {
    if (metalevel != 1)
        return ERROR_INVALID_LEVEL;
    if (!pszSource || !pszEdit || !pszTarget)
        return ERROR_INVALID_PARAMETER;
    if (std::strchr(pszEdit, '/'))
        return ERROR_INVALID_PARAMETER; // names only, no paths
    std::vector<std::string> edit = splitList(pszEdit, ".");
    std::vector<std::string> source = splitList(pszSource, ".");
    // Extra leading source components merge into the first, so that "*.GIF"
    // edits the extension of "a.tar.gif".
    while (source.size() > edit.size() && source.size() > 1) {
        // With "*.GIF" and "a.tar.gif" the parts "a", "tar", "gif" become "a.tar", "gif", and the
        // result is "a.tar.GIF".
        source[0] += "." + source[1];
        source.erase(source.begin() + 1);
    }
    std::string target;
    for (std::size_t i = 0; i < edit.size(); ++i) {
        if (i > 0)
            target += '.';
        // A source with fewer components than the edit text supplies empty ones, so "readme"
        // edited by "*.bak" gives "readme.bak".
        std::string component = i < source.size() ? source[i] : std::string();
        std::string rest;
        for (std::size_t j = i; j < source.size(); ++j)
            rest += (j > i ? "." : "") + source[j];
        target += editComponent(component, edit[i], rest, i + 1 == edit.size());
    }
    return platform::copyOut(target, reinterpret_cast<char*>(pszTarget), cbTarget);
}

APIRET APIENTRY DosQueryPathInfo(PCSZ pszPathName, ULONG ulInfoLevel, PVOID pInfo, ULONG cbInfoBuf) {
    if (!pszPathName || !*pszPathName || !pInfo)
        return ERROR_INVALID_PARAMETER;
    // Answered from the text alone, so the file need not exist.
    if (ulInfoLevel == FIL_QUERYFULLNAME)
        return platform::copyOut(absolute(pszPathName), static_cast<char*>(pInfo), cbInfoBuf);
    if (ulInfoLevel != FIL_STANDARD)
        return ERROR_INVALID_LEVEL;
    if (cbInfoBuf < sizeof(FILESTATUS3))
        return ERROR_BUFFER_OVERFLOW;
    struct stat st;
    if (stat(pszPathName, &st) != 0) {
        if (errno == ENOTDIR)
            return ERROR_PATH_NOT_FOUND;
        // ENOENT doesn't tell whether the file or a directory on the way is missing, so the parent
        // is looked up. For "/x" the slash is at 0 and the parent is the root, which needs no
        // check.
        if (errno == ENOENT) {
            std::string path = pszPathName;
            auto slash = path.rfind('/');
            if (slash != std::string::npos && slash > 0 && !exists(path.substr(0, slash)))
                return ERROR_PATH_NOT_FOUND;
            return ERROR_FILE_NOT_FOUND;
        }
        if (errno == EACCES)
            return ERROR_ACCESS_DENIED;
        return ERROR_FILE_NOT_FOUND;
    }
    auto* status = static_cast<FILESTATUS3*>(pInfo);
    std::memset(status, 0, sizeof *status);
    // struct stat has no creation time, so the last modification stands in for it.
    fillDateTime(st.st_mtime, &status->fdateCreation, &status->ftimeCreation);
    fillDateTime(st.st_atime, &status->fdateLastAccess, &status->ftimeLastAccess);
    fillDateTime(st.st_mtime, &status->fdateLastWrite, &status->ftimeLastWrite);
    // Sizes beyond 32 bits are reported as the largest value that fits.
    status->cbFile = st.st_size > 0xFFFFFFFFLL ? 0xFFFFFFFFu : static_cast<ULONG>(st.st_size);
    status->cbFileAlloc = status->cbFile;
    status->attrFile = S_ISDIR(st.st_mode) ? FILE_DIRECTORY : FILE_NORMAL;
    // Asks whether this process may write, rather than reading the mode bits, so ownership and a
    // read-only file system count too.
    if (access(pszPathName, W_OK) != 0)
        status->attrFile |= FILE_READONLY;
    return NO_ERROR;
}

// The directory is cut off first, so a dot in a directory name can't start the extension.
// "/a/b.tar.gz" gives "/a/", "b.tar" and ".gz"; ".profile" gives an empty name and the extension
// ".profile". The drive is always empty.
void _splitpath(const char* path, char* drive, char* dir, char* fname, char* ext) {
    std::string p = path ? path : "";
    if (drive)
        drive[0] = '\0';
    auto slash = p.rfind('/');
    std::string directory = slash == std::string::npos ? std::string() : p.substr(0, slash + 1);
    std::string file = slash == std::string::npos ? p : p.substr(slash + 1);
    auto dot = file.rfind('.');
    std::string base = dot == std::string::npos ? file : file.substr(0, dot);
    std::string extension = dot == std::string::npos ? std::string() : file.substr(dot);
    copyCut(dir, _MAX_DIR, directory);
    copyCut(fname, _MAX_FNAME, base);
    copyCut(ext, _MAX_EXT, extension);
}

// Reverses _splitpath, ignoring the drive. It adds the slash after the directory and the dot
// before the extension only where they are missing, so "/a", "b", "c" and "/a/", "b", ".c" both
// give "/a/b.c".
void _makepath(char* path, const char*, const char* dir, const char* fname, const char* ext) {
    if (!path)
        return;
    std::string out = dir ? dir : "";
    if (!out.empty() && out.back() != '/')
        out += '/';
    out += fname ? fname : "";
    if (ext && *ext) {
        if (*ext != '.')
            out += '.';
        out += ext;
    }
    copyCut(path, _MAX_PATH, out);
}

} // extern "C"
