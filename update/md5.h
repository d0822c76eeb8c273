#pragma once
#include <cstddef>
#include <string>
#include <string_view>

struct evp_md_ctx_st;

namespace lorv {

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

private:
    evp_md_ctx_st* ctx_;
};

}  // namespace lorv
