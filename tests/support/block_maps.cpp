/*
 * Feeds a string held in memory to BlockMap::make through a reading callback and returns the map's
 * bytes.
 */
#include "support/block_maps.h"

#include <algorithm>
#include <cstring>
#include <span>

#include "update/block_map.h"

namespace lorv::test {

std::string block_map_of(const std::string& file, std::uint32_t block_size) {
    std::size_t at = 0;
    return BlockMap::make(
               [&](std::span<char> buffer) {
                   const auto n = std::min(buffer.size(), file.size() - at);
                   std::memcpy(buffer.data(), file.data() + at, n);
                   // Once the string is used up, n is 0 and `at` stays put.
                   at += n;
                   return n;
               },
               block_size)
        .bytes();
}

}  // namespace lorv::test
