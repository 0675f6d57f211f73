/*
 * Opens a library file and hands it to a shared source that owns it from then on. Failures are
 * raised as exceptions, so callers need not test the result for null.
 */
#include "document/PageSource.h"

#include <new>
#include <utility>

#include "imagelib/KezException.h"

std::shared_ptr<PageSource> PageSource::open(KezAccessor& accessor, const char* fileName, int formatIndex) {
    std::string name;
    try {
        // A std::string must not be built from a null pointer, so a null name becomes an empty
        // one.
        name = fileName ? fileName : "";
    } catch (const std::bad_alloc&) {
        throwKezException(KEZ_ERR_NOMEM);
    }
    KezFile file = KezFile::openForReading(accessor, name.c_str());
    if (!file.isOpen())
        throwLibraryFailure(KEZ_ERR_READ, "Can't open file");
    // A source that cannot be made closes the file on the way out.
    std::shared_ptr<PageSource> source(new (std::nothrow)
                                           PageSource(std::move(name), formatIndex, std::move(file)));
    // The nothrow new reports exhaustion as null, which is turned into the library's own error
    // code here.
    if (!source)
        throwKezException(KEZ_ERR_NOMEM);
    return source;
}

PageSource::PageSource(std::string fileName, int formatIndex, KezFile file)
    : fileName_(std::move(fileName)), formatIndex_(formatIndex), file_(std::move(file)) {}
