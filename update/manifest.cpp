#include "update/manifest.h"

#include <fmt/format.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/json_text.h"

namespace lorv {
namespace {

using json = nlohmann::json;

// Builds one JSON value from parse events: a member of the manifest, or one entry of "files".
class ValueBuilder {
public:
    // A value begins; a scalar completes it at once.
    void begin() {
        root_ = nullptr;
        open_.clear();
    }
    // Returns whether the value is complete.
    bool scalar(json value) {
        place(std::move(value));
        return open_.empty();
    }
    void open(json container) { open_.push_back(place(std::move(container))); }
    // Returns whether the value is complete.
    bool close() {
        open_.pop_back();
        return open_.empty();
    }
    void key(std::string key) { key_ = std::move(key); }
    json take() { return std::move(root_); }

private:
    json* place(json value) {
        if (open_.empty()) {
            root_ = std::move(value);
            return &root_;
        }
        json& parent = *open_.back();
        if (parent.is_array()) {
            parent.push_back(std::move(value));
            return &parent.back();
        }
        json& member = parent[key_];  // a repeated key keeps its last value
        member = std::move(value);
        return &member;
    }

    json root_;
    std::vector<json*> open_;  // the lists and objects still open, innermost last
    std::string key_;
};

// Takes a manifest's parse events: the top-level members into `members`, each element of
// "files" into an entry as soon as it is complete, so the list never stands as JSON.
class ManifestReader {
public:
    explicit ManifestReader(Manifest& out) : out_(out) {}

    bool null() { return scalar(nullptr); }
    bool boolean(bool value) { return scalar(value); }
    bool number_integer(json::number_integer_t value) { return scalar(value); }
    bool number_unsigned(json::number_unsigned_t value) { return scalar(value); }
    bool number_float(json::number_float_t value, const json::string_t&) { return scalar(value); }
    bool string(json::string_t& value) { return scalar(std::move(value)); }
    bool binary(json::binary_t& value) { return scalar(json::binary(std::move(value))); }
    bool start_object(std::size_t) { return open(json::object()); }
    bool start_array(std::size_t) { return open(json::array()); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }
    bool key(json::string_t& key) {
        if (building_)
            builder_.key(std::move(key));
        else if (depth_ == 1)
            member_ = std::move(key);
        return true;
    }
    template <class Exception>
    bool parse_error(std::size_t, const std::string&, const Exception& error) {
        throw error;
    }

    // Throws the ManifestError of a manifest of another shape.
    void check() const {
        if (!top_is_object_ || !out_.members.contains("url") || !files_)
            throw ManifestError("Manifest invalido (faltam campos 'url' ou 'files')");
        if (*files_ != "array")
            throw ManifestError(fmt::format("Manifest invalido ('files' nao e uma lista: {})", *files_));
    }

private:
    enum class Target { Member, Entry };

    bool scalar(json value) {
        if (building_) {
            builder_.scalar(std::move(value));
        } else if (depth_ == 1 && top_is_object_) {
            member(std::move(value));
        } else if (depth_ == 2 && in_files_) {
            out_.files.push_back(ManifestEntry::read(value));
        }
        return true;
    }

    bool open(json container) {
        ++depth_;
        if (building_) {
            builder_.open(std::move(container));
            return true;
        }
        const bool list = container.is_array();
        if (depth_ == 1) {
            top_is_object_ = !list;
        } else if (depth_ == 2 && top_is_object_ && member_ == "files" && list) {
            files_ = "array";
            out_.files.clear();  // a repeated "files" counts with its last value
            in_files_ = true;
        } else if ((depth_ == 2 && top_is_object_) || (depth_ == 3 && in_files_)) {
            target_ = depth_ == 2 ? Target::Member : Target::Entry;
            building_ = true;
            builder_.begin();
            builder_.open(std::move(container));
        }
        return true;
    }

    bool close() {
        --depth_;
        if (building_) {
            if (builder_.close()) {
                building_ = false;
                if (target_ == Target::Member)
                    member(builder_.take());
                else
                    out_.files.push_back(ManifestEntry::read(builder_.take()));
            }
        } else if (depth_ == 1 && in_files_) {
            in_files_ = false;
        }
        return true;
    }

    void member(json value) {
        if (member_ == "files")
            files_ = value.type_name();
        else
            out_.members[member_] = std::move(value);
    }

    Manifest& out_;
    int depth_ = 0;  // lists and objects open
    bool top_is_object_ = false;
    std::string member_;                // the top-level member being read
    std::optional<std::string> files_;  // the kind of the last "files" value, once there is one
    bool in_files_ = false;             // inside the "files" list
    bool building_ = false;             // a member or an entry is being built
    Target target_ = Target::Member;
    ValueBuilder builder_;
};

}  // namespace

Manifest Manifest::parse(std::string_view text) {
    check_json_depth(text);
    Manifest manifest;
    ManifestReader reader(manifest);
    json::sax_parse(text.begin(), text.end(), &reader);
    reader.check();
    return manifest;
}

}  // namespace lorv
