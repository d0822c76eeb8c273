#pragma once
// Shared pieces of the fault-injection tests: a status sink that keeps only what a long run
// needs.
#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "update/status_sink.h"

namespace lorv::test {

// Records the phases of an update run (status, caption, Play) and counts the progress calls,
// which a run over many files makes by the ten thousand.
class PhaseSink : public StatusSink {
public:
    void set_status(const std::string& text, const std::string&) override { add("status " + text); }
    void set_info(const std::string&) override {
        std::lock_guard lock(mutex_);
        ++counts_["info"];
    }
    void set_progress(double ratio) override {
        std::lock_guard lock(mutex_);
        ++counts_["progress"];
        if (ratio < 0 || ratio > 1) ++counts_["progress out of range"];
    }
    void set_circle_label(const std::string& label, const std::string&) override { add("label " + label); }
    void enable_play() override { add("play"); }

    std::vector<std::string> phases() const {
        std::lock_guard lock(mutex_);
        return phases_;
    }
    std::size_t counted(const std::string& what) const {
        std::lock_guard lock(mutex_);
        const auto it = counts_.find(what);
        return it == counts_.end() ? 0 : it->second;
    }
    bool has(const std::string& phase) const {
        for (const auto& p : phases())
            if (p == phase) return true;
        return false;
    }

private:
    void add(std::string phase) {
        std::lock_guard lock(mutex_);
        phases_.push_back(std::move(phase));
    }

    mutable std::mutex mutex_;
    std::vector<std::string> phases_;
    std::map<std::string, std::size_t> counts_;
};

}  // namespace lorv::test
