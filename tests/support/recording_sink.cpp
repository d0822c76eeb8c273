/*
 * Turns each sink call into a line of text that tests can compare, and counts the frequent ones by
 * kind. The setters go through add(), except for the details, which only replace the last text.
 * One mutex guards the lines, the details and the counts, and readers get copies, so a test may
 * look while a run is still reporting.
 */
#include "support/recording_sink.h"

#include <algorithm>

namespace lorv::test {

const char* RecordingSink::word(StatusMeaning meaning) {
    switch (meaning) {
        case StatusMeaning::Progress:
            return "progress";
        case StatusMeaning::Success:
            return "success";
        case StatusMeaning::Failure:
            return "failure";
        case StatusMeaning::Plain:
            break;
    }
    return "";
}

void RecordingSink::set_status(const std::string& text, StatusMeaning meaning) {
    add("status " + text + " " + word(meaning));
}

void RecordingSink::set_status_details(const std::string& text) {
    std::lock_guard lock(mutex_);
    details_ = text;
}

std::string RecordingSink::details() const {
    std::lock_guard lock(mutex_);
    return details_;
}

void RecordingSink::set_info(const std::string& text) {
    add("info " + text);
    // Taken only after add() has returned: add() locks the same mutex, which is not recursive.
    std::lock_guard lock(mutex_);
    ++counts_["info"];
}

void RecordingSink::set_progress(double ratio) {
    // std::to_string writes six decimals, so 0.5 is recorded as "progress 0.500000".
    add("progress " + std::to_string(ratio));
    std::lock_guard lock(mutex_);
    ++counts_["progress"];
    if (ratio < 0 || ratio > 1) ++counts_["progress out of range"];
}

void RecordingSink::set_circle_label(const std::string& label, StatusMeaning meaning) {
    add("label " + label + " " + word(meaning));
}

void RecordingSink::enable_play() { add("play"); }

std::vector<std::string> RecordingSink::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

std::vector<std::string> RecordingSink::phases() const {
    std::vector<std::string> out;
    for (const auto& c : calls())
        if (!c.starts_with("info ") && !c.starts_with("progress ")) out.push_back(c);
    return out;
}

bool RecordingSink::has(const std::string& phase) const {
    // Compares whole lines, so a plain status must be asked for with its trailing blank.
    const auto all = phases();
    return std::find(all.begin(), all.end(), phase) != all.end();
}

std::size_t RecordingSink::counted(const std::string& what) const {
    std::lock_guard lock(mutex_);
    const auto it = counts_.find(what);
    // Uses find because operator[] would insert the key, which a const method cannot do.
    return it == counts_.end() ? 0 : it->second;
}

void RecordingSink::add(std::string call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
}

}  // namespace lorv::test
