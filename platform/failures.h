#pragma once
// How the platform layer's code for either system throws, written once: a system's error in the one
// form OsError gives it, and the program's own refusals below a Place's folder. For platform/'s own
// files only.
#include <filesystem>
#include <source_location>
#include <string>
#include <system_error>

#include "platform/files.h"
#include "platform/os_error.h"

namespace lorv::platform {

// The system's text, then ": {subject}" unless `subject` is empty.
[[noreturn]] void throw_system(std::error_code code, const std::string& subject,
                               std::source_location where = std::source_location::current());
// "{system's text}: {path}", the text being the reason.
[[noreturn]] void throw_system_at(std::error_code code, const std::filesystem::path& path,
                                  std::source_location where = std::source_location::current());

// A link where a file or a folder is expected: "e um link, nao seguido: {component}".
[[noreturn]] void throw_link(const std::filesystem::path& component,
                             std::source_location where = std::source_location::current());
// Something that is no file (a FIFO, a device): "nao e um arquivo comum: {path}".
[[noreturn]] void throw_not_a_file(const std::filesystem::path& path,
                                   std::source_location where = std::source_location::current());
// A file to be written that has other names (a hard link to a file elsewhere).
[[noreturn]] void throw_other_names(const std::filesystem::path& path,
                                    std::source_location where = std::source_location::current());

// Refuses what stands where a regular file is to be opened or deleted: a link, a folder (with
// `folder_refusal`, the system's own answer to that), anything else that is no file. Nothing at
// all passes, as a regular file does.
void refuse_unless_file(FileKind kind, const std::filesystem::path& path, std::error_code folder_refusal,
                        std::source_location where = std::source_location::current());

}  // namespace lorv::platform
