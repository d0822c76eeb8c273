// Forced into every file of a build with clang 14 (the fuzz build): libstdc++'s
// <source_location> needs __builtin_source_location, which clang has only from version 15,
// and declares nothing without it. This is the same type built on the older location
// builtins, which clang 14 evaluates where a default argument is used, as the real one does.
#pragma once
#if defined(__clang__) && __clang_major__ < 15
#include <cstdint>
#include <source_location>

namespace std {
struct source_location {
    static constexpr source_location current(const char* file = __builtin_FILE(),
                                             const char* function = __builtin_FUNCTION(),
                                             uint_least32_t line = __builtin_LINE(),
                                             uint_least32_t column = __builtin_COLUMN()) noexcept {
        source_location where;
        where.file_ = file;
        where.function_ = function;
        where.line_ = line;
        where.column_ = column;
        return where;
    }
    constexpr source_location() noexcept = default;
    constexpr uint_least32_t line() const noexcept { return line_; }
    constexpr uint_least32_t column() const noexcept { return column_; }
    constexpr const char* file_name() const noexcept { return file_; }
    constexpr const char* function_name() const noexcept { return function_; }

private:
    const char* file_ = "";
    const char* function_ = "";
    uint_least32_t line_ = 0;
    uint_least32_t column_ = 0;
};
}  // namespace std
#endif
