#pragma once
#include <cstdint>
#include <string>

namespace lorv {

// A byte count or a speed in bytes per second with one decimal and its unit, from "B" up to
// "TB": 1536 -> "1.5 KB".
std::string fmt_bytes(double bytes);

// A remaining time as "59s", "2m 5s" or "1h 1m"; "--:--" when there is nothing to estimate.
std::string fmt_eta(double seconds);

// What the info line says while files are checked or downloaded, as numbers: progress arrives
// for every hashed file and every chunk, and a window only needs the text of the latest one
// when it draws, so the text is written by whoever shows it.
struct InfoFigures {
    enum class Kind {
        Hashed,       // "MD5: {done}/{total}"
        Probed,       // "Preparando download: {done}/{total}", size probes before the downloads
        Transferred,  // "{done} / {total}\n{speed}/s  -  ETA {eta}", bytes through fmt_bytes
        FilesDone,    // "{done}/{total} arquivos"
    };
    Kind kind = Kind::Hashed;
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    double speed = 0;  // bytes per second; Transferred only
    double eta = 0;    // seconds; Transferred only

    std::string text() const;
    bool operator==(const InfoFigures&) const = default;
};

}  // namespace lorv
