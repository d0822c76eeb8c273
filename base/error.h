#pragma once
#include <source_location>
#include <stdexcept>
#include <string>

namespace lorv {

// Base of the program's own failures. It remembers where it was raised, so that an
// exception record in the log can say where the failure arose.
class Error : public std::runtime_error {
public:
    explicit Error(const std::string& what, std::source_location where = std::source_location::current())
        : std::runtime_error(what), where_(where) {}

    const std::source_location& where() const noexcept { return where_; }

private:
    std::source_location where_;
};

}  // namespace lorv
