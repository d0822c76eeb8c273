// What both systems share of the install folder's lock: the file it is taken on.
#include <optional>
#include <utility>

#include "platform/platform.h"

namespace lorv::platform {

FileLock& FileLock::operator=(FileLock&& other) noexcept {
    if (this != &other) {
        release();
        file_ = std::move(other.file_);
    }
    return *this;
}

OpenFile FileLock::open(const Place& place) {
    // Made when missing, then opened for reading like any file there: one made by another
    // account, which this one may read but not write, is locked all the same.
    std::optional<OsError> not_made;
    try {
        OpenFile::create_new(place);
    } catch (const OsError& e) {
        if (e.code() != std::errc::file_exists) not_made = e;
    }
    try {
        return OpenFile::read(place);
    } catch (const OsError&) {
        // Not there because it could not be made: why it could not is the better answer.
        if (not_made) throw *not_made;
        throw;
    }
}

}  // namespace lorv::platform
