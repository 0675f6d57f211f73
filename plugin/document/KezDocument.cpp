#include "KezDocument.h"

#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "KezException.h"
#include "KezRenderer.h"
#include "MutexGuard.h"
#include "kezmem.h"

namespace {

char* copyText(const char* text) {
    if (!text)
        return nullptr;
    std::size_t length = std::strlen(text);
    char* copy = new (std::nothrow) char[length + 1];
    if (copy)
        std::memcpy(copy, text, length + 1);
    return copy;
}

void replaceText(char*& field, const char* text) {
    delete[] field;
    field = copyText(text);
}

bool isSeparator(char c) {
    return c == ' ' || c == '\t' || c == ',';
}

char foldAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// True when the list holds word as one whole entry, A to Z matching a to z.
bool findWord(const char* list, const char* word) {
    if (!list || !word)
        return false;
    const std::size_t wordLength = std::strlen(word);
    for (const char* p = list; *p;) {
        while (*p && isSeparator(*p))
            ++p;
        const char* start = p;
        while (*p && !isSeparator(*p))
            ++p;
        std::size_t length = static_cast<std::size_t>(p - start);
        if (length == 0 || length != wordLength)
            continue;
        bool equal = true;
        for (std::size_t i = 0; i < length && equal; ++i)
            equal = foldAscii(start[i]) == foldAscii(word[i]);
        if (equal)
            return true;
    }
    return false;
}

// Reads the header of the open file as one type; true on success.
bool headerReadable(KezAccessor& accessor, const char* fileName, int handle, int type) {
    auto header = std::make_unique<KezHeader>();
    std::memset(header.get(), 0, sizeof(KezHeader));
    return accessor.Kez_read_header(fileName, handle, type, header.get(), "") == 0;
}

} // namespace

KezDocument::KezDocument(KezAccessor& accessor) : accessor_(accessor) {}

// The operations that change pages or renderers take the document lock first
// and stop the background queue while they hold it: no other thread can then
// schedule a new run in between, and the run itself never takes the document
// lock, so waiting for it here cannot deadlock.
KezDocument::~KezDocument() {
    MutexGuard guard(mutex_);
    backgroundQueue_.stop();
    clear();
    delete[] fileName_;
    delete[] formatShortName_;
    delete[] formatLongName_;
    delete[] formatExtensions_;
}

int KezDocument::identifyFormat(KezAccessor& accessor, const char* fileName, const char* extension) {
    if (extension) {
        int count = 0;
        if (accessor.Kez_query_n_filetypes(&count) != 0 || count <= 0)
            return -1;
        for (int type = 0; type < count; ++type) {
            KezFileType fileType{};
            if (accessor.Kez_query_filetype(type, &fileType) == 0 && findWord(fileType.extension, extension))
                return type;
        }
        return -1;
    }

    int guessed = -1;
    if (accessor.Kez_guess_filetype(fileName, &guessed) == 0) {
        int handle = accessor.Kez_io_open(fileName, KEZ_IO_READ);
        if (handle == -1)
            return -1;
        bool readable = headerReadable(accessor, fileName, handle, guessed);
        accessor.Kez_io_close(handle);
        if (readable)
            return guessed;
    }

    int count = 0;
    if (accessor.Kez_query_n_filetypes(&count) != 0)
        return -1;
    int handle = accessor.Kez_io_open(fileName, KEZ_IO_READ);
    if (handle == -1)
        return -1;
    int successes = 0;
    int lastSuccess = -1;
    for (int type = 0; type < count; ++type) {
        if (headerReadable(accessor, fileName, handle, type)) {
            ++successes;
            lastSuccess = type;
        }
    }
    accessor.Kez_io_close(handle);
    if (successes <= 1)
        return successes == 1 ? lastSuccess : -1;

    // Several types read the header: the first that reads page 0 completely wins.
    for (int type = 0; type < count; ++type) {
        try {
            KezDocumentPage trial(accessor);
            trial.load(fileName, 0, type);
            return type;
        } catch (...) {
        }
    }
    return -1;
}

void KezDocument::open(const char* fileName, const char* extension) {
    MutexGuard guard(mutex_);
    backgroundQueue_.stop();
    clear();
    replaceText(fileName_, fileName);

    formatIndex_ = identifyFormat(accessor_, fileName, extension);
    if (formatIndex_ == -1)
        throwKezException(KEZ_ERR_UNSUPPORTED, "File format is not supported");

    KezFileType fileType{};
    if (int rc = accessor_.Kez_query_filetype(formatIndex_, &fileType))
        throwKezException(rc, "Can't extract file format description");
    replaceText(formatShortName_, fileType.short_name);
    replaceText(formatLongName_, fileType.long_name);
    replaceText(formatExtensions_, fileType.extension);

    int handle = accessor_.Kez_io_open(fileName, KEZ_IO_READ);
    if (handle == -1)
        throwKezException(KEZ_ERR_READ, "Can't open file");
    int count = 1;
    // A library without the image count entry holds one image per file; its
    // accessor answers 1 without counting, which is not a failure here.
    int rc = accessor_.hasImageCountEntry() ? accessor_.kez_read_imgcount(fileName, handle, formatIndex_, &count) : 0;
    accessor_.Kez_io_close(handle);
    if (rc != 0)
        throwKezException(rc, "Can't read number of images");
    if (count < 0)
        throwKezException(KEZ_ERR_READ, "Can't read number of images");

    if (count > 0) {
        renderers_ = new (std::nothrow) KezRenderer*[count]();
        pages_ = new (std::nothrow) KezDocumentPage*[count]();
        if (!renderers_ || !pages_) {
            delete[] renderers_;
            delete[] pages_;
            renderers_ = nullptr;
            pages_ = nullptr;
            throwKezException(KEZ_ERR_NOMEM);
        }
    }
    pageCount_ = count;
    try {
        for (int i = 0; i < count; ++i)
            pages_[i] = new KezDocumentPage(accessor_);
        for (int i = 0; i < count; ++i)
            renderers_[i] = new KezRenderer();
    } catch (...) {
        clear();
        throwKezException(KEZ_ERR_NOMEM);
    }
    try {
        for (int i = 0; i < count; ++i)
            pages_[i]->load(fileName, i, formatIndex_);
    } catch (const KezException&) {
        clear();
        throw;
    } catch (...) {
        clear();
        throwKezException(KEZ_ERR_READ);
    }
}

void KezDocument::clear() {
    MutexGuard guard(mutex_);
    currentRenderer_ = nullptr;
    currentScaler_ = 0;
    currentScaleX_ = 0;
    currentScaleY_ = 0;
    for (int i = 0; i < pageCount_; ++i) {
        if (renderers_)
            delete renderers_[i];
        if (pages_)
            delete pages_[i];
    }
    delete[] renderers_;
    delete[] pages_;
    renderers_ = nullptr;
    pages_ = nullptr;
    pageCount_ = 0;
}

int KezDocument::pageCount() const {
    MutexGuard guard(mutex_);
    return pageCount_;
}

bool KezDocument::isOpen() const {
    MutexGuard guard(mutex_);
    return pageCount_ > 0;
}

bool KezDocument::isPageAvailable(int index) {
    MutexGuard guard(mutex_);
    if (index < 0 || index >= pageCount_)
        return false;
    return pages_[index]->hasSource();
}

KezDocumentPage* KezDocument::page(int index) {
    if (index < 0 || index >= pageCount_)
        throwKezException(KEZ_ERR_READ, "Requested page is not available");
    return pages_[index];
}

void KezDocument::pageInfo(int index, int* width, int* height, int* bitsPerPixel) {
    MutexGuard guard(mutex_);
    KezDocumentPage* p = page(index);
    *width = p->width();
    *height = p->height();
    *bitsPerPixel = p->bitsPerPixel();
}

void KezDocument::detachRenderer(int index) {
    renderers_[index]->setPage(nullptr);
}

KezRenderer* KezDocument::renderPage(int index, double scaleX, double scaleY, int scaler) {
    MutexGuard guard(mutex_);
    KezDocumentPage* p = page(index);
    KezRenderer* r = renderers_[index];
    if (r == currentRenderer_ && scaler == currentScaler_ && scaleX == currentScaleX_ && scaleY == currentScaleY_) {
        r->setScaler(scaler);
        r->render(scaleX, scaleY);
        return r;
    }
    // Stopped with the lock held, like every other change: a run started by
    // another thread between the stop and the lock would read the current
    // scaler and the renderers while they change.
    backgroundQueue_.stop();
    r->setScaler(scaler);
    r->setPage(p);
    r->render(scaleX, scaleY);
    KezRenderer* old = currentRenderer_;
    currentRenderer_ = r;
    currentScaler_ = scaler;
    currentScaleX_ = scaleX;
    currentScaleY_ = scaleY;

    const int n = backgroundPages_ < pageCount_ ? backgroundPages_ : pageCount_;
    if (n <= 0) {
        if (old && old != r)
            old->setPage(nullptr);
        return r;
    }
    int lo = 0, hi = 0;
    std::vector<int> ahead = backgroundWindow(index, n, pageCount_, &lo, &hi);
    for (int i = 0; i < pageCount_; ++i)
        if (i < lo || i > hi)
            detachRenderer(i);
    if (!ahead.empty())
        backgroundQueue_.schedule(this, ahead.data(), static_cast<int>(ahead.size()), scaleX, scaleY);
    return r;
}

std::vector<int> KezDocument::backgroundWindow(int index, int backgroundPages, int pageCount, int* lo, int* hi) {
    const int n = backgroundPages < pageCount ? backgroundPages : pageCount;
    std::vector<int> ahead;
    if (n <= 0) {
        *lo = *hi = index;
        return ahead;
    }
    *hi = index + n / 2;
    *lo = *hi - (n - 1);
    if (*lo < 0) {
        *lo = 0;
        *hi = n - 1;
    }
    if (*hi >= pageCount) {
        *hi = pageCount - 1;
        *lo = *hi - (n - 1) > 0 ? *hi - (n - 1) : 0;
    }
    for (int j = 1; j <= n - 1; ++j) {
        if (index + j <= *hi)
            ahead.push_back(index + j);
        if (index - j >= *lo)
            ahead.push_back(index - j);
    }
    return ahead;
}

KezRenderer* KezDocument::renderer(int index) const {
    return index >= 0 && index < pageCount_ ? renderers_[index] : nullptr;
}

void KezDocument::renderPageInBackground(int index, double scaleX, double scaleY) {
    try {
        KezDocumentPage* p = page(index);
        KezRenderer* r = renderers_[index];
        r->setPage(p);
        r->setScaler(currentScaler_);
        r->render(scaleX, scaleY);
    } catch (...) {
        // A page that fails here is rendered again when it becomes current.
    }
}

void KezDocument::releasePageRender(int index) {
    MutexGuard guard(mutex_);
    page(index);
    KezRenderer* r = renderers_[index];
    if (r == currentRenderer_) {
        currentRenderer_ = nullptr;
        r->setPage(nullptr);
    } else {
        MutexGuard queueGuard(backgroundQueue_.mutex());
        currentRenderer_ = nullptr;
        r->setPage(nullptr);
    }
}

void KezDocument::rotatePage(int index, int angle) {
    MutexGuard guard(mutex_);
    backgroundQueue_.stop();
    page(index)->rotate(angle);
    for (int i = 0; i < pageCount_; ++i)
        detachRenderer(i);
    currentRenderer_ = nullptr;
}

void KezDocument::mirrorPage(int index, MirrorMode mode) {
    MutexGuard guard(mutex_);
    backgroundQueue_.stop();
    page(index)->mirror(mode);
    for (int i = 0; i < pageCount_; ++i)
        detachRenderer(i);
    currentRenderer_ = nullptr;
}

void KezDocument::exportPage(const char* fileName, const char* options, int index) {
    MutexGuard guard(mutex_);
    KezDocumentPage* p = page(index);
    try {
        if (renderers_[index] == currentRenderer_) {
            p->write(fileName, options);
        } else {
            MutexGuard queueGuard(backgroundQueue_.mutex());
            p->write(fileName, options);
        }
    } catch (const KezException&) {
        throw;
    } catch (...) {
        throwKezException(KEZ_ERR_WRITE);
    }
}

void KezDocument::setBackgroundRenderPages(int count) {
    if (count < 0)
        throwKezException(KEZ_ERR_BADOPTION, "Number of background render pages must be > 0");
    MutexGuard guard(mutex_);
    backgroundPages_ = count;
}

int KezDocument::backgroundRenderPages() const {
    MutexGuard guard(mutex_);
    return backgroundPages_;
}

const char* KezDocument::fileName() const {
    MutexGuard guard(mutex_);
    return pageCount_ > 0 && fileName_ ? fileName_ : "";
}

const char* KezDocument::formatShortName() const {
    MutexGuard guard(mutex_);
    return pageCount_ > 0 && formatShortName_ ? formatShortName_ : "";
}

const char* KezDocument::formatLongName() const {
    MutexGuard guard(mutex_);
    return pageCount_ > 0 && formatLongName_ ? formatLongName_ : "";
}

const char* KezDocument::formatExtensions() const {
    MutexGuard guard(mutex_);
    return pageCount_ > 0 && formatExtensions_ ? formatExtensions_ : "";
}

// ---- Background render queue --------------------------------------------

KezDocument::BackgroundRenderQueue::BackgroundRenderQueue() : Thread(153600) {}

KezDocument::BackgroundRenderQueue::~BackgroundRenderQueue() {
    stop();
}

bool KezDocument::BackgroundRenderQueue::schedule(KezDocument* document, const int* pages, int count, double scaleX,
                                                  double scaleY) {
    if (!document || !pages || count <= 0)
        return false;
    auto* job = new (std::nothrow) RenderJob{document, nullptr, count, scaleX, scaleY};
    if (!job)
        return false;
    job->pages = new (std::nothrow) int[count];
    if (!job->pages) {
        delete job;
        return false;
    }
    std::memcpy(job->pages, pages, sizeof(int) * static_cast<std::size_t>(count));
    if (start(job))
        return true;
    delete[] job->pages;
    delete job;
    return false;
}

void KezDocument::BackgroundRenderQueue::stop() {
    MutexGuard threadGuard(threadLock());
    {
        MutexGuard guard(mutex_);
        cancelRequested_ = 1;
    }
    // The callers hold the document lock. A dispatched message could start a
    // paint that waits for the paint thread, which waits for the document
    // lock; the run only takes renderer and page locks and never waits for
    // this thread, so waiting for it without dispatching cannot block.
    waitForEndWithoutMessages();
}

void KezDocument::BackgroundRenderQueue::run(void* argument) {
    auto* job = static_cast<RenderJob*>(argument);
    {
        MutexGuard guard(mutex_);
        cancelRequested_ = 0;
    }
    if (job && job->pages && job->document) {
        for (int i = 0; i < job->count; ++i) {
            {
                MutexGuard guard(mutex_);
                if (cancelRequested_)
                    break;
            }
            job->document->renderPageInBackground(job->pages[i], job->scaleX, job->scaleY);
        }
    }
    if (job) {
        delete[] job->pages;
        delete job;
    }
}
