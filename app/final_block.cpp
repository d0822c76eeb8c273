#include "app/final_block.h"

#include <cstdio>
#include <cstdlib>

#include "frame/log.h"

namespace lorv {

FinalBlock& FinalBlock::of_process() {
    static auto* block = new FinalBlock;  // never destroyed: an exit hook may reach it at the very end
    return *block;
}

void FinalBlock::owe(std::function<void()> block) {
    const std::lock_guard lock(mutex_);
    block_ = std::move(block);
}

void FinalBlock::run() noexcept {
    const std::lock_guard lock(mutex_);
    if (done_ || !block_) return;
    done_ = true;
    try {
        block_();
    } catch (...) {
        // Each step of the block handles its own failures; nothing may change how the run ends.
    }
}

bool FinalBlock::owed() {
    const std::lock_guard lock(mutex_);
    return block_ && !done_;
}

void FinalBlock::take_over_exit() { std::atexit(&FinalBlock::on_exit); }

void FinalBlock::on_exit() {
    auto& final_block = of_process();
    if (platform::current_pid() != final_block.pid_) return;
    try {
        if (final_block.owed()) log().warning("A interface grafica encerrou o programa");
    } catch (...) {
        // The log handles its own failures; the end stays the same.
    }
    final_block.run();
    std::fflush(nullptr);
    platform::end_at_once(0);
}

}  // namespace lorv
