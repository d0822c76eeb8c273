#include "app/entry.h"

#include <fmt/format.h>

#include <QApplication>
#include <QWidget>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>

#include "app/final_block.h"
#include "app/toolkit.h"
#include "base/paths.h"
#include "frame/config.h"
#include "frame/elevation.h"
#include "frame/install_lock.h"
#include "frame/log.h"
#include "frame/single_instance.h"
#include "launch/client_launcher.h"
#include "platform/platform.h"
#include "ui/main_window.h"
#include "ui/ui_thread.h"

namespace lorv {
namespace {

const char* word(bool b) { return b ? "True" : "False"; }

std::unique_ptr<QWidget> make_main_window(std::shared_ptr<const InstallLock> folder_lock) {
    return std::make_unique<LorvUpdaterApp>(true, std::move(folder_lock));
}

// A box of the entry's: in a window when the toolkit can start, else on standard error (the
// message box's own fallback when there is no application object). A box that cannot be
// shown is ignored.
void show_box(Toolkit& toolkit, std::string_view text, std::string_view caption, platform::MessageIcon icon) {
    try {
        toolkit.start();
    } catch (...) {
    }
    FinalBlock::of_process().take_over_exit();  // the box's event loop may meet a broken display
    try {
        platform::message_box(text, caption, icon);
    } catch (...) {
    }
}

void show_already_running(Toolkit& toolkit) {
    show_box(toolkit, "O LorvOnline ja esta em execucao.", Config::display_text("APP_NAME"),
             platform::MessageIcon::Information);
}

// No way up from a folder this user cannot write (Linux without pkexec, or pkexec refusing): the
// player is told what to do instead of a silent end.
void tell_no_elevation(Toolkit& toolkit, platform::Elevation outcome) {
    std::error_code ec;
    const auto folder = to_utf8(std::filesystem::absolute(std::filesystem::current_path(ec), ec));
    const auto text = fmt::format(
        "Sem permissao para gravar em {}. Mova o LorvOnline para uma pasta sua ou execute-o como "
        "administrador.",
        folder);
    log().error(fmt::format(
        "Elevacao {}: {}",
        outcome == platform::Elevation::Unavailable ? "indisponivel (pkexec nao encontrado)" : "falhou",
        text));
    show_box(toolkit, text, Config::display_text("APP_NAME"), platform::MessageIcon::Error);
}

// Step 6: the toolkit, the window and its event loop. A failure here is the entry's to report.
void run_window(Toolkit& toolkit, std::shared_ptr<const InstallLock> folder_lock) {
    try {
        QApplication& app = toolkit.start();
        // A quit signal that came before the window ends the run before it: no window, no
        // update run, only the final block.
        if (platform::quit_signal_pending()) return;
        UiThread::install();
        auto window = make_main_window(std::move(folder_lock));
        window->show();
        FinalBlock::of_process().take_over_exit();
        app.exec();
    } catch (const std::exception& e) {
        log().exception("Erro fatal na UI");
        show_box(toolkit, fmt::format("Erro fatal: {}", e.what()), "LorvUpdater - Erro",
                 platform::MessageIcon::Error);
    } catch (...) {
        log().exception("Erro fatal na UI");
        show_box(toolkit, "Erro fatal: falha desconhecida", "LorvUpdater - Erro",
                 platform::MessageIcon::Error);
    }
}

}  // namespace

void register_exit_hook(void (*hook)()) { platform::at_exit(hook); }

void end_process() {
    std::fflush(nullptr);
    platform::quick_exit(0);
}

void run_entry(Toolkit& toolkit) {
    // The quit signals are caught from the start (main) and wait in the pipe until a window or
    // the elevation wait reads them: one that comes while the lock is taken still ends through
    // the final block. A library that ends the process with exit() ends it with exit code 0.
    platform::quit_signal_fd();
    auto& final_block = FinalBlock::of_process();
    final_block.take_over_exit();
    Config::load_overrides();
    log().info(fmt::format("==== {} v{} ====", Config::display_text("APP_NAME"),
                           Config::display_text("APP_VERSION")));
    // One that came before this point ends the run here: nothing has been taken yet.
    if (platform::quit_signal_pending()) return;

    if (needs_elevation()) {
        log().info("Pasta atual exige privilegios elevados. Solicitando UAC...");
        if (const auto asked = elevate(); asked != platform::Elevation::Asked)
            tell_no_elevation(toolkit, asked);
        return;
    }
    const bool admin = is_admin();
    const auto folder = std::filesystem::absolute(std::filesystem::current_path());
    const bool writable = can_write_dir(to_utf8(folder));
    log().info(fmt::format("Rodando sem elevacao (admin={}, writable={})", word(admin), word(writable)));

    // One launcher per install folder, whichever account runs it, and taken in one step, so two
    // started at the same instant never both pass. First: a copy refused here has taken nothing.
    const auto folder_lock = std::make_shared<InstallLock>(folder);
    if (folder_lock->acquire() == InstallLock::Outcome::Busy) {
        show_already_running(toolkit);
        return;
    }
    std::optional<SingleInstance> guard;
    try {
        guard.emplace(Config::LOCK_FILE());
    } catch (const ConfigError& e) {
        // A lock path that is not a text cannot be written: fail open, as with any lock failure.
        log().warning(fmt::format("Lock falhou: {}", e.what()));
    }
    if (guard && !guard->acquire()) {
        folder_lock->release();
        show_already_running(toolkit);
        return;
    }
    // The only copy running now (in this folder, and of this user): the executable an update of
    // the last run moved aside can go, and so can a session file a copy that was killed left behind.
    platform::remove_replaced_executable();
    ClientLauncher::remove_stale_session();
    register_exit_hook(&ClientLauncher::cleanup_session);

    // Final block: runs after a normal close and after a fatal failure alike, and when the
    // toolkit ends the process inside an event loop (a display that is gone).
    final_block.owe([&guard, &folder_lock] {
        ClientLauncher::cleanup_session();
        if (guard) guard->release();
        folder_lock->release();
        log().info("Encerrado.\n");
    });
    run_window(toolkit, folder_lock);
    final_block.run();
}

}  // namespace lorv
