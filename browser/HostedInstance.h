// One plug-in instance as the browser keeps it: the NPAPI instance record,
// its window description and the stream that delivers its file.
#pragma once

#include <npupp.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

class PluginModule;

class HostedInstance {
public:
    // mode is NP_EMBED or NP_FULL; the attributes are handed to NPP_New as
    // its argument lists.
    HostedInstance(PluginModule& module, std::string mimeType, uint16_t mode, std::string sourcePath,
                   std::vector<std::pair<std::string, std::string>> attributes = {});
    HostedInstance(const HostedInstance&) = delete;
    HostedInstance& operator=(const HostedInstance&) = delete;
    // Destroys the instance when it still exists.
    ~HostedInstance();

    // NPP_New; false with the plug-in's error code in error() when refused.
    bool create();
    // NPP_SetWindow with the given handle and size. The same NPWindow record
    // is used for every call, as a browser does when it resizes.
    NPError setWindow(void* handle, uint32_t width, uint32_t height);
    // NPP_Print; nothing when the instance does not exist or cannot print.
    void print(NPPrint* request);
    // NPP_Destroy; nothing when the instance does not exist.
    void destroy();

    // Starts the stream: copies the source into the cache folder (the file
    // that NPP_StreamAsFile names) and calls NPP_NewStream. A source that
    // cannot be read fails the stream at once (NPP_StreamAsFile with no file
    // name, NPP_DestroyStream with a network error). False when the stream
    // did not start.
    bool beginStream(const std::string& cacheDir);
    // Delivers at most maxBytes more through NPP_WriteReady/NPP_Write; with
    // finish, at the end of the data finishes the stream (NPP_StreamAsFile
    // with the cached copy, then NPP_DestroyStream). Returns the bytes
    // delivered.
    uint64_t pump(uint64_t maxBytes, uint64_t chunkSize, bool finish = true);
    // A further stream to the same instance, as a browser sends when the
    // object's data is replaced: an open stream is broken off first, then
    // the new source streams as beginStream does, announced with mimeType.
    bool restream(const std::string& sourcePath, const std::string& mimeType, const std::string& cacheDir);
    bool streaming() const { return streamOpen_; }
    // Ends an open stream as a person stopping the download does.
    void abortStream() { finishStream(NPRES_USER_BREAK); }
    uint64_t delivered() const { return delivered_; }
    uint64_t sourceSize() const { return size_; }

    bool alive() const { return alive_; }
    NPError error() const { return error_; }
    uint16_t mode() const { return mode_; }
    const std::string& mimeType() const { return mimeType_; }
    const std::string& sourcePath() const { return sourcePath_; }
    const std::string& cachedPath() const { return cachedPath_; }
    void* windowHandle() const { return window_.window; }
    NPP npp() { return &npp_; }

private:
    void finishStream(NPReason reason);

    PluginModule& module_;
    std::string mimeType_;
    uint16_t mode_;
    std::string sourcePath_;
    std::vector<std::string> argNames_, argValues_;
    NPP_t npp_{};
    NPWindow window_{};
    NPStream stream_{};
    std::string url_;
    std::FILE* reader_ = nullptr; // the cached copy, read for NPP_Write
    uint64_t size_ = 0;
    std::string cachedPath_;
    uint64_t delivered_ = 0;
    bool alive_ = false;
    bool streamOpen_ = false;
    NPError error_ = NPERR_NO_ERROR;
};

// A fresh cache folder under the system's temporary folder (or KEZHOST_CACHE
// when set), removed with everything in it when the object goes. Making one
// first removes the folders that kezhosts killed before they could remove
// theirs left behind.
class CacheFolder {
public:
    CacheFolder();
    ~CacheFolder();
    CacheFolder(const CacheFolder&) = delete;
    CacheFolder& operator=(const CacheFolder&) = delete;
    const std::string& path() const { return path_; }
    bool ok() const { return !path_.empty(); }

private:
    std::string path_;
    bool owned_ = false;
    int lock_ = -1; // the folder's owner lock, held while this process runs
};
