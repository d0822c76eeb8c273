#include "launch/process_manager.h"

#include <fmt/format.h>

#include "base/paths.h"
#include "base/text.h"
#include "frame/log.h"
#include "launch/client_launcher.h"
#include "platform/platform.h"

namespace lorv {

std::string ProcessManager::_client_exe_basename() {
    try {
        const auto exe = ClientLauncher::resolve_exe();
        return exe.empty() ? std::string() : to_utf8(u8path(exe).filename());
    } catch (...) {
        // A failed lookup counts as no client, and kill_client then ends nothing.
        return {};
    }
}

void ProcessManager::kill_client() {
    const auto name = lower_ascii(_client_exe_basename());
    if (name.empty()) return;
    int count = 0;
    for (const auto& process : platform::list_processes()) {
        // Only this user's: another account's copy of the client is none of this launcher's business.
        if (process.ours && !process.name.empty() && lower_ascii(process.name) == name &&
            platform::terminate_process(process.pid))
            ++count;
    }
    if (count > 0) log().info(fmt::format("Encerrado(s) {} processo(s) {}", count, name));
}

bool ProcessManager::launch_client() { return ClientLauncher::launch(); }

}  // namespace lorv
