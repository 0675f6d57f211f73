#include "PageSource.h"

#include <new>

#include "KezException.h"

std::shared_ptr<PageSource> PageSource::open(KezAccessor& accessor, const char* fileName, int formatIndex) {
    std::string name;
    try {
        name = fileName ? fileName : "";
    } catch (const std::bad_alloc&) {
        throwKezException(KEZ_ERR_NOMEM);
    }
    const int handle = accessor.Kez_io_open(name.c_str(), KEZ_IO_READ);
    if (handle == -1)
        throwLibraryFailure(KEZ_ERR_READ, "Can\'t open file");
    std::shared_ptr<PageSource> source(new (std::nothrow)
                                           PageSource(accessor, std::move(name), formatIndex, handle));
    if (!source) {
        accessor.Kez_io_close(handle);
        throwKezException(KEZ_ERR_NOMEM);
    }
    return source;
}

PageSource::PageSource(KezAccessor& accessor, std::string fileName, int formatIndex, int handle)
    : accessor_(accessor), fileName_(std::move(fileName)), formatIndex_(formatIndex), handle_(handle) {}

PageSource::~PageSource() {
    accessor_.Kez_io_close(handle_);
}
