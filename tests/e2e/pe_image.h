#pragma once
// What Windows reads from a program file before it runs it, read here from the file's bytes:
// the PE header's declarations and the resources (the manifest, the version information).
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace lorv::test {

class PeImage {
public:
    // Reads the whole file; throws std::runtime_error when it is no 64-bit PE image.
    explicit PeImage(const std::filesystem::path& file);

    std::uint16_t subsystem() const { return u16(optional_ + 68); }
    std::uint16_t subsystem_version_major() const { return u16(optional_ + 48); }
    std::uint16_t subsystem_version_minor() const { return u16(optional_ + 50); }
    std::uint16_t os_version_major() const { return u16(optional_ + 40); }
    std::uint16_t os_version_minor() const { return u16(optional_ + 42); }
    std::uint16_t dll_characteristics() const { return u16(optional_ + 70); }
    // The size of the Authenticode signature (the security directory); 0 when unsigned.
    std::uint32_t signature_size() const { return u32(optional_ + 112 + 4 * 8 + 4); }

    // The bytes of resource `type`/`id` in its first language; nothing when there is none.
    std::optional<std::string> resource(std::uint32_t type, std::uint32_t id) const;
    // Whether there is any resource of `type`.
    bool has_resource_type(std::uint32_t type) const {
        return resources_ != 0 && (entry(0, type) & 0x80000000u) != 0;
    }
    // The texts of the version information's first string table (CompanyName, ...).
    std::map<std::string, std::string> version_strings() const;

private:
    std::uint16_t u16(std::size_t at) const;
    std::uint32_t u32(std::size_t at) const;
    // The file offset of a relative virtual address.
    std::size_t offset_of(std::uint32_t rva) const;
    // The resource directory entry of `id` in the directory at `dir` (an offset in .rsrc); 0 when
    // there is none. Its high bit tells a subdirectory.
    std::uint32_t entry(std::size_t dir, std::optional<std::uint32_t> id) const;

    std::string bytes_;
    std::size_t optional_ = 0;  // the optional header
    std::size_t sections_ = 0;  // the section table
    std::uint16_t section_count_ = 0;
    std::size_t resources_ = 0;  // the resource section's root directory, as a file offset
};

}  // namespace lorv::test
