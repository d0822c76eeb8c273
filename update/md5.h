#pragma once
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

struct evp_md_ctx_st;

namespace lorv {
namespace platform {
class OpenFile;
}

// One MD5 computation (RFC 1321) fed incrementally.
class Md5 {
public:
    Md5();
    ~Md5();
    Md5(const Md5&) = delete;
    Md5& operator=(const Md5&) = delete;

    void update(const void* data, std::size_t size);
    void update(std::string_view bytes) { update(bytes.data(), bytes.size()); }
    // The digest as 32 lowercase hexadecimal digits; ends the computation.
    std::string hex_digest();

    // The digest of one whole piece of data.
    static std::string hex_of(std::string_view bytes) {
        Md5 md5;
        md5.update(bytes);
        return md5.hex_digest();
    }
    // The digest of what `file` reads to its end, read in blocks of the size of `block`.
    // Throws platform::OsError.
    static std::string hex_of(platform::OpenFile& file, std::span<char> block);

private:
    evp_md_ctx_st* ctx_;
};

}  // namespace lorv
