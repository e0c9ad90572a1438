// zerv_secret_store and the data source zerv_secret_store_trust under the real Terraform CLI.
#include <string>
#include <utility>
#include <vector>

#include "tests/terraform/tf_fixture.hpp"

namespace zervtest {
namespace {

using json = nlohmann::json;

struct StoreType {
  std::string type;
  std::string settings;  // HCL map entries; the first is written with blanks around its value
  std::string padded, stored;
  std::string fewer;     // the settings with an optional one removed ("" for none)
  std::string removed;
  std::string missing;   // the settings without a required one
  std::string required;
};

const StoreType kTypes[] = {
    {"vault", R"(server = " https://vault.example.test ", role = "app", mount = "kv")", "server",
     "https://vault.example.test", R"(server = " https://vault.example.test ", role = "app")", "mount",
     R"(server = "https://v")", "role"},
    {"aws", R"(region = " eu-west-1 ", role_arn = "arn:aws:iam::1:role/zerv", audience = "sts")", "region", "eu-west-1",
     R"(region = " eu-west-1 ", role_arn = "arn:aws:iam::1:role/zerv")", "audience", R"(region = "eu-west-1")",
     "role_arn"},
    {"gcp", R"(project_id = " acme ", audience = "//iam.googleapis.com/p", service_account_email = "a@b.c")",
     "project_id", "acme", R"(project_id = " acme ", audience = "//iam.googleapis.com/p")", "service_account_email",
     R"(project_id = "acme")", "audience"},
    {"azure", R"(vault_url = " https://kv.vault.azure.net ", tenant_id = "t1", client_id = "c1")", "vault_url",
     "https://kv.vault.azure.net", "", "", R"(vault_url = "https://kv.vault.azure.net", tenant_id = "t1")",
     "client_id"},
};

// One setting a line, so that a diagnostic on a map element points at its own line.
std::string store(const std::string& name, const std::string& type, std::string settings) {
  for (std::size_t at = 0; (at = settings.find(", ", at)) != std::string::npos;) settings.replace(at, 2, "\n    ");
  return "resource \"zerv_secret_store\" \"s\" {\n  name = \"" + name + "\"\n  type = \"" + type +
         "\"\n  settings = {\n    " + settings + "\n  }\n}\n";
}

// The line of main.tf that holds `text` (1-based), 0 when none does.
int lineOf(const std::string& file, const std::string& text) {
  int line = 1;
  for (std::size_t i = 0; i < file.size() && file.compare(i, text.size(), text) != 0; ++i)
    if (file[i] == '\n') ++line;
  return file.find(text) == std::string::npos ? 0 : line;
}

// The diagnostics of `terraform validate -json` with `summary`, as (detail, line) pairs.
std::vector<std::pair<std::string, int>> diagnosed(const TerraformCLI& tf, const std::string& summary) {
  auto r = tf.run({"validate", "-json"});
  std::vector<std::pair<std::string, int>> out;
  json j = json::parse(r.out, nullptr, false);
  if (!j.is_object()) return out;
  for (const auto& d : j.value("diagnostics", json::array()))
    if (d.value("summary", "") == summary)
      out.emplace_back(d.value("detail", ""), d.contains("range") ? d["range"]["start"].value("line", 0) : 0);
  return out;
}

TEST_F(TerraformAcceptance, SecretStoreOfEachType) {
  for (const auto& t : kTypes) {
    SCOPED_TRACE(t.type);
    const std::string name = "store-" + t.type;
    // Checks before any call: the element's path, or settings for a missing one.
    configure(store(name, t.type, t.missing + ", secret_key = \"s3cret\""));
    const std::string badFile = tf->read("main.tf");
    auto unknown = diagnosed(*tf, "Unknown setting");
    ASSERT_EQ(unknown.size(), 1u) << tf->validate().text();
    EXPECT_EQ(unknown[0].second, lineOf(badFile, "secret_key")) << badFile;
    auto missing = diagnosed(*tf, "Missing setting");
    ASSERT_EQ(missing.size(), 1u) << tf->validate().text();
    EXPECT_EQ(missing[0].first, "A " + t.type + " store needs the setting \"" + t.required + "\".");
    EXPECT_EQ(missing[0].second, lineOf(badFile, "settings = {"));
    configure(store(name, t.type, t.missing + ", " + t.required + " = \"  \""));
    const std::string blankFile = tf->read("main.tf");
    auto blank = diagnosed(*tf, "Empty setting");
    ASSERT_EQ(blank.size(), 1u) << tf->validate().text();
    EXPECT_EQ(blank[0].second, lineOf(blankFile, t.required + " = \"  \"")) << blankFile;

    // Blanks the platform trims stay as configured: no difference on the next plan.
    configure(store(name, t.type, t.settings));
    expectExit(tf->apply(), 0);
    json v = tf->values("zerv_secret_store.s");
    const std::string id = v["id"];
    EXPECT_EQ(platform.record("secret_stores", id)["settings"][t.padded], t.stored);
    EXPECT_EQ(v["settings"][t.padded], " " + t.stored + " ");
    expectExit(tf->planDetailed(), 0);

    if (!t.fewer.empty()) {
      configure(store(name, t.type, t.fewer));
      const std::size_t from = platform.server().requests().size();
      expectExit(tf->apply(), 0);
      json sent;
      auto reqs = platform.server().requests();
      for (std::size_t i = from; i < reqs.size(); ++i)
        if (reqs[i].method == "PUT") sent = json::parse(reqs[i].body);
      ASSERT_TRUE(sent.is_object());
      EXPECT_TRUE(sent["settings"].contains(t.removed) && sent["settings"][t.removed].is_null()) << sent.dump();
      expectExit(tf->planDetailed(), 0);
    }

    // Import by name, after forgetting the store.
    expectExit(tf->run({"state", "rm", "zerv_secret_store.s"}), 0);
    expectExit(tf->run({"import", "zerv_secret_store.s", name}), 0);
    EXPECT_EQ(tf->values("zerv_secret_store.s")["id"], id);
    expectExit(tf->destroy(), 0);
    EXPECT_TRUE(platform.record("secret_stores", id).is_null());
  }
}

// The auth method and the sync interval left to the platform, and a setting the platform trims: a
// refresh, an import (which reads the trimmed value) and the generated configuration change nothing.
TEST_F(TerraformAcceptance, SecretStoreLifecycle) {
  auto record = [](FakePlatform& p, const json& s) {
    return p.record("secret_stores", s["id"].get<std::string>());
  };
  auto withAuth = [](std::string block, const std::string& auth) {
    return block.insert(block.size() - 2, "  auth = \"" + auth + "\"\n");
  };
  runLifecycle({
      .address = "zerv_secret_store.s",
      .create = store("vault-main", "vault", R"(server = " https://vault.example.test ", role = "app")"),
      .created = [&](FakePlatform& p, const json& s) {
        EXPECT_EQ(record(p, s)["settings"]["server"], "https://vault.example.test");
        EXPECT_EQ(s["auth"], "kubernetes");
        EXPECT_EQ(s["refresh_interval"], 3600);
      },
      .update =
          store("vault-main", "vault", R"(server = " https://vault.example.test ", role = "app", mount = "kv")"),
      .updateShows = "+ \"mount\"",
      // The auth method written: a replacement plans the state's while it is left out.
      .replace = withAuth(
          store("vault-main", "aws", R"(region = " eu-west-1 ", role_arn = "arn:aws:iam::1:role/zerv")"),
          "workload_identity"),
      .replaceShows = "# zerv_secret_store.s must be replaced",
      .drift = [](FakePlatform& p, const json& s) {
        p.with([&](json& r) {
          r["secret_stores"][s["id"].get<std::string>()]["settings"]["role_arn"] = "arn:other";
        });
      },
      .driftShows = "\"arn:other\" -> \"arn:aws:iam::1:role/zerv\"",
      .importID = [](const json& s) { return s["name"].get<std::string>(); },
      .exists = [&](FakePlatform& p, const json& s) { return record(p, s).is_object(); },
  });
}

TEST_F(TerraformAcceptance, SecretStoreTrustByIDAndByName) {
  const std::string idLike = "abcdefghjkmnpqrstvwxyz0123";
  struct Case {
    std::string storeName, ref;
  } cases[] = {
      {"vault-main", "zerv_secret_store.s.id"},
      {"vault-main", "\"VAULT-MAIN\""},
      {idLike, "\"" + idLike + "\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ref);
    const std::string s = store(c.storeName, "vault", R"(server = "https://v", role = "app")");
    configure(s);
    expectExit(tf->apply(), 0);
    configure(s + "data \"zerv_secret_store_trust\" \"t\" {\n  store_id = " + c.ref +
              "\n  region_id = \"r1\"\n}\noutput \"jwks\" { value = data.zerv_secret_store_trust.t.jwks }\n");
    expectExit(tf->apply(), 0);
    json t = tf->values("data.zerv_secret_store_trust.t");
    EXPECT_EQ(t["service_account"], "zerv-store-" + c.storeName);
    EXPECT_EQ(t["jwks"], R"({"keys": [ {"kty":"RSA","kid":"k1","n":"0vx7","e":"AQAB"} ]})");
    EXPECT_TRUE(t["audience"].is_null());
    if (c.ref.front() == '"') {
      EXPECT_EQ(t["store_id"], c.ref.substr(1, c.ref.size() - 2));  // a name stays a name
    }
    expectExit(tf->destroy(), 0);
  }
}

}  // namespace
}  // namespace zervtest
