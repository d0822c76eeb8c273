#include "frame/config.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "base/paths.h"
#include "platform/platform.h"
#include "support/test_support.h"

namespace lorv {
namespace {

class ConfigTest : public ::testing::Test {
protected:
    test::ScopedConfig config;

    void load(const std::string& bytes) {
        test::write_file(dir / "updater_config.json", bytes);
        test::ScopedCwd cwd(dir.path());
        Config::load_overrides();
    }

    test::TempDir dir;
};

TEST_F(ConfigTest, DefaultsMatchTheSettingsTable) {
    EXPECT_EQ(Config::APP_NAME(), "LorvOnline");
    EXPECT_EQ(Config::APP_VERSION(), "2.1.0");
    EXPECT_EQ(Config::WINDOW_W(), 780);
    EXPECT_EQ(Config::WINDOW_H(), 500);
    EXPECT_TRUE(Config::MANIFEST_URL().starts_with("https://"));
    EXPECT_TRUE(Config::MANIFEST_URL().ends_with("/updater/index.json"));
    EXPECT_TRUE(Config::NEWS_URL().starts_with("https://"));
    EXPECT_TRUE(Config::NEWS_URL().ends_with("/api/updater/news"));
    EXPECT_EQ(Config::RUNTIME_DIR(), "runtime");
    EXPECT_EQ(Config::SESSION_FILE(), ".lorv_session");
    EXPECT_EQ(Config::CLIENT_ARGS(), std::vector<std::string>{"--updated"});
    EXPECT_EQ(Config::NEWS_CACHE(), "news_cache.json");
    EXPECT_EQ(Config::LOG_FILE(), "LorvOnline.log");
    EXPECT_EQ(Config::CONFIG_FILE(), "updater_config.json");
    // Each account its own lock (which folder that is, is the platform layer's to say).
    EXPECT_EQ(Config::LOCK_FILE(), to_utf8(platform::per_user_path("lorvonline.lock")));
    EXPECT_EQ(Config::HTTP_TIMEOUT(), 15.0);
    EXPECT_EQ(Config::NEWS_TIMEOUT(), 6.0);
    EXPECT_EQ(Config::MAX_WORKERS_HASH(), 6);
    EXPECT_EQ(Config::MAX_WORKERS_DL(), 5);
    EXPECT_EQ(Config::HASH_BUFFER(), 65536);
    EXPECT_EQ(Config::DL_CHUNK(), 32768);
    EXPECT_EQ(Config::MAX_DOWNLOAD_RATE(), 0);  // no limit
    EXPECT_EQ(Config::MAX_MANIFEST_BYTES(), 256 * 1024 * 1024);
    EXPECT_FALSE(Config::ALLOW_HTTP_DOWNGRADE());
    EXPECT_FALSE(Config::QUICK_CHECK());
    EXPECT_EQ(Config::PROXY(), ProxySetting{});       // the system's
    EXPECT_TRUE(Config::STORE_PUBLIC_KEY().empty());  // this build has no store key built in
    EXPECT_EQ(Config::CA_BUNDLE(), "");               // the system's roots
    EXPECT_EQ(Config::names().size(), 26u);
}

// The store's keys: the override file may replace built-in keys, never remove them; without
// built-in keys it may turn the check on, or leave it off. Keys are base64 of 32 bytes, several
// in one text separated by commas or in a list.
TEST_F(ConfigTest, StoreKeysReplaceBuiltInOnesButNeverRemoveThem) {
    const std::string A = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=";
    const std::string B = "AQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQE=";
    const std::string a(32, '\0'), b(32, '\1');
    using Keys = std::vector<std::string>;
    const struct {
        std::string built_in;
        nlohmann::json value;
        std::optional<Keys> keys;  // nullopt: refused
    } cases[] = {
        {"", "", Keys{}},
        {"", nlohmann::json::array(), Keys{}},
        {"", A, Keys{a}},
        {"", " " + A + " , " + B, Keys{a, b}},
        {"", {A, B}, Keys{a, b}},
        {"", "garbage", std::nullopt},
        {"", A + ",", std::nullopt},
        {"", "AAAA", std::nullopt},
        {"", 42, std::nullopt},
        {"", nullptr, std::nullopt},
        {"", {A, 5}, std::nullopt},
        {"", {A + "," + B}, std::nullopt},
        {A, A, Keys{a}},
        {A, B, Keys{b}},
        {A + "," + B, B, Keys{b}},
        {A, "", std::nullopt},
        {A, "  ", std::nullopt},
        {A, nlohmann::json::array(), std::nullopt},
        {A, nullptr, std::nullopt},
        {A, false, std::nullopt},
    };
    for (const auto& c : cases) {
        try {
            EXPECT_EQ(Config::store_keys(c.built_in, c.value), c.keys) << c.built_in << " " << c.value.dump();
        } catch (const ConfigError& e) {
            EXPECT_FALSE(c.keys) << c.built_in << " " << c.value.dump();
            EXPECT_TRUE(
                std::string(e.what()).starts_with("Configuracao STORE_PUBLIC_KEY invalida: esperado "))
                << e.what();
        }
    }
    // Through the override file, as an install sets it.
    load(R"({"STORE_PUBLIC_KEY": ""})");
    EXPECT_TRUE(Config::STORE_PUBLIC_KEY().empty());
    try {
        Config::store_keys(A, Config::value("STORE_PUBLIC_KEY"));
        ADD_FAILURE() << "an empty key removed the built-in one";
    } catch (const ConfigError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Configuracao STORE_PUBLIC_KEY invalida: esperado uma chave publica (o launcher tem chave "
                  "embutida, que so pode ser trocada por outra), encontrado \"\"");
    }
    load(R"({"STORE_PUBLIC_KEY": ")" + B + R"("})");
    EXPECT_EQ(Config::STORE_PUBLIC_KEY(), Keys{b});
}

// Each number is read with its range: a value outside it fails where it is read, naming the
// setting and the range; the ends of the range are accepted.
TEST_F(ConfigTest, NumbersOutsideTheirRangeFailWithTheSettingsName) {
    using Read = std::function<double()>;
    const struct {
        const char* name;
        Read read;
        std::vector<nlohmann::json> refused;
        std::vector<nlohmann::json> accepted;
        const char* range;
    } cases[] = {
        {"MAX_WORKERS_HASH",
         [] { return double(Config::MAX_WORKERS_HASH()); },
         {0, -1, 65, 1000000},
         {1, 64},
         "numero inteiro de 1 a 64"},
        {"MAX_WORKERS_DL",
         [] { return double(Config::MAX_WORKERS_DL()); },
         {0, 1000000},
         {1, 64},
         "numero inteiro de 1 a 64"},
        {"HTTP_TIMEOUT",
         [] { return Config::HTTP_TIMEOUT(); },
         {0, -1, 0.05, 1e10, 1e300},
         {0.1, 3600},
         "numero de 0.1 a 3600"},
        {"NEWS_TIMEOUT", [] { return Config::NEWS_TIMEOUT(); }, {0, 3601}, {0.5, 30}, "numero de 0.1 a 3600"},
        {"HASH_BUFFER",
         [] { return double(Config::HASH_BUFFER()); },
         {0, 1, 511, std::int64_t{1} << 62, std::uint64_t{1} << 63},
         {512, 16 * 1024 * 1024},
         "numero inteiro de 512 a 16777216"},
        {"DL_CHUNK",
         [] { return double(Config::DL_CHUNK()); },
         {0, 1, std::int64_t{1} << 40},
         {512, 32768},
         "numero inteiro de 512 a 16777216"},
        {"MAX_DOWNLOAD_RATE",
         [] { return double(Config::MAX_DOWNLOAD_RATE()); },
         {-1, -1048576, std::int64_t{1} << 41},
         {0, 1, 1048576, std::int64_t{1} << 40},
         "numero inteiro de 0 a 1099511627776"},
        {"MAX_MANIFEST_BYTES",
         [] { return double(Config::MAX_MANIFEST_BYTES()); },
         {0, 1024},
         {1024 * 1024, std::int64_t{4096} * 1024 * 1024},
         "numero inteiro de 1048576 a 4294967296"},
        {"WINDOW_W",
         [] { return double(Config::WINDOW_W()); },
         {0, -780, 100000},
         {1, 16384},
         "numero inteiro de 1 a 16384"},
        {"WINDOW_H",
         [] { return double(Config::WINDOW_H()); },
         {0, std::int64_t{1} << 40},
         {1, 16384},
         "numero inteiro de 1 a 16384"},
    };
    for (const auto& c : cases) {
        for (const auto& value : c.refused) {
            Config::set(c.name, value);
            try {
                c.read();
                ADD_FAILURE() << c.name << " = " << value.dump() << " accepted";
            } catch (const ConfigError& e) {
                EXPECT_EQ(std::string(e.what()), std::string("Configuracao ") + c.name +
                                                     " invalida: esperado " + c.range + ", encontrado " +
                                                     value.dump());
            }
        }
        for (const auto& value : c.accepted) {
            Config::set(c.name, value);
            EXPECT_EQ(c.read(), value.get<double>()) << c.name;
        }
    }
    Config::set("ALLOW_HTTP_DOWNGRADE", "yes");
    EXPECT_THROW(Config::ALLOW_HTTP_DOWNGRADE(), ConfigError);
    Config::set("ALLOW_HTTP_DOWNGRADE", true);
    EXPECT_TRUE(Config::ALLOW_HTTP_DOWNGRADE());
    // A rate written with its unit, or as a fraction, is no number of bytes.
    for (const auto& junk : {nlohmann::json("1 MB"), nlohmann::json(1.5), nlohmann::json(nullptr)}) {
        Config::set("MAX_DOWNLOAD_RATE", junk);
        try {
            Config::MAX_DOWNLOAD_RATE();
            ADD_FAILURE() << junk.dump() << " accepted";
        } catch (const ConfigError& e) {
            EXPECT_EQ(std::string(e.what()),
                      "Configuracao MAX_DOWNLOAD_RATE invalida: esperado numero inteiro, "
                      "encontrado " +
                          junk.dump());
        }
    }
}

// PROXY: the system's, none, or one proxy address; anything else fails where it is read, and
// its error text never shows a password.
TEST_F(ConfigTest, ProxyIsTheSystemsNoneOrOneAddress) {
    load(R"({"PROXY": "http://aluno:s3nha@proxy.escola.example:3128"})");
    EXPECT_EQ(Config::PROXY(),
              (ProxySetting{ProxySetting::Kind::Url, "http://aluno:s3nha@proxy.escola.example:3128"}));
    Config::set("PROXY", "none");
    EXPECT_EQ(Config::PROXY().kind, ProxySetting::Kind::None);
    const struct {
        nlohmann::json value;
        const char* found;
    } refused[] = {
        {3128, "3128"},
        {true, "true"},
        {nullptr, "null"},
        {nlohmann::json::array({"http://proxy.example:3128"}), R"(["http://proxy.example:3128"])"},
        {"proxy.example:3128", R"("proxy.example:3128")"},
        {"socks5://proxy.example:1080", R"("socks5://proxy.example:1080")"},
        {"http://aluno:s3nha@proxy.example:porta", R"("http://***@proxy.example:porta")"},
        {"aluno:s3nha@proxy.example", R"("***@proxy.example")"},
    };
    for (const auto& c : refused) {
        Config::set("PROXY", c.value);
        try {
            Config::PROXY();
            ADD_FAILURE() << c.value.dump() << " accepted";
        } catch (const ConfigError& e) {
            EXPECT_EQ(std::string(e.what()),
                      std::string("Configuracao PROXY invalida: esperado \"\" (o proxy do "
                                  "sistema), \"none\" ou http://host:porta, encontrado ") +
                          c.found);
        }
    }
}

TEST_F(ConfigTest, NoFileChangesNothing) {
    test::ScopedCwd cwd(dir.path());
    Config::load_overrides();
    EXPECT_EQ(Config::APP_NAME(), "LorvOnline");
}

TEST_F(ConfigTest, ExactKeysApplyOthersAreIgnored) {
    load(R"({"APP_NAME": "Outro", "app_version": "9", "NOPE": 1, "HTTP_TIMEOUT": 30,
             "CLIENT_ARGS": [], "LOCK_FILE": "/x/y.lock"})");
    EXPECT_EQ(Config::APP_NAME(), "Outro");
    EXPECT_EQ(Config::APP_VERSION(), "2.1.0");
    EXPECT_EQ(Config::HTTP_TIMEOUT(), 30.0);
    EXPECT_EQ(Config::NEWS_TIMEOUT(), 6.0);
    EXPECT_TRUE(Config::CLIENT_ARGS().empty());
    EXPECT_EQ(Config::LOCK_FILE(), "/x/y.lock");
}

TEST_F(ConfigTest, RepeatedKeyCountsWithItsLastValue) {
    load(R"({"APP_NAME": "A", "APP_NAME": "B"})");
    EXPECT_EQ(Config::APP_NAME(), "B");
}

TEST_F(ConfigTest, FilesThatAreNotAnObjectChangeNothing) {
    const std::string not_accepted[] = {
        "[1, 2]",
        "42",
        "\"APP_NAME\"",
        "null",
        "{\"APP_NAME\": \"X\"",               // not an object, or broken
        "\xEF\xBB\xBF{\"APP_NAME\": \"X\"}",  // byte-order mark
        "{\"APP_NAME\": \"\xC3\x28\"}",       // invalid UTF-8
        "",
        std::string(200000, '[') + std::string(200000, ']'),  // deeply nested
    };
    for (const auto& bytes : not_accepted) {
        load(bytes);
        EXPECT_EQ(Config::APP_NAME(), "LorvOnline") << bytes.substr(0, 40);
    }
}

TEST_F(ConfigTest, OversizedFileIsNotRead) {
    load("{\"APP_NAME\": \"X\", \"pad\": \"" + std::string(Config::MAX_OVERRIDE_BYTES, 'a') + "\"}");
    EXPECT_EQ(Config::APP_NAME(), "LorvOnline");
}

TEST_F(ConfigTest, ValueOfAnotherKindFailsOnlyWhereRead) {
    load(R"({"HTTP_TIMEOUT": "30", "WINDOW_W": 780.5, "CLIENT_ARGS": "--x", "APP_NAME": 7})");
    EXPECT_THROW(Config::HTTP_TIMEOUT(), ConfigError);
    EXPECT_THROW(Config::WINDOW_W(), ConfigError);
    EXPECT_THROW(Config::CLIENT_ARGS(), ConfigError);
    EXPECT_THROW(Config::APP_NAME(), ConfigError);
    EXPECT_EQ(Config::display_text("APP_NAME"), "7");
    EXPECT_EQ(Config::NEWS_TIMEOUT(), 6.0);
}

}  // namespace
}  // namespace lorv
