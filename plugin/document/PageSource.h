// The file a document's pages are read from: one library file, opened when
// the file is opened and kept until the last page that reads from it goes.
// Keeping the handle lets pages be read (and read again after their pixels
// were given up) even when the browser has removed or replaced the file
// behind the name since. The library must not see one handle from two
// threads at once, so every read goes through a Reading guard.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "imagelib/KezAccessor.h"
#include "imagelib/KezFile.h"
#include "thread/MutexSemaphore.h"

class PageSource {
public:
    // Opens the file for reading; raises code 7 "Can't open file" when the
    // library cannot open it.
    static std::shared_ptr<PageSource> open(KezAccessor& accessor, const char* fileName, int formatIndex);
    ~PageSource() = default;
    PageSource(const PageSource&) = delete;
    PageSource& operator=(const PageSource&) = delete;

    const char* fileName() const { return fileName_.c_str(); }
    int formatIndex() const { return formatIndex_; }
    // How many decoded pages nothing shows the document keeps for paging
    // back; the pages read from this file trim to it after each read.
    int retainedPages() const { return retainedPages_.load(); }
    void setRetainedPages(int count) { retainedPages_ = count; }
    // Whether the file's reader decodes at a reduced size on request (the
    // read option reduce=N), so that a page shown small is read small.
    bool reducible() const { return reducible_.load(); }
    void setReducible(bool on) { reducible_ = on; }

    // Holds the file for one sequence of library calls; the file is only to
    // be used while a Reading exists. Readings nest on one thread.
    class Reading {
    public:
        explicit Reading(PageSource& source) : source_(source) { source_.lock_.request(); }
        ~Reading() { source_.lock_.release(); }
        Reading(const Reading&) = delete;
        Reading& operator=(const Reading&) = delete;
        KezFile& file() const { return source_.file_; }

    private:
        PageSource& source_;
    };

private:
    PageSource(std::string fileName, int formatIndex, KezFile file);

    const std::string fileName_;
    const int formatIndex_;
    KezFile file_;
    MutexSemaphore lock_;
    std::atomic<int> retainedPages_{1 << 30};
    std::atomic<bool> reducible_{false};
};
