#include "update/update_run.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "frame/config.h"
#include "platform/platform.h"
#include "support/recording_sink.h"
#include "support/test_support.h"
#include "test_server.h"
#include "update/installed_files.h"
#include "update/md5.h"
#include "update/path_rules.h"

namespace lorv {
namespace {

using testing::ElementsAre;

class UpdateRunTest : public ::testing::Test {
protected:
    // Serves `manifest` and the files of `store` under /files/.
    void serve(const std::string& manifest, test::FileStore::Files store = {}) {
        server.script("/updater/index.json", {test::Reply(200, manifest)});
        server.serve_files("/files/", std::move(store));
        server.start();
        Config::set("MANIFEST_URL", server.url("/updater/index.json"));
    }

    std::string manifest_of(const std::vector<std::pair<std::string, std::string>>& entries) const {
        nlohmann::json files_json = nlohmann::json::array();
        for (const auto& [path, md5] : entries) files_json.push_back({path, md5});
        return test::manifest_text(server.url("/files/"), files_json);
    }

    // Reads the sink member at the moment of the call, so a test may put a new recorder there
    // before each run.
    UpdateRun::Outcome run() { return UpdateRun(test::no_wait_session(), sink).run(); }

    test::TempDir dir;
    test::ScopedConfig config{
        {{"RUNTIME_DIR", (dir / "no-client").string()}}};  // nothing for kill_client to end
    test::ScopedCwd cwd{dir.path()};
    test::LogCapture log;
    test::TestServer server;
    std::shared_ptr<test::RecordingSink> sink = std::make_shared<test::RecordingSink>();
};

// The opening lines of a run that gets its manifest. A line is the call's name, its text and its
// state; here the state is empty, which is why each line ends in a space. There are no progress or
// info lines among them, so the list fits both calls() and phases().
const std::vector<std::string> checking{
    "label CHECKING ",
    "status Encerrando instancias do cliente... ",
    "status Buscando lista de arquivos... ",
    "status Verificando integridade... ",
    "label CHECKING ",
};

std::vector<std::string> checking_then(std::vector<std::string> rest) {
    auto out = checking;
    out.insert(out.end(), rest.begin(), rest.end());
    return out;
}

// A null url is accepted here because nothing has to be fetched from it. The full calls() are
// compared, so a single "info MD5" line would fail the test.
TEST_F(UpdateRunTest, NothingListedEnablesPlayWithoutHashing) {
    serve(R"({"url": null, "files": []})");
    run();
    EXPECT_EQ(sink->calls(), checking_then({"status Cliente atualizado! success", "progress 1.000000",
                                            "info Tudo em ordem", "play"}));
}

// Both files are on disk with the listed hashes and the store is empty, so a needless download
// would meet a 404 and change the ending. The lines carry counts and no names, so they read the
// same whichever file is hashed first.
TEST_F(UpdateRunTest, EveryFileCurrentCountsEachHash) {
    test::write_file(dir / "a.txt", "aaa");
    test::write_file(dir / "b.txt", "bbb");
    serve(manifest_of({{"a.txt", Md5::hex_of("aaa")}, {"b.txt", Md5::hex_of("bbb")}}));
    run();
    const auto calls = sink->calls();
    // The five opening lines take positions 0 to 4. Two files with a progress and an info line
    // each take 5 to 8, and the ending starts at 9.
    const std::vector<std::string> hashing(calls.begin() + 5, calls.begin() + 9);
    EXPECT_THAT(hashing,
                ElementsAre("progress 0.500000", "info MD5: 1/2", "progress 1.000000", "info MD5: 2/2"));
    EXPECT_EQ(std::vector<std::string>(calls.begin() + 9, calls.end()),
              (std::vector<std::string>{"status Cliente atualizado! success", "progress 1.000000",
                                        "info Tudo em ordem", "play"}));
}

TEST_F(UpdateRunTest, OneDownloadThenPlay) {
    // The manifest's path has a backslash, while the store's key and the file read back below have
    // a slash: the run must translate the separator for the request and create the data folder for
    // the file.
    serve(manifest_of({{"data\\one.bin", Md5::hex_of("payload")}}), {{"data/one.bin", "payload"}});
    EXPECT_EQ(run(), UpdateRun::Outcome::PlayEnabled);
    EXPECT_EQ(sink->phases(),
              checking_then({"status Baixando atualizacao\n(1 arquivos) progress", "label DOWNLOAD ",
                             "status Atualizacao concluida! success", "play"}));
    const auto all = sink->calls();
    // phases() has no progress or info lines, so the full bar and the final count are checked
    // here, at the tail of calls().
    EXPECT_THAT(std::vector<std::string>(all.end() - 4, all.end()),
                ElementsAre("status Atualizacao concluida! success", "progress 1.000000",
                            "info 1/1 arquivos baixados", "play"));
    EXPECT_EQ(test::read_file(dir / "data/one.bin"), "payload");
    // The chunk's progress line, from the probed size.
    const auto calls = sink->calls();
    // "payload" is 7 bytes, so both figures are 7.0 B. Speed and remaining time depend on the
    // machine, so only the fixed text around them is looked for.
    EXPECT_TRUE(std::any_of(calls.begin(), calls.end(), [](const std::string& c) {
        return c.starts_with("info 7.0 B / 7.0 B\n") && c.find("/s  -  ETA ") != std::string::npos;
    }));
}

// While the sizes are probed the info line counts the probes, in order, instead of showing the
// finished MD5 count; the downloads' figures follow.
TEST_F(UpdateRunTest, SizeProbesCountOnTheInfoLine) {
    std::map<std::string, std::string> store;
    std::vector<std::pair<std::string, std::string>> entries;
    // Seven files of 1000 bytes make 7000 bytes, and 7000 / 1024 is 6.84: the "6.8 KB" total
    // expected at the end of the test.
    for (const auto* name : {"a", "b", "c", "d", "e", "f", "g"}) {
        store[name] = std::string(1000, name[0]);
        entries.emplace_back(name, Md5::hex_of(store[name]));
    }
    serve(manifest_of(entries), store);
    EXPECT_EQ(run(), UpdateRun::Outcome::PlayEnabled);
    const auto calls = sink->calls();
    const auto download = std::find(calls.begin(), calls.end(), "label DOWNLOAD ");
    ASSERT_NE(download, calls.end());
    std::vector<std::string> probes;
    auto it = download + 1;
    // Stops at the first call that is not a probe line. Another call between two probes would cut
    // the list short and fail the comparison.
    for (; it != calls.end() && it->starts_with("info Preparando download: "); ++it) probes.push_back(*it);
    std::vector<std::string> expected;
    // Counts from 0 to 7 inclusive, eight lines: the first is shown before any size is known.
    for (int done = 0; done <= 7; ++done)
        expected.push_back(fmt::format("info Preparando download: {}/7", done));
    EXPECT_EQ(probes, expected);
    ASSERT_NE(it, calls.end());
    EXPECT_TRUE(it->starts_with("progress ")) << *it;
    // On a slow machine more progress may come before the first download's figures.
    const auto figures =
        std::find_if(it, calls.end(), [](const std::string& c) { return c.starts_with("info "); });
    ASSERT_NE(figures, calls.end());
    // The amount so far is 1000.0 B if just one file has arrived, and in KB from 1024 bytes on,
    // for example 2.0 KB after two files. The pattern must cover the entire text, so the closing
    // .* takes in the second line.
    EXPECT_THAT(*figures, testing::MatchesRegex("info [0-9.]+ KB / 6.8 KB\n.*|info 1000.0 B / 6.8 KB\n.*"));
}

// The run lists the game's files for the uninstaller: those found current and those put in
// place, not one that failed, nor a null digest's missing file. A later run adds to the list.
TEST_F(UpdateRunTest, ListsTheFilesFoundCurrentOrPutInPlace) {
    test::write_file(dir / "current.txt", "current");
    const auto entry = [](const std::string& path, const std::string& bytes) {
        return nlohmann::json::array({path, Md5::hex_of(bytes)});
    };
    nlohmann::json listed = nlohmann::json::array(
        {entry("current.txt", "current"), entry("Texturas Novas\\\xC3\xA1rvore.dds", "new"),
         entry("broken.bin", "right bytes"), nlohmann::json::array({"nothing.bin", nullptr})});
    serve(test::manifest_text(server.url("/files/"), listed),
          {{"Texturas Novas/\xC3\xA1rvore.dds", "new"}, {"broken.bin", "wrong bytes"}});
    EXPECT_EQ(run(), UpdateRun::Outcome::Failed);
    EXPECT_THAT(InstalledFiles(dir.path()).read(),
                ElementsAre("current.txt", "Texturas Novas/\xC3\xA1rvore.dds"));
}

// ---- the record of verified files (QUICK_CHECK) ----

class QuickCheckRunTest : public UpdateRunTest {
protected:
    static constexpr std::int64_t SECOND = 1'000'000'000;

    UpdateRun::Outcome run(UpdateRun::Check check) {
        run_log.reset();
        run_log.emplace();
        return UpdateRun(test::no_wait_session(), sink, {}, {}, {}, check).run();
    }

    std::filesystem::path state_file() const { return dir / std::string(MANIFEST_STATE_FILE); }
    nlohmann::json state() const { return nlohmann::json::parse(test::read_file(state_file())); }

    // The record as a later one would find it, taken long after its files were written, with
    // the entry of `lie` (when given) claiming that file's stamp now.
    void age_record(const std::string& lie = {}) {
        auto s = state();
        auto& verified = s["verified"];
        verified["taken"] = verified["taken"].get<std::int64_t>() + 10 * SECOND;
        for (auto& row : verified["files"]) {
            if (row[0] != lie) continue;
            const auto now = *platform::Folder::holding(platform::Place{dir.path(), lie})
                                  .stamp_of(std::filesystem::path(lie).filename());
            row = {lie, row[1], now.size, now.modified_ns, now.changed_ns, now.volume, now.index};
            verified["taken"] = std::max(verified["taken"].get<std::int64_t>(), now.changed_ns + 10 * SECOND);
        }
        test::write_file(state_file(), s.dump());
    }

    std::optional<test::LogCapture> run_log;  // of the last run alone

    std::vector<std::string> recorded() const {
        std::vector<std::string> paths;
        const auto s = state();
        for (const auto& row : s["verified"]["files"]) paths.push_back(row[0]);
        std::sort(paths.begin(), paths.end());
        return paths;
    }
};

// Off (the default), a run keeps no record and hashes every file, as it always did.
TEST_F(QuickCheckRunTest, OffByDefaultNothingIsRecordedNorTrusted) {
    test::write_file(dir / "a.txt", "aaa");
    serve(manifest_of({{"a.txt", Md5::hex_of("aaa")}}), {{"a.txt", "aaa"}});
    EXPECT_FALSE(Config::QUICK_CHECK());
    EXPECT_EQ(run(UpdateRun::Check::AsConfigured), UpdateRun::Outcome::PlayEnabled);
    EXPECT_FALSE(std::filesystem::exists(state_file()));
    // A record left from a time it was on is not read either.
    Config::set("QUICK_CHECK", true);
    EXPECT_EQ(run(UpdateRun::Check::AsConfigured), UpdateRun::Outcome::PlayEnabled);
    age_record("a.txt");
    test::write_file(dir / "a.txt", "aaX");
    age_record("a.txt");
    Config::set("QUICK_CHECK", false);
    EXPECT_EQ(run(UpdateRun::Check::AsConfigured), UpdateRun::Outcome::PlayEnabled);
    EXPECT_EQ(test::read_file(dir / "a.txt"), "aaa");  // found outdated, downloaded again
}

// What was hashed and what was downloaded is recorded, never the client's folder; the next start
// reads only what the record cannot vouch for, and the progress still counts every file;
// "Verificar arquivos" reads them all.
TEST_F(QuickCheckRunTest, TheRecordSparesTheNextStartAndTheFullCheckReadsAll) {
    Config::set("QUICK_CHECK", true);
    Config::set("RUNTIME_DIR", (dir / "runtime").string());
    std::filesystem::create_directories(dir / "runtime");
    test::write_file(dir / "a.txt", "aaa");
    test::write_file(dir / "runtime" / "client.bin", "client");
    serve(manifest_of({{"a.txt", Md5::hex_of("aaa")},
                       {"runtime/client.bin", Md5::hex_of("client")},
                       {"b.txt", Md5::hex_of("bbb")}}),
          {{"a.txt", "aaa"}, {"b.txt", "bbb"}});
    EXPECT_EQ(run(UpdateRun::Check::AsConfigured), UpdateRun::Outcome::PlayEnabled);
    EXPECT_THAT(recorded(), ElementsAre("a.txt", "b.txt"));
    // Written in the second of its files: a record that vouches for nothing yet.
    EXPECT_EQ(run(UpdateRun::Check::AsConfigured), UpdateRun::Outcome::PlayEnabled);
    EXPECT_TRUE(
        run_log->has(LogLevel::Info, "Verificacao rapida: 0 de 3 arquivo(s) confirmados pelo registro"));

    // A file changed behind the record's back, its stamp claimed by the record: taken unread,
    // and kept in the record written again for the other one, whose time moved.
    test::write_file(dir / "a.txt", "aaX");
    age_record("a.txt");
    std::filesystem::last_write_time(dir / "b.txt", std::filesystem::file_time_type::clock::now());
    EXPECT_EQ(run(UpdateRun::Check::AsConfigured), UpdateRun::Outcome::PlayEnabled);
    EXPECT_TRUE(
        run_log->has(LogLevel::Info, "Verificacao rapida: 1 de 3 arquivo(s) confirmados pelo registro"));
    EXPECT_THAT(recorded(), ElementsAre("a.txt", "b.txt"));
    age_record();
    sink = std::make_shared<test::RecordingSink>();
    EXPECT_EQ(run(UpdateRun::Check::AsConfigured), UpdateRun::Outcome::PlayEnabled);
    EXPECT_TRUE(
        run_log->has(LogLevel::Info, "Verificacao rapida: 2 de 3 arquivo(s) confirmados pelo registro"));
    EXPECT_TRUE(run_log->has(LogLevel::Info, "Integridade: 0 de 3 desatualizado(s)"));
    const auto calls = sink->calls();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "info MD5: 3/3"), calls.end());
    EXPECT_EQ(test::read_file(dir / "a.txt"), "aaX");

    // The full check: every file hashed, the changed one downloaded again, the record renewed.
    EXPECT_EQ(run(UpdateRun::Check::Full), UpdateRun::Outcome::PlayEnabled);
    EXPECT_TRUE(run_log->has(LogLevel::Info, "Integridade: 1 de 3 desatualizado(s)"));
    EXPECT_FALSE(
        run_log->has(LogLevel::Info, "Verificacao rapida: 2 de 3 arquivo(s) confirmados pelo registro"))
        << "no record read";
    EXPECT_EQ(test::read_file(dir / "a.txt"), "aaa");
    EXPECT_THAT(recorded(), ElementsAre("a.txt", "b.txt"));
}

// The ".part"s an earlier run left beside files that are current now go once the check is done;
// an outdated file's ".part" is its download's to write over, and a player's own "x.part" beside
// no listed file stays.
TEST_F(UpdateRunTest, StalePartsOfCurrentFilesGoOnceTheCheckIsDone) {
    test::write_file(dir / "current.bin", "current");
    test::write_file(dir / "current.bin.part", "stale");
    test::write_file(dir / "outdated.bin.part", "a piece of an earlier download");
    test::write_file(dir / "notes.part", "the player's");
    serve(manifest_of({{"current.bin", Md5::hex_of("current")}, {"outdated.bin", Md5::hex_of("new")}}),
          {{"outdated.bin", "new"}});
    {
        // Not while another launcher holds the folder: its download may be writing there.
        InstallLock other(dir.path());
        ASSERT_EQ(other.acquire(), InstallLock::Outcome::Held);
        EXPECT_EQ(run(), UpdateRun::Outcome::Failed);
        EXPECT_EQ(test::read_file(dir / "current.bin.part"), "stale");
    }
    EXPECT_EQ(run(), UpdateRun::Outcome::PlayEnabled);
    EXPECT_FALSE(std::filesystem::exists(dir / "current.bin.part"));
    EXPECT_FALSE(std::filesystem::exists(dir / "outdated.bin.part"));  // moved into place
    EXPECT_EQ(test::read_file(dir / "outdated.bin"), "new");
    EXPECT_EQ(test::read_file(dir / "notes.part"), "the player's");
    // Right after the second run's check.
    const auto messages = log.messages();
    const auto checked =
        std::find(messages.rbegin(), messages.rend(), "Integridade: 1 de 2 desatualizado(s)").base();
    ASSERT_TRUE(checked != messages.begin() && checked != messages.end()) << testing::PrintToString(messages);
    EXPECT_EQ(*checked, "Arquivos .part antigos removidos: 1 (5.0 B)") << testing::PrintToString(messages);
}

// The files a release no longer has go once every file is current, before Play: those with the
// bytes the release left, not one the player changed; a "removed" it cannot read fails nothing.
// A run that ends with files that failed removes nothing, nor does one that does not hold the
// folder.
TEST_F(UpdateRunTest, FilesTheReleaseNoLongerHasGoBeforePlay) {
    auto manifest = nlohmann::json::parse(
        manifest_of({{"kept.bin", Md5::hex_of("kept")}, {"new.bin", Md5::hex_of("new")}}));
    manifest["removed"] =
        nlohmann::json::array({nlohmann::json::array({"old/a.bin", Md5::hex_of("a")}),
                               nlohmann::json::array({"changed.bin", Md5::hex_of("as released")}), "junk",
                               nlohmann::json::array({"gone.bin", Md5::hex_of("gone")})});
    test::write_file(dir / "kept.bin", "kept");
    test::write_file(dir / "old/a.bin", "a");
    test::write_file(dir / "changed.bin", "the player's");
    server.script("/updater/index.json", {test::Reply(200, manifest.dump())});
    const auto store = server.serve_files("/files/", {{"new.bin", "other bytes"}});
    server.start();
    Config::set("MANIFEST_URL", server.url("/updater/index.json"));

    // Files that failed: nothing removed.
    EXPECT_EQ(run(), UpdateRun::Outcome::Failed);
    EXPECT_TRUE(std::filesystem::exists(dir / "old/a.bin"));
    EXPECT_FALSE(log.has("Removido: old/a.bin"));

    store->put("new.bin", "new");
    sink = std::make_shared<test::RecordingSink>();
    EXPECT_EQ(run(), UpdateRun::Outcome::PlayEnabled);
    EXPECT_FALSE(std::filesystem::exists(dir / "old"));
    EXPECT_EQ(test::read_file(dir / "changed.bin"), "the player's");
    EXPECT_EQ(test::read_file(dir / "new.bin"), "new");
    const auto messages = log.messages();
    const auto at = [&](const std::string& m) { return std::find(messages.begin(), messages.end(), m); };
    ASSERT_NE(at("Removido: old/a.bin"), messages.end()) << testing::PrintToString(messages);
    EXPECT_NE(at("Mantido (alterado pelo jogador): changed.bin"), messages.end());
    EXPECT_TRUE(
        log.has(LogLevel::Warning,
                "Lista 'removed' do manifest: 1 entrada(s) ignorada(s), a primeira: \"junk\" (ilegivel)"));
    EXPECT_LT(at("OK: new.bin"), at("Removido: old/a.bin"));
    const auto all = sink->calls();
    EXPECT_THAT(std::vector<std::string>(all.end() - 4, all.end()),
                ElementsAre("status Atualizacao concluida! success", "progress 1.000000",
                            "info 1/1 arquivos baixados", "play"));

    // Nothing outdated: the same, before "Cliente atualizado!", but only while the run holds
    // the folder.
    test::write_file(dir / "old/a.bin", "a");
    {
        InstallLock other(dir.path());
        ASSERT_EQ(other.acquire(), InstallLock::Outcome::Held);
        EXPECT_EQ(run(), UpdateRun::Outcome::PlayEnabled);
        EXPECT_TRUE(std::filesystem::exists(dir / "old/a.bin"));
    }
    sink = std::make_shared<test::RecordingSink>();
    EXPECT_EQ(run(), UpdateRun::Outcome::PlayEnabled);
    EXPECT_FALSE(std::filesystem::exists(dir / "old"));
    EXPECT_EQ(sink->calls().back(), "play");
}

// Only the launcher that holds the install folder writes there: a run without it (another
// launcher holds the folder, or its lock could not be had, or was let go at the program's end)
// checks the files and, with some outdated, downloads nothing, writes nothing, and says why. A
// run handed the held lock, or one that takes it itself, downloads.
TEST_F(UpdateRunTest, OnlyARunThatHoldsTheFolderWritesThere) {
    test::write_file(dir / "current.txt", "current");
    test::write_file(dir / "data/old.bin", "old");
    serve(manifest_of({{"current.txt", Md5::hex_of("current")}, {"data/old.bin", Md5::hex_of("new")}}),
          {{"data/old.bin", "new"}});
    const auto run_with = [&](std::shared_ptr<const InstallLock> lock) {
        sink = std::make_shared<test::RecordingSink>();
        return UpdateRun(test::no_wait_session(), sink, {}, {}, std::move(lock)).run();
    };
    const std::string busy = "Erro: nada foi baixado, outra instancia do LorvOnline usa esta pasta.";
    {
        InstallLock other(dir.path());  // another launcher's
        ASSERT_EQ(other.acquire(), InstallLock::Outcome::Held);
        const auto before_held = test::listing(dir.path());
        EXPECT_EQ(run_with({}), UpdateRun::Outcome::Failed);
        EXPECT_EQ(sink->phases(), checking_then({"status " + busy + " failure", "label ERROR failure"}));
        auto refused = std::make_shared<InstallLock>(dir.path());
        EXPECT_EQ(refused->acquire(), InstallLock::Outcome::Busy);
        EXPECT_EQ(run_with(refused), UpdateRun::Outcome::Failed);
        EXPECT_TRUE(sink->has("status " + busy + " failure"));
        EXPECT_EQ(test::listing(dir.path()), before_held) << "the folder changed";
        EXPECT_EQ(server.count("/files/data/old.bin"), 0u);
        EXPECT_TRUE(log.has(
            LogLevel::Error,
            "Nada baixado: 1 arquivo(s) desatualizado(s), outra instancia do LorvOnline usa esta pasta"));
    }
    // Let go at the program's end, while its run was still going: nothing more is written.
    auto released = std::make_shared<InstallLock>(dir.path());
    ASSERT_EQ(released->acquire(), InstallLock::Outcome::Held);
    released->release();
    EXPECT_EQ(run_with(released), UpdateRun::Outcome::Failed);
    EXPECT_TRUE(sink->has("status Erro: nada foi baixado, a trava da pasta ja foi liberada. failure"));

    // Every file current: Play, though the run may write nothing.
    auto failed = std::make_shared<InstallLock>(dir / "missing");
    EXPECT_EQ(failed->acquire(), InstallLock::Outcome::Failed);
    test::write_file(dir / "data/old.bin", "new");
    EXPECT_EQ(run_with(failed), UpdateRun::Outcome::PlayEnabled);
    EXPECT_FALSE(std::filesystem::exists(dir / std::string(INSTALLED_FILES_LIST)));
    test::write_file(dir / "data/old.bin", "old");

    auto held = std::make_shared<InstallLock>(dir.path());
    ASSERT_EQ(held->acquire(), InstallLock::Outcome::Held);
    EXPECT_EQ(run_with(held), UpdateRun::Outcome::PlayEnabled);
    EXPECT_EQ(test::read_file(dir / "data/old.bin"), "new");
    EXPECT_TRUE(held->held());
}

TEST_F(UpdateRunTest, OneOfThreeFailingKeepsPlayDisabled) {
    serve(manifest_of({{"a", Md5::hex_of("A")}, {"b", Md5::hex_of("B")}, {"c", Md5::hex_of("C")}}),
          {{"a", "A"}, {"b", "wrong bytes"}, {"c", "C"}});
    EXPECT_EQ(run(), UpdateRun::Outcome::Failed);
    const auto phases = sink->phases();
    EXPECT_THAT(
        std::vector<std::string>(phases.end() - 2, phases.end()),
        ElementsAre("status Erro: 1 arquivo(s) falharam.\nTente novamente. failure", "label ERROR failure"));
    EXPECT_EQ(std::count(phases.begin(), phases.end(), "play"), 0);
    EXPECT_EQ(test::read_file(dir / "a"), "A");
    EXPECT_EQ(test::read_file(dir / "c"), "C");
    EXPECT_FALSE(std::filesystem::exists(dir / "b"));
    // The status line's details name the file and why.
    EXPECT_EQ(sink->details(), "Falha em b: hash divergente apos download");
}

// What a failed run tells the player to do, by the failures' kinds: a full disk first (no
// file can go in), then a file another program holds, else to try again.
TEST(FailureStatus, SaysWhatThePlayerCanDo) {
    using Kind = platform::FailureKind;
    const auto result = [](std::vector<Kind> kinds) {
        Downloader::Result r{10 - kinds.size(), 10, {}};
        for (std::size_t i = 0; i < kinds.size(); ++i)
            r.failures.push_back({"data/f" + std::to_string(i) + ".bin", "falhou", kinds[i]});
        return r;
    };
    const struct {
        std::vector<Kind> kinds;
        std::string status;
    } cases[] = {
        {{Kind::Other}, "Erro: 1 arquivo(s) falharam.\nTente novamente."},
        {{Kind::Other, Kind::InUse, Kind::InUse},
         "Erro: 3 arquivo(s) falharam.\nArquivo em uso: data/f1.bin"},
        {{Kind::InUse, Kind::NoSpace}, "Erro: 2 arquivo(s) falharam.\nEspaco insuficiente em disco."},
    };
    for (const auto& c : cases) EXPECT_EQ(failure_status(result(c.kinds)), c.status);
}

// Sizes the disk cannot hold stop the run before the first byte: nothing is requested but the
// manifest, nothing is written, and the player is told how much room is missing.
// The manifest's mirrors reach the downloads: with "url" dead, the files come from the mirror
// that keeps the rules, the one that breaks them left out with a warning, and the run ends as
// a whole update does.
TEST_F(UpdateRunTest, WithItsUrlDeadTheFilesComeFromAMirror) {
    const auto dead = "http://127.0.0.1:" + std::to_string(test::closed_port()) + "/files/";
    nlohmann::json manifest{
        {"url", dead},
        {"mirrors", nlohmann::json::array({"ftp://127.0.0.1/files/", server.url("/files/")})},
        {"files", nlohmann::json::array({nlohmann::json::array({"a.txt", Md5::hex_of("aaa")}),
                                         nlohmann::json::array({"b.txt", Md5::hex_of("bbb")})})}};
    serve(manifest.dump(), {{"a.txt", "aaa"}, {"b.txt", "bbb"}});
    EXPECT_EQ(run(), UpdateRun::Outcome::PlayEnabled);
    EXPECT_EQ(test::read_file(dir / "a.txt"), "aaa");
    EXPECT_EQ(test::read_file(dir / "b.txt"), "bbb");
    const auto phases = sink->phases();
    EXPECT_THAT(std::vector<std::string>(phases.end() - 2, phases.end()),
                ElementsAre("status Atualizacao concluida! success", "play"));
    EXPECT_TRUE(
        log.has(LogLevel::Warning, "Espelho ignorado (sem http:// ou https://): \"ftp://127.0.0.1/files/\""));
    EXPECT_TRUE(
        log.has(LogLevel::Warning,
                "Servidor " + dead + " sera evitado no resto desta atualizacao, enquanto outro responder"));
}

TEST_F(UpdateRunTest, ListedSizesBeyondTheFreeSpaceStopTheRunBeforeAnyDownload) {
    const std::uint64_t petabyte = std::uint64_t{1} << 50;
    const nlohmann::json manifest{
        {"url", server.url("/files/")},
        {"files", {{"huge.pak", Md5::hex_of("x"), petabyte}, {"small.txt", Md5::hex_of("y"), 1}}}};
    serve(manifest.dump(), {{"huge.pak", "x"}, {"small.txt", "y"}});
    EXPECT_EQ(run(), UpdateRun::Outcome::Failed);
    const auto phases = sink->phases();
    ASSERT_GE(phases.size(), 2u);
    EXPECT_TRUE(phases[phases.size() - 2].starts_with("status Espaco insuficiente em disco: faltam "))
        << phases[phases.size() - 2];
    EXPECT_TRUE(phases[phases.size() - 2].ends_with(" TB failure")) << phases[phases.size() - 2];
    EXPECT_EQ(phases.back(), "label ERROR failure");
    EXPECT_EQ(server.hits().size(), 1u) << "the manifest alone";
    EXPECT_FALSE(std::filesystem::exists(dir / "huge.pak.part"));
    EXPECT_FALSE(std::filesystem::exists(dir / "small.txt"));
    const auto messages = log.messages();
    EXPECT_TRUE(std::any_of(messages.begin(), messages.end(), [](const std::string& m) {
        return m.starts_with("Espaco insuficiente em ");
    })) << testing::PrintToString(messages);
}

// Two kinds of ending. No server, a body that is not JSON and a 404 all count as connection errors
// and end in OFFLINE; a body that parses but lacks the expected fields or entries ends in ERROR.
TEST_F(UpdateRunTest, FailuresEndInTheirOwnDisplay) {
    const struct {
        std::string manifest;  // empty: the server is unreachable
        int status;
        std::string status_line;  // its start
        std::string label;
        std::string record;
    } cases[] = {
        {"", 0, "status Erro de conexao:\n", "label OFFLINE failure", "Erro de rede"},
        {"<html>", 200, "status Erro de conexao:\n", "label OFFLINE failure", "Erro de rede"},
        {"{}", 404, "status Erro de conexao:\n", "label OFFLINE failure", "Erro de rede"},
        {R"({"url": "x"})", 200, "status Erro: Manifest invalido (faltam campos 'url' ou 'files') failure",
         "label ERROR failure", "Erro fatal"},
        {R"({"url": "x", "files": [["a", null], 5]})", 200, "status Erro: ", "label ERROR failure",
         "Erro fatal"},
    };
    for (const auto& c : cases) {
        test::TestServer one;
        if (!c.manifest.empty()) one.script("/m", {test::Reply(c.status, c.manifest)});
        one.start();
        // The server's address is not used for the unreachable case: a closed port on this machine
        // refuses the connection.
        Config::set("MANIFEST_URL", c.manifest.empty()
                                        ? "http://127.0.0.1:" + std::to_string(test::closed_port()) + "/m"
                                        : one.url("/m"));
        auto recorder = std::make_shared<test::RecordingSink>();
        test::LogCapture records;
        EXPECT_EQ(UpdateRun(test::no_wait_session(), recorder).run(), UpdateRun::Outcome::Failed);
        const auto calls = recorder->calls();
        ASSERT_GE(calls.size(), 2u);
        // Just the start is compared, since what follows in some cases is the text of the
        // underlying error.
        EXPECT_TRUE(calls[calls.size() - 2].starts_with(c.status_line)) << calls[calls.size() - 2];
        EXPECT_EQ(calls.back(), c.label);
        EXPECT_TRUE(records.has(LogLevel::Error, c.record)) << c.manifest;
        EXPECT_TRUE(records.records().back().text.find("\n") != records.records().back().text.size() - 1)
            << "an exception record carries a trace";
    }
}

// missing.txt is not on disk, so it has to be downloaded and the null url matters. The check comes
// after the download display has begun, unlike the empty list above, which ends in play.
TEST_F(UpdateRunTest, NullUrlFailsOnlyOnceSomethingMustBeDownloaded) {
    serve(R"({"url": null, "files": [["missing.txt", "0123456789abcdef0123456789abcdef"]]})");
    run();
    EXPECT_THAT(sink->phases(),
                testing::ElementsAreArray(checking_then(
                    {"status Baixando atualizacao\n(1 arquivos) progress", "label DOWNLOAD ",
                     "status Erro: Manifest com 'url' invalida: null failure", "label ERROR failure"})));
    const auto all = sink->calls();
    // The bar is set back to zero for the download, which phases() would not show.
    EXPECT_EQ(all[all.size() - 4], "progress 0.000000");
}

// The store's address must say http:// or https://; anything else ends the run before any
// request, and the status quotes the value cut as a malformed entry is.
// A store address the run could never download from is refused before the install is hashed,
// even when every file is current: the manifest is broken, whatever this install needs.
TEST_F(UpdateRunTest, AStoreAddressWithoutHttpIsRefusedBeforeTheCheck) {
    test::write_file(dir / "a.txt", "aaa");
    serve(nlohmann::json{
        {"url", "ftp://127.0.0.1/files/"},
        {"files", nlohmann::json::array({nlohmann::json::array({"a.txt", Md5::hex_of("aaa")})})}}
              .dump());
    EXPECT_EQ(run(), UpdateRun::Outcome::Failed);
    const auto phases = sink->phases();
    EXPECT_THAT(std::vector<std::string>(phases.end() - 2, phases.end()),
                ElementsAre("status Erro: Manifest com 'url' invalida: \"ftp://127.0.0.1/files/\" failure",
                            "label ERROR failure"));
    const auto messages = log.messages();
    EXPECT_TRUE(std::none_of(messages.begin(), messages.end(),
                             [](const std::string& m) { return m.starts_with("Integridade:"); }));
}

TEST_F(UpdateRunTest, StoreAddressWithoutHttpFailsBeforeAnyRequest) {
    // 121 bytes: one for "x" and 120 for the letters. The odd first byte puts every letter at an
    // even offset once the opening quote is counted, so a cut at 77 bytes would split one.
    const std::string accented = "x" + [] {
        std::string a;
        for (int i = 0; i < 60; ++i) a += "\xc3\xa1";  // "á": two bytes each
        return a;
    }();
    nlohmann::json numbers = nlohmann::json::array();
    for (int i = 0; i < 40; ++i) numbers.push_back(i);
    // A long value is cut to at most 77 bytes of its JSON text, then "..." is added. For 300
    // letters u that is the opening quote and 76 letters; the closing quote is lost. Short values
    // are shown whole, quotes included.
    const struct {
        nlohmann::json url;
        std::string shown;
    } cases[] = {
        {nullptr, "null"},
        {"ftp://127.0.0.1/files/", "\"ftp://127.0.0.1/files/\""},
        {"www.lorvonline.com/files/", "\"www.lorvonline.com/files/\""},
        {std::string(300, 'u'), "\"" + std::string(76, 'u') + "..."},
        {numbers, numbers.dump().substr(0, 77) + "..."},
        // Never cut inside a character: 76 bytes, the quote, "x" and 37 letters "á".
        {accented, "\"" + accented.substr(0, 75) + "..."},
    };
    for (const auto& c : cases) {
        test::TestServer one;
        nlohmann::json manifest{{"url", c.url}, {"files", nlohmann::json::array()}};
        // The file is not on disk, so the run needs the store's address; with an empty list the
        // bad url would go unnoticed.
        manifest["files"].push_back({"missing.bin", ""});
        one.script("/m", {test::Reply(200, manifest.dump())});
        one.start();
        Config::set("MANIFEST_URL", one.url("/m"));
        auto recorder = std::make_shared<test::RecordingSink>();
        UpdateRun(test::no_wait_session(), recorder).run();
        const auto phases = recorder->phases();
        EXPECT_THAT(std::vector<std::string>(phases.end() - 2, phases.end()),
                    ElementsAre("status Erro: Manifest com 'url' invalida: " + c.shown + " failure",
                                "label ERROR failure"));
        EXPECT_EQ(one.hits().size(), 1u) << "the manifest alone";
    }
}

// serve() is used for its running server: the address has the right port and path and lacks just
// the scheme, so the empty list of hits shows that the run did not guess one.
TEST_F(UpdateRunTest, ManifestAddressWithoutHttpIsAConnectionErrorWithoutARequest) {
    serve(R"({"url": null, "files": []})");
    const auto address = "127.0.0.1:" + std::to_string(server.port()) + "/updater/index.json";
    Config::set("MANIFEST_URL", address);
    run();
    EXPECT_THAT(
        sink->phases(),
        ElementsAre("label CHECKING ", "status Encerrando instancias do cliente... ",
                    "status Buscando lista de arquivos... ",
                    "status Erro de conexao:\nEndereco sem http:// ou https://: " + address + " failure",
                    "label OFFLINE failure"));
    EXPECT_TRUE(server.hits().empty());
}

// a.dat is downloaded through a.dat.part, so the second entry would collide with it. The later
// entry alone is refused; a.dat arrives as usual, and no a.dat.part is left behind.
TEST_F(UpdateRunTest, AnEntryInAnotherEntrysTemporaryNameFailsTheRun) {
    serve(manifest_of({{"a.dat", Md5::hex_of("A")}, {"a.dat.part", Md5::hex_of("P")}}),
          {{"a.dat", "A"}, {"a.dat.part", "P"}});
    run();
    const auto phases = sink->phases();
    EXPECT_THAT(
        std::vector<std::string>(phases.end() - 3, phases.end()),
        ElementsAre("label DOWNLOAD ", "status Erro: 1 arquivo(s) falharam.\nTente novamente. failure",
                    "label ERROR failure"));
    EXPECT_EQ(test::read_file(dir / "a.dat"), "A");
    EXPECT_FALSE(std::filesystem::exists(dir / "a.dat.part"));
    EXPECT_TRUE(log.has(LogLevel::Error,
                        "Falha em a.dat.part: e o arquivo temporario de a.dat, que o manifest lista antes"));
}

// A link in the install folder leads elsewhere; "lnk/../x.bin" names install/x.bin by its text,
// the file the downloader writes. The check must hash that file too, not the one beside the
// link's target (whose digest the manifest lists), or it finds nothing to do and x.bin is
// never installed.
TEST_F(UpdateRunTest, AnEntryThroughALinkAndBackIsCheckedWhereItIsInstalled) {
    test::TempDir outside;
    std::filesystem::create_directories(outside / "sub");
    test::write_file(outside / "x.bin", "payload");
    std::filesystem::create_directory_symlink(outside / "sub", dir / "lnk");
    serve(manifest_of({{"lnk/../x.bin", Md5::hex_of("payload")}}),
          {{"x.bin", "payload"}, {"lnk/../x.bin", "payload"}});

    EXPECT_EQ(run(), UpdateRun::Outcome::PlayEnabled);
    EXPECT_TRUE(log.has(LogLevel::Info, "Integridade: 1 de 1 desatualizado(s)"));
    EXPECT_EQ(test::read_file(dir / "x.bin"), "payload");
    EXPECT_EQ(test::read_file(outside / "x.bin"), "payload");
    EXPECT_FALSE(std::filesystem::exists(outside / "sub" / "x.bin"));
}

// A program already current may have been installed by a launcher that knew no modes: it is
// made runnable for whoever may read it; a program that runs and a plain file keep theirs.
TEST_F(UpdateRunTest, CurrentProgramsThatWouldNotRunAreMadeRunnable) {
    const struct {
        const char* path;
        bool program;
        std::filesystem::perms before, after;
    } rows[] = {
        {"runtime/client.bin", true, std::filesystem::perms(0644), std::filesystem::perms(0755)},
        {"runtime/own.bin", true, std::filesystem::perms(0600), std::filesystem::perms(0700)},
        {"runtime/runs.bin", true, std::filesystem::perms(0750), std::filesystem::perms(0750)},
        {"data/plain.dat", false, std::filesystem::perms(0600), std::filesystem::perms(0600)},
    };
    nlohmann::json files = nlohmann::json::array();
    for (const auto& row : rows) {
        test::write_file(dir / row.path, row.path);
        std::filesystem::permissions(dir / row.path, row.before);
        files.push_back(row.program
                            ? nlohmann::json{row.path, Md5::hex_of(row.path), nullptr, {{"executable", true}}}
                            : nlohmann::json{row.path, Md5::hex_of(row.path)});
    }
    serve(test::manifest_text(server.url("/files/"), files));
    EXPECT_EQ(run(), UpdateRun::Outcome::PlayEnabled);
    for (const auto& row : rows)
        EXPECT_EQ(std::filesystem::status(dir / row.path).permissions(), row.after) << row.path;
    EXPECT_TRUE(log.has(LogLevel::Info, "Permissao de execucao dada a runtime/client.bin"));
    EXPECT_FALSE(log.has(LogLevel::Info, "Permissao de execucao dada a runtime/runs.bin"));
}

// A server that asks for more time than the backoff's cap (here 27.8 hours) gets the cap, two
// minutes, and while the run waits the player is told the server asked for it and for how long.
TEST_F(UpdateRunTest, RetryAfterIsCappedAndShownWhileTheRunWaits) {
    // The replies are given in order: the first request gets the 503, the retry gets a manifest
    // with nothing to do, so the run can end in play.
    server.script("/updater/index.json", {test::Reply(503, "", {{"Retry-After", "100000"}}),
                                          test::Reply(200, R"({"url": null, "files": []})")});
    server.start();
    const auto url = server.url("/updater/index.json");
    Config::set("MANIFEST_URL", url);
    std::vector<double> waits;  // asked for, never waited through
    SessionOptions options;
    // The policy calls this function in place of sleeping. It holds waits by reference, so waits
    // has to outlive the run.
    options.retry = RetryPolicy([&](RetryPolicy::Seconds s) { waits.push_back(s.count()); });
    UpdateRun(std::make_shared<HttpSession>(std::move(options)), sink).run();

    // One wait of 120 seconds: the braces make a list with a single element, not 120 elements.
    EXPECT_EQ(waits, std::vector<double>{120});
    EXPECT_THAT(sink->phases(), ElementsAre("label CHECKING ", "status Encerrando instancias do cliente... ",
                                            "status Buscando lista de arquivos... ",
                                            "status Servidor pediu para aguardar 120 s ",
                                            "status Verificando integridade... ", "label CHECKING ",
                                            "status Cliente atualizado! success", "play"));
    // The player sees the capped figure alone; the log keeps what the server asked for beside it.
    EXPECT_TRUE(
        log.has(LogLevel::Warning, "Servidor pediu para aguardar 100000 s em " + url + ": aguardando 120 s"))
        << testing::PrintToString(log.messages());
}

// Settings out of their range stop the run where they are read, with their name in the status:
// no thread pool of a million, no time-out that overflows, no chunk of one byte, no buffer
// the memory cannot hold.
TEST_F(UpdateRunTest, SettingsOutOfRangeStopTheRunWithTheirName) {
    serve(manifest_of({{"a.dat", Md5::hex_of("A")}}), {{"a.dat", "A"}});
    const struct {
        const char* name;
        nlohmann::json value;
        const char* expected;
    } cases[] = {
        {"MAX_WORKERS_HASH", 1000000, "numero inteiro de 1 a 64"},
        {"MAX_WORKERS_HASH", 0, "numero inteiro de 1 a 64"},
        {"MAX_WORKERS_DL", -3, "numero inteiro de 1 a 64"},
        {"HTTP_TIMEOUT", 1e10, "numero de 0.1 a 3600"},
        {"HTTP_TIMEOUT", 0, "numero de 0.1 a 3600"},
        {"DL_CHUNK", 0, "numero inteiro de 512 a 16777216"},
        {"DL_CHUNK", 1, "numero inteiro de 512 a 16777216"},
        {"HASH_BUFFER", std::int64_t{1} << 62, "numero inteiro de 512 a 16777216"},
        {"HASH_BUFFER", std::uint64_t{18446744073709551615u}, "numero inteiro de 512 a 16777216"},
        {"MAX_MANIFEST_BYTES", 10, "numero inteiro de 1048576 a 4294967296"},
        {"MAX_DOWNLOAD_RATE", -1, "numero inteiro de 0 a 1099511627776"},
        {"MAX_DOWNLOAD_RATE", "100 KB", "numero inteiro"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " = " + c.value.dump());
        test::ScopedConfig settings{{{"RUNTIME_DIR", (dir / "no-client").string()},
                                     {"MANIFEST_URL", server.url("/updater/index.json")},
                                     {c.name, c.value}}};
        std::filesystem::remove(dir / "a.dat");
        sink = std::make_shared<test::RecordingSink>();
        run();
        const auto phases = sink->phases();
        ASSERT_GE(phases.size(), 2u);
        EXPECT_EQ(phases[phases.size() - 2],
                  fmt::format("status Erro: Configuracao {} invalida: esperado {}, "
                              "encontrado {} failure",
                              c.name, c.expected, c.value.dump()));
        EXPECT_EQ(phases.back(), "label ERROR failure");
    }
}

// A manifest body that grows past MAX_MANIFEST_BYTES as it arrives ends the fetch there: the
// run stops with the limit named, before the rest of the body is received.
TEST_F(UpdateRunTest, AManifestPastItsLimitStopsTheRun) {
    // 1048576 bytes is the lowest value the setting accepts, as the table above shows; the
    // manifest below is three times that, all in one entry's hash.
    Config::set("MAX_MANIFEST_BYTES", 1024 * 1024);
    serve(manifest_of({{"a.dat", std::string(3 * 1024 * 1024, 'x')}}));
    run();
    EXPECT_THAT(
        sink->phases(),
        ElementsAre("label CHECKING ", "status Encerrando instancias do cliente... ",
                    "status Buscando lista de arquivos... ",
                    "status Erro: Manifest maior que o limite de 1048576 bytes (MAX_MANIFEST_BYTES) failure",
                    "label ERROR failure"));
    EXPECT_EQ(Config::MAX_MANIFEST_BYTES(), 1024 * 1024);
    // This drops the fixture's other settings too, so it comes after the run.
    Config::reset_to_defaults();
    // 268435456 bytes over a million entries leaves about 268 bytes for each.
    EXPECT_EQ(Config::MAX_MANIFEST_BYTES(), 256 * 1024 * 1024);  // room for a million files
}

}  // namespace
}  // namespace lorv
