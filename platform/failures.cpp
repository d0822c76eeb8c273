#include "platform/failures.h"

#include <fmt/format.h>

#include "base/paths.h"

namespace lorv::platform {

OsError::OsError(std::error_code code, const std::string& reason, const std::filesystem::path& path,
                 std::source_location where)
    : Error(fmt::format("{}: {}", reason, to_utf8(path)), where),
      code_(code),
      reason_(reason),
      refusal_(true) {}

OsError OsError::at(std::error_code code, const std::filesystem::path& path, std::source_location where) {
    OsError error(code, code.message(), path, where);
    error.refusal_ = false;
    return error;
}

void throw_system(std::error_code code, const std::string& subject, std::source_location where) {
    throw OsError(code, subject.empty() ? code.message() : fmt::format("{}: {}", code.message(), subject),
                  where);
}

void throw_system_at(std::error_code code, const std::filesystem::path& path, std::source_location where) {
    throw OsError::at(code, path, where);
}

void throw_link(const std::filesystem::path& component, std::source_location where) {
    throw OsError(std::make_error_code(std::errc::too_many_symbolic_link_levels), "e um link, nao seguido",
                  component, where);
}

void throw_not_a_file(const std::filesystem::path& path, std::source_location where) {
    throw OsError(std::make_error_code(std::errc::invalid_argument), "nao e um arquivo comum", path, where);
}

void throw_other_names(const std::filesystem::path& path, std::source_location where) {
    throw OsError(std::make_error_code(std::errc::too_many_links),
                  "tem outro nome (link fisico), nao seguido", path, where);
}

void refuse_unless_file(FileKind kind, const std::filesystem::path& path, std::error_code folder_refusal,
                        std::source_location where) {
    switch (kind) {
        case FileKind::None:
        case FileKind::Regular:
            return;
        case FileKind::Link:
            throw_link(path, where);
        case FileKind::Folder:
            throw_system_at(folder_refusal, path, where);
        case FileKind::Other:
            throw_not_a_file(path, where);
    }
}

}  // namespace lorv::platform
