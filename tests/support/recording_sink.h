#pragma once
#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "update/status_sink.h"

namespace lorv::test {

// A status sink that records every call, in order, as one line of text: "status {text} {meaning}",
// "label {caption} {meaning}", "info {text}", "progress {ratio}" and "play". The meaning is a
// word ("progress", "success", "failure"); a plain one adds none, so such a line ends with the
// blank. Calls may come from any thread.
class RecordingSink : public StatusSink {
public:
    void set_status(const std::string& text, StatusMeaning meaning) override;
    // Kept apart from the calls: details() is the last text given.
    void set_status_details(const std::string& text) override;
    void set_info(const std::string& text) override;
    void set_progress(double ratio) override;
    void set_circle_label(const std::string& label, StatusMeaning meaning) override;
    void enable_play() override;

    // Every call.
    std::vector<std::string> calls() const;
    // The status, caption and Play calls alone: the phases of a run.
    std::vector<std::string> phases() const;
    bool has(const std::string& phase) const;
    std::string details() const;
    // How many "info" and "progress" calls came, and how many of those gave a ratio outside
    // 0..1 ("progress out of range"): a run over many files makes them by the ten thousand.
    std::size_t counted(const std::string& what) const;

    static const char* word(StatusMeaning meaning);

private:
    void add(std::string call);

    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
    std::string details_;
    std::map<std::string, std::size_t> counts_;
};

}  // namespace lorv::test
