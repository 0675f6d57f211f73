#include "document/KezDocument.h"

#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include "document/KezRenderer.h"
#include "imagelib/KezException.h"
#include "imagelib/KezFile.h"
#include "render/kezmem.h"
#include "thread/MutexGuard.h"

namespace {

// Copies a text the library or the caller owns; none becomes the empty text.
// When memory runs out the field is left empty, as for no text.
void replaceText(std::string& field, const char* text) {
    try {
        field = text ? text : "";
    } catch (const std::bad_alloc&) {
        field.clear();
    }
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

// A zeroed header record, or null when memory runs out: identification then
// gives up (-1) instead of raising.
std::unique_ptr<KezHeader> newHeader() {
    return std::unique_ptr<KezHeader>(new (std::nothrow) KezHeader());
}

// Reads the header of the open file as one type into the record; true on success.
bool headerReadable(KezFile& file, const char* fileName, int type, KezHeader* header) {
    std::memset(header, 0, sizeof(KezHeader));
    return file.headerReadable(fileName, type, header);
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
        std::unique_ptr<KezHeader> header = newHeader();
        if (!header)
            return -1;
        KezFile file = KezFile::openForReading(accessor, fileName);
        if (!file.isOpen())
            return -1;
        if (headerReadable(file, fileName, guessed, header.get()))
            return guessed;
    }

    int count = 0;
    if (accessor.Kez_query_n_filetypes(&count) != 0)
        return -1;
    int successes = 0;
    int lastSuccess = -1;
    {
        KezFile file = KezFile::openForReading(accessor, fileName);
        if (!file.isOpen())
            return -1;
        std::unique_ptr<KezHeader> header = newHeader();
        if (!header)
            return -1;
        for (int type = 0; type < count; ++type) {
            if (headerReadable(file, fileName, type, header.get())) {
                ++successes;
                lastSuccess = type;
            }
        }
    }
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
        throwLibraryFailure(rc, "Can't extract file format description");
    replaceText(formatShortName_, fileType.short_name);
    replaceText(formatLongName_, fileType.long_name);
    replaceText(formatExtensions_, fileType.extension);

    // The file stays open for the pages' reads while the document is open.
    std::shared_ptr<PageSource> source = PageSource::open(accessor_, fileName, formatIndex_);
    int count = 0;
    {
        PageSource::Reading reading(*source);
        count = reading.file().pageCount(fileName, formatIndex_);
        if (count > 0)
            readTiming(fileName, reading.file(), count);
    }

    try {
        std::vector<PageSlot> slots(static_cast<std::size_t>(count));
        std::lock_guard<std::mutex> lock(slotsLock_);
        slots_ = std::move(slots);
    } catch (...) {
        clear();
        throwKezException(KEZ_ERR_NOMEM);
    }
    source_ = std::move(source);
    pageCount_ = count;
    source_->setRetainedPages(isAnimation() ? 0 : kRetainedPages);
    // libjpeg decodes at 1/2, 1/4 and 1/8 of the size for less than the
    // whole: a photo shown fitted is read at the smallest of them that still
    // covers the window.
    source_->setReducible(formatShortName_ == "JPG");
    if (count == 0)
        return;
    // Page 0 is read whole now: a file whose first page fails does not open.
    // The others are read when they are needed. A file read reduced for the
    // view has its first header read now and its pixels at the first
    // render, at the size the view needs.
    try {
        if (source_->reducible())
            page(0)->readHeaderNow();
        else
            page(0)->readPixels();
    } catch (const KezException&) {
        clear();
        throw;
    } catch (...) {
        clear();
        throwKezException(KEZ_ERR_READ);
    }
}

void KezDocument::readTiming(const char* fileName, KezFile& file, int count) {
    // Timing is optional: a library without the entries, or one that cannot
    // tell a page's time, gives a file that is shown page by page.
    loops_ = -1;
    if (!accessor_.hasDelayEntry())
        return;
    try {
        delays_.assign(static_cast<size_t>(count), 0);
    } catch (const std::bad_alloc&) {
        // The page arrays of that count fail next and say so.
        delays_.clear();
        return;
    }
    for (int i = 0; i < count; ++i) {
        const std::optional<int> milliseconds = file.delay(fileName, formatIndex_, i);
        if (!milliseconds) {
            delays_.clear();
            return;
        }
        delays_[static_cast<size_t>(i)] = *milliseconds > 0 ? *milliseconds : 0;
    }
    if (const std::optional<int> loops = file.loops(fileName, formatIndex_); loops && *loops >= -1)
        loops_ = *loops;
}

int KezDocument::pageDelay(int index) const {
    MutexGuard guard(mutex_);
    if (index < 0 || index >= pageCount_ || static_cast<size_t>(index) >= delays_.size())
        return 0;
    return delays_[static_cast<size_t>(index)];
}

int KezDocument::loopCount() const {
    MutexGuard guard(mutex_);
    return loops_;
}

bool KezDocument::isAnimation() const {
    MutexGuard guard(mutex_);
    if (pageCount_ < 2)
        return false;
    for (int d : delays_)
        if (d > 0)
            return true;
    return false;
}

void KezDocument::setPlaying(bool on) {
    MutexGuard guard(mutex_);
    const bool starts = on && !playing_;
    playing_ = on;
    if (!starts || !currentRenderer_)
        return;
    // The shown page is rendered already, so no render of it schedules the
    // next frame: that happens here.
    const int index = currentIndex_;
    std::vector<int> ahead;
    if (index >= 0 && index < pageCount_ && nextFrameAhead(index, ahead) >= 0) {
        backgroundQueue_.stop();
        backgroundQueue_.schedule(this, ahead.data(), static_cast<int>(ahead.size()), currentScaleX_,
                                  currentScaleY_);
    }
}

bool KezDocument::isRendered(int index, double scaleX, double scaleY, int scaler) {
    // A paint or a background render busy with the page answers "not yet".
    if (!mutex_.tryRequest())
        return false;
    bool ready = false;
    KezRenderer* r = existingRenderer(index);
    if (r && r->mutex().tryRequest()) {
        ready = r->page() && r->page() == existingPage(index) && r->scaler() == scaler &&
                r->isPrepared(scaleX, scaleY);
        r->mutex().release();
    }
    mutex_.release();
    return ready;
}

void KezDocument::clear() {
    MutexGuard guard(mutex_);
    delays_.clear();
    loops_ = -1;
    currentRenderer_ = nullptr;
    currentIndex_ = -1;
    currentScaler_ = 0;
    currentScaleX_ = 0;
    currentScaleY_ = 0;
    std::vector<PageSlot> slots;
    {
        std::lock_guard<std::mutex> lock(slotsLock_);
        slots.swap(slots_);
        liveRenderers_ = 0;
    }
    slots.clear();
    source_.reset();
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
    // Every page of an open file has its source; it is read when needed.
    return index >= 0 && index < pageCount_ && source_ != nullptr;
}

bool KezDocument::isPageRead(int index) {
    MutexGuard guard(mutex_);
    KezDocumentPage* p = existingPage(index);
    return p && p->hasPixels();
}

int KezDocument::pageFailure(int index, std::string* message) {
    MutexGuard guard(mutex_);
    KezDocumentPage* p = existingPage(index);
    if (!p)
        return 0;
    try {
        if (message)
            *message = p->failureMessage();
    } catch (const std::bad_alloc&) {
    }
    return p->failureCode();
}

KezDocumentPage* KezDocument::existingPage(int index) const {
    if (index < 0 || index >= pageCount_)
        return nullptr;
    std::lock_guard<std::mutex> lock(slotsLock_);
    return slots_[static_cast<std::size_t>(index)].page.get();
}

KezRenderer* KezDocument::existingRenderer(int index) const {
    if (index < 0 || index >= pageCount_)
        return nullptr;
    std::lock_guard<std::mutex> lock(slotsLock_);
    return slots_[static_cast<std::size_t>(index)].renderer.get();
}

KezDocumentPage* KezDocument::page(int index) {
    if (index < 0 || index >= pageCount_)
        throwKezException(KEZ_ERR_READ, "Requested page is not available");
    std::lock_guard<std::mutex> lock(slotsLock_);
    PageSlot& slot = slots_[static_cast<std::size_t>(index)];
    if (!slot.page) {
        try {
            auto made = std::make_unique<KezDocumentPage>(accessor_);
            made->setSource(source_, index, this);
            slot.page = std::move(made);
        } catch (const KezException&) {
            throw;
        } catch (...) {
            throwKezException(KEZ_ERR_NOMEM);
        }
    }
    return slot.page.get();
}

void KezDocument::pageInfo(int index, int* width, int* height, int* bitsPerPixel) {
    MutexGuard guard(mutex_);
    KezDocumentPage* p = page(index);
    *width = p->width();
    *height = p->height();
    *bitsPerPixel = p->bitsPerPixel();
}

KezRenderer* KezDocument::attach(int index) {
    KezDocumentPage* p = page(index);
    KezRenderer* r = renderer(index);
    if (!r)
        throwKezException(KEZ_ERR_NOMEM);
    p->setPinned(true);
    r->setPage(p);
    return r;
}

void KezDocument::detachRenderer(int index) {
    std::unique_ptr<KezRenderer> gone;
    KezDocumentPage* p = nullptr;
    {
        std::lock_guard<std::mutex> lock(slotsLock_);
        PageSlot& slot = slots_[static_cast<std::size_t>(index)];
        gone = std::move(slot.renderer);
        p = slot.page.get();
        if (gone)
            --liveRenderers_;
    }
    // Destroyed outside the slots' lock: the renderer takes its own.
    if (gone && gone.get() == currentRenderer_)
        currentRenderer_ = nullptr;
    gone.reset();
    if (p)
        p->setPinned(false);
}

void KezDocument::trimPages() {
    PageMemoryBudget::module().trim(this, source_ ? source_->retainedPages() : 0, nullptr);
}

KezRenderer* KezDocument::renderPage(int index, double scaleX, double scaleY, int scaler) {
    MutexGuard guard(mutex_);
    page(index);
    KezRenderer* r = existingRenderer(index);
    if (r && r == currentRenderer_ && scaler == currentScaler_ && scaleX == currentScaleX_ &&
        scaleY == currentScaleY_) {
        r->setScaler(scaler);
        r->render(scaleX, scaleY);
        return r;
    }
    // Stopped with the lock held, like every other change: a run started by
    // another thread between the stop and the lock would read the current
    // scaler and the renderers while they change.
    backgroundQueue_.stop();
    r = renderer(index);
    if (!r)
        throwKezException(KEZ_ERR_NOMEM);
    r->setScaler(scaler);
    attach(index);
    // Read first, so that a page that cannot be read raises its own failure
    // rather than the renderer's "no bitmap header".
    page(index)->displayPixels(scaleX, scaleY, KezDocumentPage::picksPixels(scaler));
    r->render(scaleX, scaleY);
    KezRenderer* old = currentRenderer_;
    const int oldIndex = currentIndex_;
    currentRenderer_ = r;
    currentIndex_ = index;
    currentScaler_ = scaler;
    currentScaleX_ = scaleX;
    currentScaleY_ = scaleY;

    const int n = backgroundPages_ < pageCount_ ? backgroundPages_ : pageCount_;
    if (n <= 0) {
        if (old && old != r && oldIndex >= 0 && existingRenderer(oldIndex) == old)
            detachRenderer(oldIndex);
        std::vector<int> ahead;
        const int next = playing_ ? nextFrameAhead(index, ahead) : -1;
        trimPages();
        if (next >= 0)
            backgroundQueue_.schedule(this, ahead.data(), static_cast<int>(ahead.size()), scaleX, scaleY);
        return r;
    }
    int lo = 0, hi = 0;
    std::vector<int> ahead = backgroundWindow(index, n, pageCount_, &lo, &hi);
    if (playing_)
        nextFrameAhead(index, ahead);
    for (int i = 0; i < pageCount_; ++i)
        if ((i < lo || i > hi) && !isFrameAhead(index, i) && existingRenderer(i))
            detachRenderer(i);
    trimPages();
    if (!ahead.empty())
        backgroundQueue_.schedule(this, ahead.data(), static_cast<int>(ahead.size()), scaleX, scaleY);
    return r;
}

int KezDocument::nextFrameAhead(int index, std::vector<int>& ahead) const {
    // An animation shows the following page next, and the first after the
    // last: the next frames are rendered first, in the order they are shown.
    if (pageCount_ < 2)
        return -1;
    for (int k = kFramesAhead; k >= 1; --k) {
        const int frame = (index + k) % pageCount_;
        if (frame == index)
            continue;
        std::erase(ahead, frame);
        ahead.insert(ahead.begin(), frame);
    }
    return (index + 1) % pageCount_;
}

bool KezDocument::isFrameAhead(int index, int page) const {
    if (!playing_ || pageCount_ < 2)
        return false;
    for (int k = 1; k <= kFramesAhead; ++k)
        if ((index + k) % pageCount_ == page)
            return true;
    return false;
}

std::vector<int> KezDocument::backgroundWindow(int index, int backgroundPages, int pageCount, int* lo,
                                               int* hi) {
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
    if (index < 0 || index >= pageCount_)
        return nullptr;
    std::lock_guard<std::mutex> lock(slotsLock_);
    PageSlot& slot = slots_[static_cast<std::size_t>(index)];
    if (!slot.renderer) {
        slot.renderer.reset(new (std::nothrow) KezRenderer());
        if (slot.renderer)
            ++liveRenderers_;
    }
    return slot.renderer.get();
}

void KezDocument::renderPageInBackground(int index, double scaleX, double scaleY) {
    try {
        // Attaching pins the page: its pixels, read by the render below,
        // stay until the page leaves the window.
        KezRenderer* r = attach(index);
        r->setScaler(currentScaler_);
        page(index)->displayPixels(scaleX, scaleY, KezDocumentPage::picksPixels(currentScaler_));
        r->render(scaleX, scaleY);
    } catch (...) {
        // A page that fails here is rendered again when it becomes current.
    }
}

void KezDocument::releasePageRender(int index) {
    MutexGuard guard(mutex_);
    KezDocumentPage* p = page(index);
    KezRenderer* r = existingRenderer(index);
    if (r && r == currentRenderer_) {
        currentRenderer_ = nullptr;
        r->setPage(nullptr);
        p->setPinned(false);
    } else {
        MutexGuard queueGuard(backgroundQueue_.mutex());
        currentRenderer_ = nullptr;
        if (r) {
            r->setPage(nullptr);
            p->setPinned(false);
        }
    }
}

void KezDocument::rotatePage(int index, int angle) {
    MutexGuard guard(mutex_);
    backgroundQueue_.stop();
    page(index)->rotate(angle);
    detachAllRenderers();
}

void KezDocument::mirrorPage(int index, MirrorMode mode) {
    MutexGuard guard(mutex_);
    backgroundQueue_.stop();
    page(index)->mirror(mode);
    detachAllRenderers();
}

void KezDocument::detachAllRenderers() {
    // The viewer turns every frame of an animation one by one: after the
    // first turn there is nothing left to look for.
    for (int i = 0; i < pageCount_ && liveRendererCount() > 0; ++i)
        if (existingRenderer(i))
            detachRenderer(i);
    currentRenderer_ = nullptr;
}

int KezDocument::liveRendererCount() const {
    std::lock_guard<std::mutex> lock(slotsLock_);
    return liveRenderers_;
}

void KezDocument::exportPage(const char* fileName, const char* options, int index) {
    MutexGuard guard(mutex_);
    KezDocumentPage* p = page(index);
    try {
        if (existingRenderer(index) && existingRenderer(index) == currentRenderer_) {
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
    return pageCount_ > 0 ? fileName_.c_str() : "";
}

const char* KezDocument::formatShortName() const {
    MutexGuard guard(mutex_);
    return pageCount_ > 0 ? formatShortName_.c_str() : "";
}

const char* KezDocument::formatLongName() const {
    MutexGuard guard(mutex_);
    return pageCount_ > 0 ? formatLongName_.c_str() : "";
}

const char* KezDocument::formatExtensions() const {
    MutexGuard guard(mutex_);
    return pageCount_ > 0 ? formatExtensions_.c_str() : "";
}

// ---- Background render queue --------------------------------------------

KezDocument::BackgroundRenderQueue::BackgroundRenderQueue() : Thread(153600) {}

KezDocument::BackgroundRenderQueue::~BackgroundRenderQueue() {
    stop();
}

bool KezDocument::BackgroundRenderQueue::schedule(KezDocument* document, const int* pages, int count,
                                                  double scaleX, double scaleY) {
    if (!document || !pages || count <= 0)
        return false;
    std::unique_ptr<RenderJob> job(new (std::nothrow) RenderJob{document, nullptr, count, scaleX, scaleY});
    if (!job)
        return false;
    job->pages.reset(new (std::nothrow) int[count]);
    if (!job->pages)
        return false;
    std::memcpy(job->pages.get(), pages, sizeof(int) * static_cast<std::size_t>(count));
    if (!start(job.get()))
        return false;
    // The run owns the job from here on.
    job.release();
    return true;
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
    std::unique_ptr<RenderJob> job(static_cast<RenderJob*>(argument));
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
}
