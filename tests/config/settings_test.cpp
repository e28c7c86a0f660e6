/*
 * Exercises the config functions against a real file and real environment variables, inside a
 * temporary folder that APPDATA points to. A typical case builds a Settings, writes a file or sets
 * a variable, then calls a getter on a freshly read SessionFile, so one check covers parsing and
 * precedence together. The writer cases read the file back, as bytes and through the getters, to
 * show what a rewrite keeps. Where a complaint is expected, a SaidLines object has to exist before
 * the call under test, since its text is compared afterwards.
 */
#include <gtest/gtest.h>

#include <optional>

#include "common/fs.h"
#include "config/config.h"
#include "support/env_guard.h"
#include "support/said_lines.h"
#include "support/temp_dir.h"

namespace {

using test_support::EnvGuard;
using test_support::read_text;
using test_support::TempDir;
using test_support::write_text;

// The first-start template, written out by hand so that a wrong byte in the code shows.
constexpr std::string_view expected_template =
    "# Zarvo launcher configuration.\n"
    "# Uncomment and edit any value to override it. Precedence for each setting:\n"
    "#   environment variable  >  this file  >  built-in default (shown below).\n"
    "\n"
    "[session]\n"
    "# Username remembered from the last login (managed automatically).\n"
    "#remembered_username = \"\"\n"
    "\n"
    "# Where the launcher downloads updates from.\n"
    "[endpoints]\n"
    "# Manifest + game data packs (env: SYNC_URL).\n"
    "#sync_url = \"http://downloads.zarvo.online:8085\"\n"
    "# Game-client release archives (env: RELEASES_HOST).\n"
    "#releases_host = \"http://downloads.zarvo.online:8086\"\n"
    "\n"
    "# Network settings forwarded to the game client as CLI arguments on launch.\n"
    "[game]\n"
    "# SpacetimeDB server (env: ZARVO_SERVER_URL -> --server-url).\n"
    "#server_url = \"https://maincloud.spacetimedb.com\"\n"
    "# Auth service base URL (env: ZARVO_AUTH_URL). Used both for the launcher login\n"
    "# ({auth_url}/login) and forwarded to the game as --auth-url. Its issuer must\n"
    "# match what the SpacetimeDB server accepts.\n"
    "#auth_url = \"https://auth.zarvo.online\"\n"
    "# Database name (env: ZARVO_DATABASE -> --database).\n"
    "#database_name = \"zarvo-server\"\n"
    "\n"
    "[network]\n"
    "# Download limit for all downloads together, in KiB/s; 0 means no limit\n"
    "# (env: ZARVO_MAX_DOWNLOAD_KIB_PER_S).\n"
    "#max_download_kib_per_s = 0\n"
    "\n"
    "[display]\n"
    "# The graphics back end (d3d11, opengl or software), written by the launcher when\n"
    "# the default one cannot draw its window; delete the line to try the default again.\n"
    "# The QSG_RHI_BACKEND environment variable, when set, wins.\n"
    "#renderer = \"software\"\n";

// A data root in a fresh folder, with every launcher variable cleared.
struct Settings {
    // Declared before env, so it is destroyed after it: the folder object outlives the guard on
    // the variable that names it.
    TempDir dir;
    EnvGuard env;
    // The settings path is derived from APPDATA, so this has to run before any config call;
    // otherwise a test could reach the real user's settings.
    Settings() { env.set("APPDATA", common::path_to_utf8(dir.path())); }
    // Spelled out instead of calling config_path(), so that a wrong path in the config code makes
    // the file comparisons fail.
    std::filesystem::path file() const { return dir / "zarvo/session.toml"; }
    void write(std::string_view text) const { write_text(file(), text); }
};

// The host comparison drops the last four characters, the port digits, so both addresses are
// compared up to and including the colon. A port of another length would break that cut.
TEST(Defaults, FollowTheSchemePortAndPathRules) {
    EXPECT_TRUE(config::defaults::sync_url.starts_with("http://"));
    EXPECT_TRUE(config::defaults::sync_url.ends_with(":8085"));
    EXPECT_TRUE(config::defaults::releases_host.starts_with("http://"));
    EXPECT_TRUE(config::defaults::releases_host.ends_with(":8086"));
    // Both download endpoints share one host.
    EXPECT_EQ(config::defaults::sync_url.substr(0, config::defaults::sync_url.size() - 4),
              config::defaults::releases_host.substr(0, config::defaults::releases_host.size() - 4));
    for (auto url : {config::defaults::server_url, config::defaults::auth_url}) {
        SCOPED_TRACE(url);
        EXPECT_TRUE(url.starts_with("https://"));
        EXPECT_EQ(url.substr(8).find_first_of(":/"), std::string_view::npos);
    }
    EXPECT_EQ(config::defaults::database_name, "zarvo-server");
}

TEST(Template, IsWrittenByteForByteOnFirstStart) {
    Settings settings;
    EXPECT_EQ(config::config_template(), expected_template);
    // The zarvo folder does not exist yet, so this call has to create it as well as the file.
    config::ensure_config_exists();
    EXPECT_EQ(read_text(settings.file()), expected_template);
    EXPECT_FALSE(std::filesystem::exists(settings.dir / "zarvo/session.toml.tmp"));
    // Every key is commented out: nothing changes what the getters resolve.
    EXPECT_EQ(config::sync_url(config::read_config_file()), config::defaults::sync_url);
    EXPECT_EQ(config::releases_host(config::read_config_file()), config::defaults::releases_host);
    EXPECT_EQ(config::auth_url(config::read_config_file()), config::defaults::auth_url);
    // A missing name and an empty one both read as no session, so callers never receive an empty
    // string from the template.
    EXPECT_EQ(config::read_session(), std::nullopt);
}

// Existence alone decides, not content: an empty file, a malformed one and a valid one must each
// come back unchanged, byte for byte.
TEST(Template, NeverTouchesWhatIsAlreadyThere) {
    for (std::string_view contents :
         {"", "this is [not toml", "[session]\nremembered_username = \"ana\"\n"}) {
        SCOPED_TRACE(contents);
        Settings settings;
        settings.write(contents);
        config::ensure_config_exists();
        EXPECT_EQ(read_text(settings.file()), contents);
    }
    Settings settings;
    // Makes session.toml itself a folder. It exists, so the template is not written; it cannot be
    // read as a file, so the getters give defaults; and a save cannot rename a file over it.
    std::filesystem::create_directories(settings.file());
    config::ensure_config_exists();
    EXPECT_TRUE(std::filesystem::is_directory(settings.file()));
    EXPECT_EQ(config::sync_url(config::read_config_file()), config::defaults::sync_url);
    // Constructed only now, so the captured text starts with what write_session says.
    const test_support::SaidLines said_lines;
    config::write_session("ana", true);
    const std::string said = said_lines.text();
    EXPECT_TRUE(std::filesystem::is_directory(settings.file()));
    EXPECT_TRUE(said.starts_with("[config] the settings were not saved: renaming ")) << said;
    // The failed rename must also clean up the temporary file it was going to move into place.
    EXPECT_FALSE(std::filesystem::exists(settings.dir / "zarvo/session.toml.tmp"));
}

TEST(Template, AFailedWriteIsSaid) {
    Settings settings;
    // A plain file takes the name of the folder, so the failure comes at the writing step. The
    // message therefore says "writing", where the folder in the file's place above gave
    // "renaming".
    write_text(settings.dir / "zarvo", "a file where the folder goes");
    const test_support::SaidLines said_lines;
    config::ensure_config_exists();
    const std::string said = said_lines.text();
    EXPECT_TRUE(said.starts_with("[config] the settings template was not written: writing ")) << said;
}

TEST(SettingsPath, FollowsAppData) {
    EnvGuard env;
    // Empty is not the same as unset: an empty APPDATA gives a path relative to the working
    // directory, while on Windows an unset one gives no path at all.
    env.set("APPDATA", "");
    EXPECT_EQ(config::config_path(), std::filesystem::path("zarvo") / "session.toml");
    env.set("APPDATA", "C:/Users/ana/AppData/Roaming/");
    // Compared as text because path equality works element by element and would not notice a
    // doubled separator after the trailing slash.
    EXPECT_EQ(common::path_to_utf8(config::config_path().value()),
              common::path_to_utf8(std::filesystem::path("C:/Users/ana/AppData/Roaming/") / "zarvo" /
                                   "session.toml"));
#if defined(_WIN32)
    env.unset("APPDATA");
    EXPECT_EQ(config::config_path(), std::nullopt);
#endif
}

TEST(Resolution, FirstUsableLayerWinsAndIsReturnedUntrimmed) {
    struct Row {
        const char* name;
        std::optional<std::string> env;  // nullopt: unset; "\xff": invalid Unicode
        std::string file;
        std::string expected;
    };
    // White space here is wider than ASCII: the rows use U+00A0 and U+3000 in the variable and
    // U+2003 in the file, and each counts as blank. The file layer is a plain string, so an absent
    // key and an empty one are the same case.
    const Row rows[] = {
        {"nothing set", std::nullopt, "", "default"},
        {"file value", std::nullopt, "http://file", "http://file"},
        {"environment beats file", "http://env", "http://file", "http://env"},
        {"blank environment", "   ", "http://file", "http://file"},
        {"no-break space environment", "\xc2\xa0\xe3\x80\x80", "http://file", "http://file"},
        {"invalid environment", "\xff", "http://file", "http://file"},
        {"environment kept untrimmed", " http://env\t", "", " http://env\t"},
        {"file kept untrimmed", std::nullopt, " http://file ", " http://file "},
        {"white-space file value", std::nullopt, "\t \xe2\x80\x83", "default"},
        {"empty environment", "", "", "default"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A new guard for each row keeps the variable set by one row from deciding the next.
        EnvGuard env;
        // An unset optional compares unequal to any string, so the first row falls past both
        // branches and leaves the variable unset. The "\xff" value is only a marker; the guard's
        // own method produces the invalid text.
        if (row.env == "\xff")
            env.set_invalid_unicode("SYNC_URL");
        else if (row.env)
            env.set("SYNC_URL", *row.env);
        EXPECT_EQ(config::resolve_endpoint("SYNC_URL", row.file, "default"), row.expected);
    }
}

TEST(Getters, ReadEachLayer) {
    Settings settings;
    EXPECT_EQ(config::sync_url(config::read_config_file()), config::defaults::sync_url);
    EXPECT_EQ(config::read_session(), std::nullopt);

    // The blank auth_url stands for a key that is present but unusable: it resolves to the
    // default, just as a missing one does.
    settings.write(
        "[endpoints]\nsync_url = \"http://sync.file\"\nreleases_host = \"http://releases.file\"\n"
        "[game]\nauth_url = \"  \"\n");
    EXPECT_EQ(config::sync_url(config::read_config_file()), "http://sync.file");
    EXPECT_EQ(config::releases_host(config::read_config_file()), "http://releases.file");
    EXPECT_EQ(config::auth_url(config::read_config_file()), config::defaults::auth_url);

    // The three variables take different routes: a blank one falls back to the file, one beats a
    // file value, and one beats the default. The slash at the end of the last must survive.
    settings.env.set("SYNC_URL", "   ");
    settings.env.set("RELEASES_HOST", "http://releases.env");
    settings.env.set("ZARVO_AUTH_URL", "https://auth.env/");
    EXPECT_EQ(config::sync_url(config::read_config_file()), "http://sync.file");
    EXPECT_EQ(config::releases_host(config::read_config_file()), "http://releases.env");
    EXPECT_EQ(config::auth_url(config::read_config_file()), "https://auth.env/");
}

// Parsing is all or nothing for these tables. If good values survived beside a bad one, a later
// save would store a half-read document as though it were complete.
TEST(Reading, OneBadValueDiscardsTheWholeFile) {
    // The faults are, in order: a number for a string, a table for a string, a string for a table,
    // a duplicate key and invalid UTF-8. Each file also holds at least one good value, which would
    // show up below if the reader kept part of it.
    const char* bad_files[] = {
        "[session]\nremembered_username = \"ana\"\n[game]\ndatabase_name = 5\n",
        "[session]\nremembered_username = \"ana\"\n[endpoints.sync_url]\nx = \"y\"\n",
        "session = \"ana\"\n[endpoints]\nsync_url = \"http://x\"\n",
        "[session]\nremembered_username = \"ana\"\n[endpoints]\nsync_url = \"http://x\"\nsync_url = \"y\"\n",
        "[session]\nremembered_username = \"an\xff\"\n[endpoints]\nsync_url = \"http://x\"\n",
    };
    for (const char* text : bad_files) {
        SCOPED_TRACE(text);
        Settings settings;
        settings.write(text);
        const config::SessionFile file = config::read_config_file();
        EXPECT_EQ(file.session.remembered_username, "");
        EXPECT_EQ(file.endpoints.sync_url, "");
        EXPECT_EQ(config::read_session(), std::nullopt);
    }
}

TEST(Reading, IgnoresUnknownKeysAndTables) {
    Settings settings;
    // The unknown entries are numbers and an array on purpose: the rule that a wrong type spoils
    // the file must apply to known keys only. The known keys around them still have to be read.
    settings.write(
        "top = 1\n[session]\nremembered_username = \"ana\"\nextra = 3\n"
        "[game]\nserver_url = \"wss://db\"\n[other]\nx = [1, 2]\n");
    const config::SessionFile file = config::read_config_file();
    EXPECT_EQ(file.session.remembered_username, "ana");
    EXPECT_EQ(file.game.server_url, "wss://db");
    EXPECT_EQ(file.game.database_name, "");
}

// A save does not edit the text in place; it writes the document out from the parsed values. The
// template's comments are lost, and unset settings become empty strings, which still resolve to
// the defaults. Tables for unset network and display settings are not written.
TEST(WriteSession, ReplacesTheTemplateWithThePlainDocument) {
    Settings settings;
    config::ensure_config_exists();
    config::write_session("ana", true);
    EXPECT_EQ(read_text(settings.file()),
              "[session]\nremembered_username = \"ana\"\n\n"
              "[endpoints]\nsync_url = \"\"\nreleases_host = \"\"\n\n"
              "[game]\nserver_url = \"\"\nauth_url = \"\"\ndatabase_name = \"\"\n");
    EXPECT_EQ(config::read_session(), "ana");
    EXPECT_FALSE(std::filesystem::exists(settings.dir / "zarvo/session.toml.tmp"));
}

TEST(WriteSession, KeepsEndpointsAndDropsEverythingElse) {
    Settings settings;
    // Here [game] comes before [endpoints], so the expected text also shows that the output order
    // is fixed and not taken from the input. The spaces inside the values must be kept.
    settings.write(
        "# comment\n[game]\ndatabase_name = \"mi base\"\nunknown = \"x\"\n"
        "[endpoints]\nsync_url = \" http://sync \"\n[extra]\nkey = \"v\"\n");
    config::write_session("ana", true);
    EXPECT_EQ(read_text(settings.file()),
              "[session]\nremembered_username = \"ana\"\n\n"
              "[endpoints]\nsync_url = \" http://sync \"\nreleases_host = \"\"\n\n"
              "[game]\nserver_url = \"\"\nauth_url = \"\"\ndatabase_name = \"mi base\"\n");
    // With false, the name passed in is ignored and the stored one is cleared, while the endpoint
    // and game values stay.
    config::write_session("ignored", false);
    EXPECT_EQ(config::read_session(), std::nullopt);
    EXPECT_EQ(config::read_config_file().endpoints.sync_url, " http://sync ");
    EXPECT_EQ(config::read_config_file().game.database_name, "mi base");
}

TEST(WriteSession, EscapesValuesSoTheyReadBackExactly) {
    // Three spaces are a valid name: unlike an endpoint, a session name is not tested for
    // blankness. The last entry is itself TOML text with quotes and a line break, and must stay
    // one value instead of adding a table or key.
    const std::string names[] = {
        "   ",
        "quote\" back\\slash",
        "tab\tnew\nline\rbell\x07 del\x7f",
        "Jos\xc3\xa9 \xe5\x90\x8d\xf0\x9f\x98\x80",
        "[session]\nremembered_username = \"evil\"",
    };
    for (const auto& name : names) {
        SCOPED_TRACE(name);
        Settings settings;
        config::write_session(name, true);
        EXPECT_EQ(config::read_session(), name);
    }
    Settings settings;
    config::write_session("a\"b\x01", true);
    // The round trips above cannot tell which escapes were used, so this pins the bytes. The count
    // is 10 for the header line, 22 up to the opening quote, 12 for the quoted value and 1 for the
    // line break, 45 in all.
    EXPECT_EQ(read_text(settings.file()).substr(0, 45),
              "[session]\nremembered_username = \"a\\\"b\\u0001\"\n");
}

TEST(WriteSession, ReplacesAnUnusableFileAndSavesNothingWithoutAPath) {
    Settings settings;
    // The wrong type makes the whole file read as empty, so the save starts from empty values: the
    // name is stored and database_name comes back as "".
    settings.write("[game]\ndatabase_name = 5\n");
    config::write_session("ana", true);
    EXPECT_EQ(config::read_session(), "ana");
    EXPECT_EQ(config::read_config_file().game.database_name, "");

    // Invalid UTF-8 cannot be a TOML string: nothing is written, the old file stays.
    const std::string before = read_text(settings.file());
    // The check has to come before the old file is replaced, or a bad name would cost the user the
    // other settings too.
    config::write_session("bad\xff", true);
    EXPECT_EQ(read_text(settings.file()), before);

#if defined(_WIN32)
    // Without APPDATA there is no path, so the save has to return quietly, and the read that
    // follows finds no session.
    settings.env.unset("APPDATA");
    config::write_session("ana", true);
    EXPECT_EQ(config::read_session(), std::nullopt);
#endif
}

TEST(WriteSession, CreatesTheDataRoot) {
    Settings settings;
    // Two missing levels, with the zarvo folder below them: the save must create the whole chain,
    // not just the last folder.
    settings.env.set("APPDATA", common::path_to_utf8(settings.dir / "deep/er"));
    config::write_session("ana", true);
    EXPECT_EQ(config::read_session(), "ana");
}

TEST(LaunchArgs, ResolveEachSettingAndKeepTheAuthSlash) {
    Settings settings;
    // Vector equality fixes the order as well as the text: server, auth, database.
    EXPECT_EQ(config::game_launch_args(),
              (std::vector<std::string>{"--server-url=https://maincloud.spacetimedb.com",
                                        "--auth-url=https://auth.zarvo.online", "--database=zarvo-server"}));
    settings.write(
        "[game]\nserver_url = \"wss://file\"\nauth_url = \"https://auth.file/\"\ndatabase_name = \" \"\n");
    // The spaces reach the argument unchanged, as no layer trims. The blank database_name in the
    // file counts as unset, so the default name appears.
    settings.env.set("ZARVO_SERVER_URL", " wss://env ");
    EXPECT_EQ(config::game_launch_args(),
              (std::vector<std::string>{"--server-url= wss://env ", "--auth-url=https://auth.file/",
                                        "--database=zarvo-server"}));
    settings.env.set("ZARVO_DATABASE", "otra");
    // Relies on the database argument being last.
    EXPECT_EQ(config::game_launch_args().back(), "--database=otra");
}

}  // namespace

namespace {

// The download limit: the variable, else the file, in KiB/s; what is not a whole number is said
// and ignored alone, and a login's rewrite keeps a valid one.
TEST(DownloadLimit, ResolvesFromTheVariableThenTheFile) {
    // The file column is TOML text, while the variable is a bare number. A blank variable falls
    // through silently; "1e3" is reported and then falls through, so in both cases the file's 100
    // applies.
    struct Row {
        const char* file;
        std::optional<std::string> variable;
        // KiB are multiplied by 1024: 100 gives 102400 and 2048 gives 2097152. Zero means no
        // limit, and is also the result when nothing usable is set.
        std::uint64_t bytes_per_second;
        std::string said;
    } rows[] = {
        {"[network]\nmax_download_kib_per_s = 100\n", std::nullopt, 102400, ""},
        {"[network]\nmax_download_kib_per_s = 0\n", std::nullopt, 0, ""},
        {"", std::nullopt, 0, ""},
        {"[network]\nmax_download_kib_per_s = -5\n", std::nullopt, 0,
         "[config] ignoring max_download_kib_per_s '-5': not a non-negative whole number of KiB/s\n"},
        {"[network]\nmax_download_kib_per_s = 1.5\n", std::nullopt, 0,
         "[config] ignoring max_download_kib_per_s '(not a number)': not a non-negative whole number of "
         "KiB/s\n"},
        {"[network]\nmax_download_kib_per_s = 100\n", "2048", 2097152, ""},
        {"[network]\nmax_download_kib_per_s = 100\n", " ", 102400, ""},
        {"[network]\nmax_download_kib_per_s = 100\n", "1e3", 102400,
         "[config] ignoring ZARVO_MAX_DOWNLOAD_KIB_PER_S '1e3': not a non-negative whole number of KiB/s\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.file) + " / " + row.variable.value_or("(unset)"));
        Settings settings;
        settings.write(row.file);
        if (row.variable)
            settings.env.set("ZARVO_MAX_DOWNLOAD_KIB_PER_S", *row.variable);
        else
            settings.env.unset("ZARVO_MAX_DOWNLOAD_KIB_PER_S");
        // Created after the setup but before the file is read, so complaints from reading and from
        // resolving are both captured.
        const test_support::SaidLines said;
        EXPECT_EQ(config::max_download_bytes_per_s(config::read_config_file()), row.bytes_per_second);
        EXPECT_EQ(said.text(), row.said);
    }
    Settings settings;
    settings.write("[network]\nmax_download_kib_per_s = 64\n");
    config::write_session("ana", true);
    // The field holds the number as text, hence the comparison with "64". The save must carry it
    // over although the login has nothing to do with it.
    EXPECT_EQ(config::read_config_file().network.max_download_kib_per_s, "64");
    EXPECT_EQ(config::read_config_file().session.remembered_username, "ana");
}

}  // namespace

namespace {

// Mirrors: the variable (space-separated) over the file's array; trailing slashes go, and what is
// not an http:// or https:// address is said and left out alone. A login's rewrite keeps them.
TEST(Mirrors, ResolveFromTheVariableThenTheFile) {
    using List = std::vector<std::string>;
    struct Row {
        const char* file;
        std::optional<std::string> variable;
        List mirrors;
        std::string said;
    };
    // The variable replaces the file's list; the two are not merged. Repeated spaces between
    // addresses add no empty entries, and the scheme is matched in any letter case but returned as
    // typed. In the mixed array the complaint about 5 precedes the one about the ftp address,
    // though the address stands first: types are reported before addresses are checked.
    const std::vector<Row> rows = {
        {"", std::nullopt, {}, ""},
        {"[network]\nmirrors = [\"https://b.example/\", \"http://c.example:8085\"]\n",
         std::nullopt,
         {"https://b.example", "http://c.example:8085"},
         ""},
        {"[network]\nmirrors = [\"ftp://d.example\", 5, \"https://e.example\"]\n",
         std::nullopt,
         {"https://e.example"},
         "[config] ignoring a mirror that is not a string\n"
         "[config] ignoring mirror 'ftp://d.example': not an http:// or https:// address\n"},
        {"[network]\nmirrors = \"https://f.example\"\n",
         std::nullopt,
         {},
         "[config] ignoring mirrors: not an array of strings\n"},
        {"[network]\nmirrors = [\"https://b.example\"]\n",
         "  https://x.example/  HTTPS://y.example ",
         {"https://x.example", "HTTPS://y.example"},
         ""},
        {"[network]\nmirrors = [\"https://b.example\"]\n", " ", {"https://b.example"}, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.file) + " / " + row.variable.value_or("(unset)"));
        Settings settings;
        settings.write(row.file);
        if (row.variable)
            settings.env.set("ZARVO_MIRRORS", *row.variable);
        else
            settings.env.unset("ZARVO_MIRRORS");
        const test_support::SaidLines said;
        EXPECT_EQ(config::content_mirrors(config::read_config_file()), row.mirrors);
        EXPECT_EQ(said.text(), row.said);
    }
    Settings settings;
    // Two entries, so that a rewrite which kept only one or changed their order would fail.
    settings.write("[network]\nmirrors = [\"https://b.example\", \"https://c.example\"]\n");
    config::write_session("ana", true);
    EXPECT_EQ(config::read_config_file().network.mirrors, (List{"https://b.example", "https://c.example"}));
    EXPECT_EQ(config::read_config_file().session.remembered_username, "ana");
}

// The renderer a fallback recorded: read when it is one the launcher knows, kept by a login's
// rewrite, and kept out of nothing else.
TEST(Renderer, RecordedReadAndKept) {
    struct Row {
        const char* file;
        // No value covers both a missing key and an ignored one; the said text tells them apart.
        std::optional<std::string> renderer;
        std::string said;
    };
    const std::vector<Row> rows = {
        {"", std::nullopt, ""},
        {"[display]\nrenderer = \"software\"\n", "software", ""},
        {"[display]\nrenderer = \"opengl\"\n", "opengl", ""},
        {"[display]\nrenderer = \"vulkan\"\n", std::nullopt,
         "[config] ignoring renderer 'vulkan': not one of d3d11, opengl, software\n"},
        {"[display]\nrenderer = 3\n", std::nullopt, "[config] ignoring renderer: not a string\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.file);
        Settings settings;
        settings.write(row.file);
        const test_support::SaidLines said;
        EXPECT_EQ(config::display_renderer(config::read_config_file()), row.renderer);
        EXPECT_EQ(said.text(), row.said);
    }
    Settings settings;
    settings.write("[network]\nmirrors = [\"https://b.example\"]\n");
    // Both writers rewrite the whole document, so each has to carry over what the other stored.
    // The mirror, which neither sets, must survive both.
    config::write_renderer("software");
    config::write_session("ana", true);
    const auto file = config::read_config_file();
    EXPECT_EQ(config::display_renderer(file), "software");
    EXPECT_EQ(file.session.remembered_username, "ana");
    EXPECT_EQ(file.network.mirrors, std::vector<std::string>{"https://b.example"});
    // An empty name removes the record, and the table header goes with it, so no empty [display]
    // remains.
    config::write_renderer("");
    EXPECT_EQ(read_text(settings.file()).find("[display]"), std::string::npos);
}

}  // namespace
