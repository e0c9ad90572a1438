/*
 * Exercises loading, editing, resolving and saving the context file against real files and real
 * environment variables. Each test gets a directory of its own and starts with the ZERV_*
 * variables cleared; a test that needs one set declares a further EnvVar, which holds until its
 * scope ends. The usual path is to write YAML text, load it with LoadFrom, change or resolve the
 * File, then save and load again to compare. A base::Error is true when it holds a failure, so
 * ASSERT_FALSE on Save asserts success, while a base::Result is true when it holds a value.
 */
#include "cli/pkg/config/config.hpp"
#include "cli/pkg/base/text.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

namespace config {
namespace {

namespace fs = std::filesystem;

// Sets (or unsets, with nullopt) an environment variable for the life of the object.
class EnvVar {
 public:
  // The old value is copied into a string before the variable changes, because the pointer from
  // getenv may not survive a later setenv or unsetenv.
  EnvVar(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  // Puts back what the constructor found. Objects for the same variable must end in reverse order
  // of creation, as nested scopes and members do, or an older value would overwrite the right one.
  ~EnvVar() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  // Kept as a bare pointer, so the name must outlive the object; the tests pass string literals.
  const char* name_;
  // nullopt means the variable was unset, which is restored differently from one set to an empty
  // string.
  std::optional<std::string> old_;
};

// A temporary directory with the ZERV_* variables cleared.
class ConfigTest : public ::testing::Test {
 protected:
  // The process ID and test name keep test processes running at the same time out of each other's
  // files.
  fs::path dir = fs::path(::testing::TempDir()) / ("zerv-config-" + std::to_string(::getpid()) + "-" +
                                                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
  // These four members are built before SetUp and destroyed after TearDown, so the caller's own
  // settings cannot leak into a test and come back once it is over.
  EnvVar cfg{"ZERV_CONFIG", std::nullopt};
  EnvVar ctx{"ZERV_CONTEXT", std::nullopt};
  EnvVar url{"ZERV_API_URL", std::nullopt};
  EnvVar tok{"ZERV_TOKEN", std::nullopt};

  void SetUp() override {
    // Clears leftovers of an earlier run that ended before TearDown and happened to have the same
    // process ID.
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }

  // Replaces a file of the same name, which lets loops reuse one path.
  std::string write(const std::string& name, const std::string& text) {
    auto p = dir / name;
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // a test loads the file.
    std::ofstream(p) << text;
    return p.string();
  }
  static std::string read(const std::string& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // Gives the permission bits only. The struct starts zeroed, so a path that cannot be examined
  // yields 0 and fails the comparisons with 0700 and 0600.
  static unsigned mode(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 0777;
  }
};

// Shared sample: b has a token but no log-in data, c has every field and is current, d has no
// token. The keys unknown_key and other are there to show that unknown keys are tolerated at both
// levels.
const char* kThree = R"(current_context: c
contexts:
  b: {api_url: "https://b/api", token: tb}
  c:
    api_url: https://c/api
    token: tc
    token_id: "42"
    token_expires_at: 2030-01-02T03:04:05.5Z
    user: ann
    unknown_key: ignored
  d: {api_url: "https://d/api"}
update_check: true
other: 1
)";

TEST_F(ConfigTest, DefaultPathAndMissingFile) {
  // With XDG_CONFIG_HOME unset, the user config directory falls back to .config under HOME, here
  // the empty test directory, so Load finds no file and must still succeed.
  EnvVar home("HOME", dir.string());
  EnvVar xdg("XDG_CONFIG_HOME", std::nullopt);
  auto f = Load();
  ASSERT_TRUE(f) << f.error().message();
  EXPECT_TRUE(f->Names().empty());
  EXPECT_EQ(f->FilePath(), (dir / ".config/zerv/config.yaml").string());

  // Each further variable overrides the one before while that one stays set: XDG_CONFIG_HOME wins
  // over HOME, and ZERV_CONFIG wins over both and is taken as written, even when relative.
  EnvVar xdg2("XDG_CONFIG_HOME", "/somewhere");
  EXPECT_EQ(*Path(), "/somewhere/zerv/config.yaml");
  EnvVar explicitPath("ZERV_CONFIG", "rel/cfg.yaml");
  EXPECT_EQ(*Path(), "rel/cfg.yaml");
}

TEST_F(ConfigTest, LoadReadsTheFileNamedByZervConfig) {
  std::string p = write("named.yaml", kThree);
  EnvVar named("ZERV_CONFIG", p);
  auto f = Load();
  ASSERT_TRUE(f) << f.error().message();
  EXPECT_EQ(f->FilePath(), p);
  EXPECT_EQ(f->Names().size(), 3u);

  // Takes away every source of a path, including the ZERV_CONFIG set above, so Load has to fail
  // before it looks for a file.
  EnvVar home("HOME", std::nullopt);
  EnvVar xdg("XDG_CONFIG_HOME", std::nullopt);
  EnvVar none("ZERV_CONFIG", std::nullopt);
  auto lost = Load();
  ASSERT_FALSE(lost);
  EXPECT_TRUE(lost.error().message().starts_with("locate the config directory: ")) << lost.error().message();
}

TEST_F(ConfigTest, LoadEmptyCommentsAndErrors) {
  // All three texts hold no YAML content, which must load like an empty file rather than fail as a
  // wrong type.
  for (const char* text : {"", "# only a comment\n", "---\n"}) {
    auto f = LoadFrom(write("c.yaml", text));
    ASSERT_TRUE(f) << text << f.error().message();
    EXPECT_TRUE(f->Contexts.empty());
    EXPECT_EQ(f->CurrentContext, "");
  }
  auto p = write("bad.yaml", "contexts: [1, 2\n");
  auto bad = LoadFrom(p);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message().starts_with("parse " + p + ": ")) << bad.error().message();
  // Valid YAML of the wrong shape: contexts must be a mapping, so a list is refused instead of
  // being read as no contexts.
  auto seq = LoadFrom(write("seq.yaml", "contexts: [a]\n"));
  ASSERT_FALSE(seq);
  // Only a file that does not exist counts as empty; a path that exists but cannot be read as a
  // file is an error.
  auto dirRead = LoadFrom(dir.string());
  ASSERT_FALSE(dirRead);
  EXPECT_TRUE(dirRead.error().message().starts_with("read " + dir.string() + ": ")) << dirRead.error().message();
}

TEST_F(ConfigTest, LoadReadsKnownKeysAndSaveWritesThemBack) {
  auto f = LoadFrom(write("config.yaml", kThree));
  ASSERT_TRUE(f) << f.error().message();
  EXPECT_EQ(f->CurrentContext, "c");
  EXPECT_TRUE(f->UpdateCheck);
  EXPECT_EQ(f->Names(), (std::vector<std::string>{"b", "c", "d"}));
  const Context& c = f->Contexts.at("c");
  EXPECT_EQ(c.TokenID, "42");
  EXPECT_EQ(c.User, "ann");
  ASSERT_TRUE(c.TokenExpiresAt);
  EXPECT_EQ(base::FormatRFC3339Nano(*c.TokenExpiresAt), "2030-01-02T03:04:05.5Z");

  ASSERT_FALSE(f->Save());
  std::string saved = read(f->FilePath());
  // Save writes the known keys only, so unknown ones are dropped from the file on the first save.
  EXPECT_EQ(saved.find("unknown_key"), std::string::npos) << saved;
  EXPECT_EQ(saved.find("other"), std::string::npos) << saved;
  EXPECT_LT(saved.find("current_context"), saved.find("contexts")) << saved;
  EXPECT_LT(saved.find("contexts"), saved.find("update_check")) << saved;
  auto again = LoadFrom(f->FilePath());
  ASSERT_TRUE(again) << again.error().message() << "\n" << saved;
  EXPECT_EQ(again->Names(), f->Names());
  // The ID looks like a number and has to survive the round trip as the text 42.
  EXPECT_EQ(again->Contexts.at("c").TokenID, "42");
  EXPECT_EQ(again->Contexts.at("c").TokenExpiresAt, c.TokenExpiresAt);
  EXPECT_EQ(again->Contexts.at("b").Token, "tb");
  EXPECT_TRUE(again->UpdateCheck);
}

// A file is written only when it reads back as the same contexts; texts YAML cannot carry are refused
// with an error that names the context and the key, never the value.
TEST_F(ConfigTest, SaveRefusesWhatWouldNotReadBack) {
  struct Case {
    std::string name;
    Context ctx;
    std::string want;  // "" when the save must succeed and read back
  };
  // The 300 control bytes are valid UTF-8, so that name is refused for not reading back, while
  // \xff, \xfe and the overlong pair \xc0\xaf are refused for their encoding. The last three cases
  // hold characters that are special in YAML, outer blanks, or a long name, and must be written so
  // that they come back unchanged.
  const Case cases[] = {
      {std::string(300, '\x01'), {.APIURL = "https://a/api", .Token = "t"}, "does not read back as written"},
      {"a", {.APIURL = "https://a/api", .Token = "secret\xff"}, "context \"a\": token is not valid UTF-8"},
      {"a", {.APIURL = "https://a/api", .Token = "t", .User = "\xc0\xaf"}, "context \"a\": user is not valid UTF-8"},
      {"bad\xfe", {.APIURL = "https://a/api"}, "is not valid UTF-8"},
      {"a: b #c", {.APIURL = "https://a/api", .Token = "tok: #x"}, ""},
      {"  \xc3\xbc \t", {.APIURL = "https://a/api", .Token = "\"quoted\" \\ 'x'"}, ""},
      {std::string(200, 'n'), {.APIURL = "https://a/api", .Token = "t"}, ""},
  };
  for (const auto& c : cases) {
    // Quoted because some names hold control or invalid bytes that would garble the test output.
    SCOPED_TRACE(base::quote(c.name));
    std::string path = write("config.yaml", "current_context: old\ncontexts:\n  old: {api_url: \"https://o/api\"}\n");
    auto f = LoadFrom(path);
    // EXPECT with continue, here and below, lets the remaining cases run after one fails, where
    // ASSERT would end the test.
    EXPECT_TRUE(f);
    if (!f) continue;
    f->Set(c.name, c.ctx);
    base::Error err = f->Save();
    if (!c.want.empty()) {
      EXPECT_TRUE(err);
      if (!err) continue;
      EXPECT_NE(err.message().find(c.want), std::string::npos) << err.message();
      // Matters for the case whose token begins with this word: the message may name the key but
      // must not show the token.
      EXPECT_EQ(err.message().find("secret"), std::string::npos) << err.message();
      EXPECT_EQ(LoadFrom(path)->Names(), std::vector<std::string>{"old"});  // the old file stays
      continue;
    }
    EXPECT_FALSE(err) << err.message();
    if (err) continue;
    auto again = LoadFrom(path);
    EXPECT_TRUE(again) << again.error().message() << "\n" << read(path);
    if (!again) continue;
    EXPECT_EQ(again->CurrentContext, c.name);
    EXPECT_EQ(again->Contexts.at(c.name).Token, c.ctx.Token);
  }
}

TEST_F(ConfigTest, SaveCreatesPrivateDirectoryAndFileAtomically) {
  // Neither new nor deeper exists yet: loading gives an empty File that remembers the path, and
  // Save has to create both levels.
  std::string target = (dir / "new/deeper/config.yaml").string();
  auto f = LoadFrom(target);
  ASSERT_TRUE(f);
  Context c;
  c.APIURL = "https://h/api";
  c.Token = "yes";  // would read back as a flag if written plainly
  f->Set("prod", c);
  ASSERT_FALSE(f->Save());
  EXPECT_EQ(mode(dir / "new"), 0700u);
  EXPECT_EQ(mode(dir / "new/deeper"), 0700u);
  EXPECT_EQ(mode(target), 0600u);
  // Any other entry would be a temporary file that was not renamed or removed.
  for (const auto& e : fs::directory_iterator(dir / "new/deeper")) {
    EXPECT_EQ(e.path().filename(), "config.yaml") << "left behind: " << e.path();
  }
  auto back = LoadFrom(target);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->CurrentContext, "prod");
  EXPECT_EQ(back->Contexts.at("prod").Token, "yes");

  // An existing file with a loose mode is replaced by a private one.
  ::chmod(target.c_str(), 0644);
  // Save renames a fresh file over the old one, so the mode comes from the new file and the 0644
  // is not carried over.
  ASSERT_FALSE(back->Save());
  EXPECT_EQ(mode(target), 0600u);
}

TEST_F(ConfigTest, SaveFailureLeavesOldFileAndNoTemporary) {
  std::string target = write("config.yaml", "current_context: old\n");
  auto f = LoadFrom(target);
  ASSERT_TRUE(f);
  f->CurrentContext = "new";
  // The target is now a non-empty directory: the rename fails.
  fs::remove(target);
  fs::create_directories(fs::path(target) / "child");
  auto err = f->Save();
  ASSERT_TRUE(err);
  EXPECT_TRUE(err.message().starts_with("write " + target + ": ")) << err.message();
  // The count and the name check work together: exactly one entry, and it is the target, so the
  // temporary file was removed after the failed rename.
  std::size_t entries = 0;
  for (const auto& e : fs::directory_iterator(dir)) {
    ++entries;
    EXPECT_EQ(e.path().string(), target) << "left behind: " << e.path();
  }
  EXPECT_EQ(entries, 1u);

  // A directory that cannot be written: the temporary file cannot be created.
  if (::geteuid() != 0) {
    // Run only for ordinary users, since root may write to the directory whatever its mode.
    fs::path ro = dir / "ro";
    fs::create_directories(ro);
    ::chmod(ro.c_str(), 0500);
    auto g = LoadFrom((ro / "config.yaml").string());
    ASSERT_TRUE(g);
    auto werr = g->Save();
    ASSERT_TRUE(werr);
    // Here the message names the temporary file, as creating it is what failed; the failed rename
    // above names the target.
    EXPECT_TRUE(werr.message().starts_with("write " + ro.string() + "/.config.yaml.tmp-")) << werr.message();
    ::chmod(ro.c_str(), 0700);
  }
}

TEST_F(ConfigTest, SetRemoveUse) {
  auto f = LoadFrom(write("config.yaml", kThree));
  ASSERT_TRUE(f);
  // c was current, so the first remaining name in sorted order, b, takes over. Removing b later,
  // while d is current, leaves the choice alone, and removing the last context empties it.
  ASSERT_FALSE(f->Remove("c"));
  EXPECT_EQ(f->CurrentContext, "b");
  EXPECT_EQ(f->Remove("zz").message(), "context \"zz\" does not exist");
  EXPECT_EQ(f->Use("zz").message(), "context \"zz\" does not exist (known: b, d)");
  ASSERT_FALSE(f->Use("d"));
  EXPECT_EQ(f->CurrentContext, "d");
  ASSERT_FALSE(f->Remove("b"));
  EXPECT_EQ(f->CurrentContext, "d");
  ASSERT_FALSE(f->Remove("d"));
  EXPECT_EQ(f->CurrentContext, "");
  EXPECT_EQ(f->Use("x").message(), "context \"x\" does not exist (known: )");
  f->Set("e", Context{.APIURL = "u", .Token = {}, .TokenID = {}, .TokenExpiresAt = {}, .User = {}});
  EXPECT_EQ(f->CurrentContext, "e");
}

TEST_F(ConfigTest, Resolve) {
  auto f = LoadFrom(write("config.yaml", kThree));
  ASSERT_TRUE(f);

  // An empty name with ZERV_CONTEXT unset falls through to current_context, which is c.
  auto cur = f->Resolve("");
  ASSERT_TRUE(cur);
  EXPECT_EQ(cur->Name, "c");
  EXPECT_EQ(cur->APIURL, "https://c/api");
  EXPECT_EQ(cur->Token, "tc");
  EXPECT_FALSE(cur->FromEnv);
  ASSERT_NE(cur->LoginToken(), nullptr);
  EXPECT_EQ(cur->LoginToken()->TokenID, "42");

  {
    EnvVar c("ZERV_CONTEXT", "b");
    EXPECT_EQ(f->Resolve("")->Token, "tb");
    EXPECT_EQ(f->Resolve("d")->APIURL, "https://d/api");  // the argument wins
  }
  {
    // envtok differs from the stored tc, so the saved log-in is no longer the one in use and
    // LoginToken gives null, although the URL still comes from the context.
    EnvVar t("ZERV_TOKEN", "envtok");
    auto r = f->Resolve("c");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->APIURL, "https://c/api");
    EXPECT_EQ(r->Token, "envtok");
    EXPECT_TRUE(r->FromEnv);
    EXPECT_EQ(r->LoginToken(), nullptr);
  }
  {
    EnvVar t("ZERV_TOKEN", "tc");  // the same token from the environment still names the log-in
    EXPECT_NE(f->Resolve("c")->LoginToken(), nullptr);
  }

  f->CurrentContext = "gone";
  auto missing = f->Resolve("");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "context \"gone\" does not exist; run `zerv login` or `zerv context ls`");
  {
    // With a URL from the environment, a current context that does not exist is no longer an
    // error: the call goes on with no context and no token.
    EnvVar u("ZERV_API_URL", "https://env/api");
    auto r = f->Resolve("");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->APIURL, "https://env/api");
    EXPECT_EQ(r->Token, "");
    EXPECT_FALSE(r->Context);
  }

  // Nothing is configured at all, yet Resolve succeeds with empty fields; callers must check for
  // an empty URL themselves.
  File empty;
  auto none = empty.Resolve("");
  ASSERT_TRUE(none);
  EXPECT_EQ(none->APIURL, "");
  EXPECT_EQ(none->LoginToken(), nullptr);
}

TEST_F(ConfigTest, ResolveSendsAStoredTokenOnlyToItsOwnServer) {
  auto f = LoadFrom(write("config.yaml", kThree));
  ASSERT_TRUE(f);
  struct Case {
    const char* what;
    const char* envURL;
    const char* envToken;  // nullptr: unset
    const char* token;     // the resolved token
  } cases[] = {
      {"the context's URL as stored", "https://c/api", nullptr, "tc"},
      {"the context's URL written another way", " HTTPS://c/api/?x=1 ", nullptr, "tc"},
      {"the context's host without the path", "c", nullptr, "tc"},
      {"another host", "http://127.0.0.1:8080", nullptr, ""},
      {"another path on the same host", "https://c/other", nullptr, ""},
      {"another scheme", "http://c/api", nullptr, ""},
      {"another host with a token of its own", "https://prod.example", "envtok", "envtok"},
      {"a URL that does not normalise", "ftp://c/api", nullptr, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EnvVar u("ZERV_API_URL", c.envURL);
    EnvVar t("ZERV_TOKEN", c.envToken ? std::optional<std::string>(c.envToken) : std::nullopt);
    auto r = f->Resolve("c");
    ASSERT_TRUE(r);
    // The URL comes back exactly as the variable gave it; normalising serves only the comparison.
    EXPECT_EQ(r->APIURL, c.envURL);
    EXPECT_EQ(r->Token, c.token);
    EXPECT_TRUE(r->FromEnv);
    ASSERT_TRUE(r->Context);  // the context that was found stays known
    // The stored context keeps its own token even when the resolved one is empty, so requests must
    // take the token from Resolved, not from its Context.
    EXPECT_EQ(r->Context->Token, "tc");
  }
}

// A token that never expires carries the year 9999; Go's zero time and dates far from today load too, in
// every form of a YAML timestamp, and write back as read.
TEST_F(ConfigTest, TokenExpiryOfEveryYear) {
  struct Case {
    std::string yaml, want;
    bool expiredNow;
  };
  // A missing zone reads as UTC, a bare date as midnight, and a written offset is kept. The second
  // case lies past year 9999 in UTC: 23:59:59 at -12:00 is 11:59:59 on 1 January 10000. The dates
  // are centuries away from now, so expiredNow does not depend on when the test runs.
  const Case cases[] = {
      {"9999-12-31T23:59:59Z", "9999-12-31T23:59:59Z", false},
      {"9999-12-31T23:59:59.999999999-12:00", "9999-12-31T23:59:59.999999999-12:00", false},
      {"2300-01-01 00:00:00", "2300-01-01T00:00:00Z", false},
      {"9999-12-31", "9999-12-31T00:00:00Z", false},
      {"0001-01-01T00:00:00Z", "0001-01-01T00:00:00Z", true},
      {"1600-02-29t12:00:00+14:00", "1600-02-29T12:00:00+14:00", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.yaml);
    auto p = write("far.yaml", "current_context: w\ncontexts:\n  w:\n    api_url: https://w/api\n    token: tw\n"
                               "    token_id: \"7\"\n    token_expires_at: " + c.yaml + "\n");
    auto f = LoadFrom(p);
    ASSERT_TRUE(f) << f.error().message();
    const Context& w = f->Contexts.at("w");
    ASSERT_TRUE(w.TokenExpiresAt);
    EXPECT_EQ(base::FormatRFC3339Nano(*w.TokenExpiresAt), c.want);
    EXPECT_EQ(w.TokenExpired(base::Now()), c.expiredNow);
    auto r = f->Resolve("");
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->APIURL, "https://w/api");
    EXPECT_EQ(r->Token, "tw");

    ASSERT_FALSE(f->Save());
    auto again = LoadFrom(p);
    ASSERT_TRUE(again) << again.error().message() << "\n" << read(p);
    ASSERT_TRUE(again->Contexts.at("w").TokenExpiresAt);
    EXPECT_EQ(*again->Contexts.at("w").TokenExpiresAt, *w.TokenExpiresAt) << read(p);
  }
}

TEST_F(ConfigTest, TokenExpired) {
  auto at = base::ParseRFC3339("2030-01-02T03:04:05Z");
  ASSERT_TRUE(at);
  Context c;
  // A context without an expiry time never counts as expired.
  EXPECT_FALSE(c.TokenExpired(*at));
  c.TokenExpiresAt = *at;
  EXPECT_TRUE(c.TokenExpired(*at));
  EXPECT_FALSE(c.TokenExpired(*base::ParseRFC3339("2030-01-02T03:04:04Z")));
  // 04:04:05 at +01:00 is 03:04:05 in UTC, the very moment of expiry, so instants are compared and
  // not their written form.
  EXPECT_TRUE(c.TokenExpired(*base::ParseRFC3339("2030-01-02T04:04:05+01:00")));
}

}  // namespace
}  // namespace config
