#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/platform.h"

namespace lorv {

// The local files that manifest entries touch: each its own file and its temporary file
// "{path}.part". Entries claim them in list order; an entry that would touch a file an earlier
// entry claimed, under any spelling that names that file here ("\" or "/", "." and ".."
// segments, and where the system has them letter case and trailing dots and blanks), is
// refused. So two downloads never write one file, and no entry is ever installed through, or
// into, another's temporary file. A path that is not safe touches nothing and claims nothing.
class FileClaims {
public:
    struct Clash {
        enum class Kind {
            SameFile,           // both entries name one file
            IsOthersTemporary,  // this entry's file is the earlier entry's temporary file
            TemporaryIsOthers,  // this entry's temporary file is the earlier entry's file
        };
        Kind kind;
        std::string other;  // the earlier entry's path, as the manifest writes it
    };

    explicit FileClaims(std::string working_folder,
                        platform::FileNameRules names = platform::file_name_rules());

    // Claims the files of `path` and returns nothing, or returns the clash with the earlier
    // entry and claims nothing.
    std::optional<Clash> claim(std::string_view path);

    // Why a clashing entry is refused, as "Falha em {path}: {refusal}" says it.
    static std::string refusal(const Clash& clash);

private:
    // The one spelling of the local file `path` names; nullopt when it is not safe.
    std::optional<std::string> key(std::string_view path) const;

    struct Holder {
        std::string path;
        bool temporary = false;
    };
    std::string working_folder_;
    platform::FileNameRules names_;
    std::unordered_map<std::string, Holder> claimed_;
};

}  // namespace lorv
