// zerv_runtime_source: echoed texts, the credential drift check, the settings comparison, the read
// warnings and the request bodies of settings and credential writes.
#include "internal/provider/runtime_source_resource.hpp"

#include <gtest/gtest.h>

#include <string>

#include "cli/pkg/base/json.hpp"
#include "internal/provider/runtime_source_values.hpp"

namespace provider {
namespace {

using framework::Value;

// Each row gives the model's value, the API's text and the value to keep. The model's form wins
// when the two differ only in surrounding blanks or line endings: "a\r\nb\r\n" against "a\nb"
// stays "a\r\nb\r\n". Otherwise the API's text is taken, and an empty API text becomes null rather
// than "". A null or unknown model has no form to keep, so the API decides alone.
TEST(RuntimeSourceSameText, KeepsTheUsersFormOfTheSameText) {
  struct Case {
    types::String model;
    std::string api;
    types::String want;
  } cases[] = {
      {types::StringValue("KEY\n"), "KEY", types::StringValue("KEY\n")},
      {types::StringValue("a\r\nb\r\n"), "a\nb", types::StringValue("a\r\nb\r\n")},
      {types::StringValue("  https://git.example/r  "), "https://git.example/r",
       types::StringValue("  https://git.example/r  ")},
      {types::StringValue("x"), "y", types::StringValue("y")},
      {types::StringValue("x"), "", types::StringNull()},
      {types::StringNull(), "", types::StringNull()},
      {types::StringNull(), "y", types::StringValue("y")},
      {types::StringUnknown(), "y", types::StringValue("y")},
  };
  for (const auto& c : cases) EXPECT_EQ(sameText(c.model, c.api), c.want) << c.model.toString() << " / " << c.api;
}

// Builds the report with the provider's own conversion, so empty texts are null in the object just
// as they are in state. The diagnostics are dropped because only the value matters here.
types::Object report(zerv::RuntimeSourceCredentials c) {
  framework::Diagnostics d;
  return runtimeSourceCredentialsValue(c, d);
}

// The first argument is the JSON recorded for an earlier report, the second the report as it
// stands now. Drift needs both sides: no record, a record that does not parse, or a null or
// unknown report all count as no drift.
TEST(RuntimeSourceCredentialsDrift, ComparesTheReportFieldByField) {
  zerv::RuntimeSourceCredentials written{.Git = "ssh", .GitUsername = "", .GitTokenHint = "", .SSHKeySet = true,
                                         .KnownHostsSet = true, .RegistryUsername = "bot",
                                         .RegistryPasswordSet = true};
  const std::string stored = base::json::marshal(written);
  // The record holds "" for git_username while the report holds null, so the comparison has to
  // treat the two as equal.
  EXPECT_FALSE(credentialsDrifted(stored, report(written)));
  EXPECT_FALSE(credentialsDrifted(std::nullopt, report({})));
  EXPECT_FALSE(credentialsDrifted(std::string("not json"), report({})));
  EXPECT_FALSE(credentialsDrifted(stored, types::ObjectNull(runtimeSourceCredentialsAttrTypes())));
  EXPECT_FALSE(credentialsDrifted(stored, types::ObjectUnknown(runtimeSourceCredentialsAttrTypes())));

  // Removing the key changes two fields at once, the flag and the git method, which turns from
  // "ssh" to empty.
  auto keyRemoved = written;
  keyRemoved.SSHKeySet = false;
  keyRemoved.Git = "";
  EXPECT_TRUE(credentialsDrifted(stored, report(keyRemoved)));
  auto otherToken = zerv::RuntimeSourceCredentials{.Git = "token", .GitUsername = "x-access-token",
                                                   .GitTokenHint = "••••1234", .SSHKeySet = false,
                                                   .KnownHostsSet = false, .RegistryUsername = "",
                                                   .RegistryPasswordSet = false};
  // A replaced token leaves the method, the user name and all flags alone. Only the hint moves,
  // from 1234 to 9999, so the comparison must include it.
  auto rotated = otherToken;
  rotated.GitTokenHint = "••••9999";
  EXPECT_TRUE(credentialsDrifted(base::json::marshal(otherToken), report(rotated)));
  // Here a single flag differs while registry_username stays "bot".
  auto noPassword = written;
  noPassword.RegistryPasswordSet = false;
  EXPECT_TRUE(credentialsDrifted(stored, report(noPassword)));
}

// Texts are compared after trimming, and a text given on one side only is a difference. The
// interval and the enabled flag count only when both sides give them.
TEST(RuntimeSourceSameInput, TrimmedTextsAndNumbersGivenOnBothSides) {
  zerv::RuntimeSourceInput a, b;
  a.URL = "https://git.example/r ";
  b.URL = "https://git.example/r";
  a.PublicKey = "KEY\n";
  b.PublicKey = "KEY";
  a.IntervalMinutes = 30;
  EXPECT_TRUE(sameInput(a, b));
  // Both sides now give a number, 30 against 60, so the inputs differ; setting 60 back to 30 below
  // makes them equal again.
  b.IntervalMinutes = 60;
  EXPECT_FALSE(sameInput(a, b));
  b.IntervalMinutes = 30;
  // An empty ref is still a given ref, so it differs from one never set.
  a.Ref = "";
  EXPECT_FALSE(sameInput(a, b)) << "a ref on one side only";
  // The blank trims to "", which equals the other side's empty ref.
  b.Ref = " ";
  EXPECT_TRUE(sameInput(a, b));
  b.IsEnabled = false;
  EXPECT_TRUE(sameInput(a, b)) << "enabled given on one side only";
}

TEST(RuntimeSourceReadWarnings, FailedAndPartialReads) {
  zerv::RuntimeSource s;
  s.Name = "team";
  s.Status = "auth_failed";
  s.Error = "authentication required";
  framework::Diagnostics d;
  readWarnings(s, d);
  ASSERT_EQ(d.size(), 1u);
  // The problem is reported as a warning, so a source that cannot be read does not fail the
  // operation.
  EXPECT_FALSE(d.hasError());
  EXPECT_EQ(d[0].summary, "Runtime source not read");
  EXPECT_EQ(d[0].detail,
            "Zerv could not read the runtime source team (auth_failed): authentication required. Its runtimes stay "
            "as last read; fix the source and apply again.");

  s.Status = "partial";
  // Twelve problems, f0 to f11, exceed the ten that are listed: f0 to f9 are spelled out and the
  // remaining two are only counted.
  for (int i = 0; i < 12; ++i) s.Problems.push_back({"f" + std::to_string(i), "rt", "/run", "bad"});
  framework::Diagnostics partial;
  readWarnings(s, partial);
  ASSERT_EQ(partial.size(), 1u);
  EXPECT_EQ(partial[0].summary, "Runtime manifests refused");
  const std::string& detail = partial[0].detail;
  // Searching backwards from position 0 can match only at the start, so this is a prefix check.
  EXPECT_EQ(detail.rfind("The runtime source team was read; 12 problem(s) refused the runtimes concerned:\nf0 /run: bad\n",
                         0),
            0u)
      << detail;
  EXPECT_NE(detail.find("\nf9 /run: bad\n… and 2 more"), std::string::npos) << detail;
  // The blank after f10 ties the search to the start of a problem line, where the path follows the
  // file name.
  EXPECT_EQ(detail.find("f10 "), std::string::npos) << detail;

  // The source still carries its error text and twelve problems, so the silence comes from the
  // status alone. A status the provider does not know is quiet too.
  for (const char* quiet : {"ok", "never", "disabled", "something_new"}) {
    s.Status = quiet;
    framework::Diagnostics none;
    readWarnings(s, none);
    EXPECT_TRUE(none.empty()) << quiet;
  }
}

// Smallest model the input tests start from: name, kind and URL set, every other field left at its
// default.
runtimeSourceModel model(const char* kind) {
  runtimeSourceModel m;
  m.Name = types::StringValue("team");
  m.Kind = types::StringValue(kind);
  m.URL = types::StringValue("https://git.example/r");
  return m;
}

// The exact JSON matters because a key left out and a key sent as null are different requests.
TEST(RuntimeSourceInputs, SettingsAndCredentialBodies) {
  auto oci = model("oci-catalog");
  oci.Ref = types::StringValue("main");  // refused by validation; never sent for a catalog
  framework::Diagnostics d;
  // A catalog body has neither ref nor path, even though the model sets a ref. Texts not set go
  // out as null, while the interval and the enabled flag are left out when not set.
  EXPECT_EQ(oci.fieldsInput(d).body().dump(),
            R"({"name":"team","kind":"oci-catalog","url":"https://git.example/r","public_key":null,"patch_feed":null,"registry_host":null})");

  auto git = model("git");
  // An unknown name drops out of the body, unlike the null ref, which is sent as null.
  git.Name = types::StringUnknown();
  git.Path = types::StringValue("rt");
  git.Enabled = types::BoolValue(false);
  git.IntervalMinutes = types::Int64Value(15);
  // An enabled flag of false is a given value and must be sent, not mistaken for one left out.
  EXPECT_EQ(git.fieldsInput(d).body().dump(),
            R"({"kind":"git","url":"https://git.example/r","ref":null,"path":"rt","public_key":null,"patch_feed":null,"registry_host":null,"interval_minutes":15,"is_enabled":false})");

  // Only git_token: the other five go out as null.
  auto plan = model("git");
  plan.GitToken = types::StringValue("tok");
  zerv::RuntimeSourceInput in;
  plan.withCredentials(in, runtimeSourceModel{});
  EXPECT_EQ(in.body().dump(),
            R"({"git_token":"tok","git_username":null,"ssh_private_key":null,"ssh_known_hosts":null,"registry_username":null,"registry_password":null})");

  // Write-only values come from the configuration.
  runtimeSourceModel config;
  // Write-only values are set on the configuration model only; the plan model carries just the
  // registry user name, and the input has to merge both.
  config.SSHPrivateKeyWO = types::StringValue("KEY");
  config.RegistryPasswordWO = types::StringValue("pw");
  auto wo = model("git");
  wo.RegistryUsername = types::StringValue("bot");
  zerv::RuntimeSourceInput woIn;
  wo.withCredentials(woIn, config);
  EXPECT_EQ(woIn.SSHPrivateKey, "KEY");
  EXPECT_EQ(woIn.RegistryPassword, "pw");
  EXPECT_EQ(woIn.RegistryUsername, "bot");
  // A credential set in neither the plan nor the configuration ends up as the empty text.
  EXPECT_EQ(woIn.GitToken, "");
}

// The second argument of fromAPI tells a write (true) from a read (false). Both hide the
// platform's defaults, "runtimes" for the path and "x-access-token" for the user name, behind null
// when the model had none.
TEST(RuntimeSourceFromAPI, ConfiguredTextsReachStateAsWritten) {
  zerv::RuntimeSource s;
  s.ID = "S1";
  s.Name = "team";
  s.Kind = "git";
  s.URL = "https://git.example/r";
  s.Path = "runtimes";
  s.PublicKey = "KEY";
  s.Credentials.Git = "token";
  s.Credentials.GitUsername = "x-access-token";
  s.Status = "ok";

  // After a write: null stays null while the platform reports its defaults; the user's key keeps its
  // trailing newline.
  auto m = model("git");
  m.PublicKey = types::StringValue("KEY\n");
  m.GitTokenWO = types::StringValue("secret");
  framework::Diagnostics d;
  m.fromAPI(s, true, d);
  EXPECT_FALSE(d.hasError()) << d.toString();
  EXPECT_TRUE(m.Path.isNull());
  EXPECT_TRUE(m.Ref.isNull());
  EXPECT_TRUE(m.GitUsername.isNull());
  // The write-only token is cleared so that it never reaches the state.
  EXPECT_TRUE(m.GitTokenWO.isNull());
  EXPECT_EQ(m.PublicKey, types::StringValue("KEY\n"));
  EXPECT_EQ(m.ID, types::StringValue("S1"));
  EXPECT_TRUE(m.Credentials.isKnown());
  EXPECT_TRUE(m.Problems.isKnown());
  EXPECT_TRUE(m.Error.isNull());

  // A read: the defaults still read as null, anything else is what the platform holds.
  auto r = model("git");
  r.fromAPI(s, false, d);
  EXPECT_TRUE(r.Path.isNull());
  EXPECT_TRUE(r.GitUsername.isNull());
  // This model had no key of its own, so the API's text is taken as it is, without a newline.
  EXPECT_EQ(r.PublicKey, types::StringValue("KEY"));
  // Neither value is a default any longer, so both must show up even though the model held null
  // for them. That is how a change made outside the configuration becomes visible.
  s.Path = "elsewhere";
  s.Credentials.GitUsername = "robot";
  r.fromAPI(s, false, d);
  EXPECT_EQ(r.Path, types::StringValue("elsewhere"));
  EXPECT_EQ(r.GitUsername, types::StringValue("robot"));
}

}  // namespace
}  // namespace provider
