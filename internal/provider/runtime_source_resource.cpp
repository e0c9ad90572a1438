// Resource zerv_runtime_source: a git repository or signed OCI catalog of runtimes, with write-only
// credentials and the private record of what the platform reported after the last credential write.
#include "internal/provider/runtime_source_resource.hpp"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "cli/pkg/base/json.hpp"
#include "cli/pkg/zerv/errors.hpp"
#include "cli/pkg/zerv/lookup.hpp"
#include "internal/framework/planmodifier.hpp"
#include "internal/framework/schema.hpp"
#include "internal/framework/validator.hpp"
#include "internal/provider/configured_form.hpp"
#include "internal/provider/provider.hpp"
#include "internal/provider/runtime_source_values.hpp"

namespace provider {

using framework::Path;
namespace schema = framework::schema;
namespace res = framework::resource;

// Ties each Terraform attribute name to the member that holds it. The names are the ones Schema
// declares, so a new attribute needs an entry here, a member in the struct and a declaration in
// the schema; one that is also a setting needs its line in fieldsInput, fromAPI and sameInput as
// well.
const framework::Fields<runtimeSourceModel>& runtimeSourceModel::fields() {
  using M = runtimeSourceModel;
  // A function-local static is built on the first call and then shared, and C++ makes that first
  // build happen once even when threads call together.
  static const framework::Fields<M> f{
      {"id", &M::ID},
      {"name", &M::Name},
      {"kind", &M::Kind},
      {"url", &M::URL},
      {"ref", &M::Ref},
      {"path", &M::Path},
      {"public_key", &M::PublicKey},
      {"patch_feed", &M::PatchFeed},
      {"registry_host", &M::RegistryHost},
      {"interval_minutes", &M::IntervalMinutes},
      {"enabled", &M::Enabled},
      {"git_token", &M::GitToken},
      {"git_token_wo", &M::GitTokenWO},
      {"git_username", &M::GitUsername},
      {"ssh_private_key", &M::SSHPrivateKey},
      {"ssh_private_key_wo", &M::SSHPrivateKeyWO},
      {"ssh_known_hosts", &M::SSHKnownHosts},
      {"registry_username", &M::RegistryUsername},
      {"registry_password", &M::RegistryPassword},
      {"registry_password_wo", &M::RegistryPasswordWO},
      {"credentials_wo_version", &M::CredentialsWOVersion},
      {"sync_trigger", &M::SyncTrigger},
      {"scope", &M::Scope},
      {"credentials", &M::Credentials},
      {"status", &M::Status},
      {"error", &M::Error},
      {"problems", &M::Problems},
      {"revision", &M::Revision},
      {"signature_verified", &M::SignatureVerified},
      {"runtimes_count", &M::RuntimesCount},
      {"checked_at", &M::CheckedAt},
      {"synced_at", &M::SyncedAt},
  };
  return f;
}

namespace {

// What the platform reports for a setting the configuration leaves out.
constexpr const char* kDefaultPath = "runtimes";
// fromAPI compares the reported git user name with this text: a source imported or refreshed
// without git_username keeps null while the platform reports this name.
constexpr const char* kDefaultGitUsername = "x-access-token";

// The known text, or "" for null and unknown.
std::string textOr(const types::String& v) { return known(v) ? v.valueString() : std::string(); }

// A text the user wrote and the platform echoes. After a write a planned null stays null (the
// platform then reports its default, or nothing); on a read a null stays null while the platform
// reports the default that null stands for.
types::String echoed(const types::String& model, const std::string& api, bool written, const char* platformDefault) {
  // Only a null needs the special treatment; a text from the user goes to sameText below in both
  // cases.
  if (model.isNull()) {
    // Terraform refuses an apply whose result differs from the planned value, so a planned null
    // has to come back as null whatever the platform filled in.
    if (written) return model;
    // Example for path: a null model with "runtimes" reported stays null and shows no change,
    // while "custom" reported falls through, lands in the state and shows up as a change made
    // elsewhere.
    if (platformDefault != nullptr && api == platformDefault) return model;
  }
  // With a null model this gives the platform's text, or null when that is empty, so an attribute
  // without a platform default also stays null as long as nothing is reported.
  return sameText(model, api);
}

// Two values of the model are the same: both null, both unknown, or both known with equal text.
bool sameValue(const types::String& a, const types::String& b) {
  // Null equals only null: a null and an empty text count as different, as do a null and an
  // unknown.
  if (a.isNull() || b.isNull()) return a.isNull() && b.isNull();
  if (a.isUnknown() || b.isUnknown()) return a.isUnknown() && b.isUnknown();
  return a.valueString() == b.valueString();
}

// Compares one text of two inputs. An absent text differs from an empty one, and "main" equals "
// main ", because surrounding blanks do not make a new setting.
bool sameSetting(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  if (!a || !b) return !a && !b;
  return zerv::trimSpace(*a) == zerv::trimSpace(*b);
}

// For numbers and flags a missing side means that nothing is asked for, so it never counts as a
// change: 60 against nothing is the same, 60 against 30 is not.
template <class T>
bool sameIfBoth(const std::optional<T>& a, const std::optional<T>& b) {
  return !a || !b || *a == *b;
}

// Both forms in which "not found" can arrive count as gone. Read then drops the source from the
// state, and Delete takes it as done.
bool sourceGone(const base::Error& err) {
  return base::as<zerv::NotFoundError>(err) != nullptr || zerv::IsNotFound(err);
}

// Stores the credentials report of a write under "written_credentials".
void writtenCredentials(framework::PrivateData& priv, const zerv::RuntimeSourceCredentials& c,
                        framework::Diagnostics& diags) {
  // What is stored is the platform's report (kind, user names, hint and flags), not the
  // credentials that were sent. credentialsDrifted decodes the same type again, so a change to
  // that type's JSON also affects records already stored.
  diags.append(priv.setKey(kWrittenCredentialsKey, base::json::marshal(c)));
}

// Terraform's calls meet in the model: the plan becomes an input through fieldsInput and
// withCredentials, the platform's answer goes back through fromAPI, and the result is set as
// state. Beside the state, Create and Update keep the credentials report in private data;
// ModifyPlan and Update compare it with the state that Read refreshed. The object itself holds
// nothing but the client, so nothing carries over from one call to the next except through state
// and private data.
class runtimeSourceResource final : public framework::Resource,
                                    public framework::ResourceWithImportState,
                                    public framework::ResourceWithModifyPlan,
                                    public framework::ResourceWithValidateConfig,
                                    public framework::ResourceWithConfigValidators {
 public:
  // The provider's own type name comes first, so "zerv" gives "zerv_runtime_source".
  void Metadata(const base::Context&, const res::MetadataRequest& req, res::MetadataResponse& resp) override {
    resp.typeName = req.providerTypeName + "_runtime_source";
  }

  // Attributes with UseStateForUnknown (id, scope, interval_minutes) keep their state value in an
  // update plan. The outcome attributes such as status and revision lack it on purpose: an update
  // can change them, so they must be allowed to be unknown until the platform answers.
  void Schema(const base::Context&, const res::SchemaRequest&, res::SchemaResponse& resp) override {
    using namespace framework;
    // The minimum length of 1 refuses an empty text, so "not set" has one spelling, null.
    // fieldsInput and withCredentials rely on this when they turn null into an empty text.
    auto text = [](const char* name, std::int64_t max) {
      return schema::String(name).optional().validators(stringvalidator::LengthBetween(1, max));
    };
    // A text the platform keeps trimmed: another spelling of the same text plans the state's.
    auto trimmed = [](const char* name, std::int64_t max) {
      // Putting the state's spelling into the plan avoids an update that would send nothing: "
      // main" in the configuration and "main" in the state plan as "main".
      return schema::String(name).optional().validators(stringvalidator::LengthBetween(1, max)).planModifiers(
          keepStateWhenSame(sameTrimmedText, "The same text with other surrounding blanks is no change."));
    };
    // For outcome texts that the user cannot set.
    auto computedText = [](const char* name, const char* what) {
      return schema::String(name).computed().markdownDescription(what);
    };
    // Leaving out an optional setting has different results: interval_minutes keeps the state's
    // number (30 stays 30 after the line is deleted), enabled goes back to true through its
    // default, and the plain optional texts become null. A change of kind has no replace modifier,
    // so it is planned as an update of the same source.
    resp.schema = schema::Schema{
        .description = "A source of runtimes: a signed OCI catalog of runtime manifests or a git repository with "
                       "one runtime.yaml per runtime.",
        .markdownDescription =
            "A source of runtimes: a signed OCI catalog of runtime manifests (`oci-catalog`) or a git repository "
            "that holds one manifest per runtime at `<path>/<id>/runtime.yaml` (`git`). The platform reads it when "
            "it is connected or changed, every `interval_minutes`, and when `sync_trigger` changes. A read that "
            "fails leaves the source connected with its runtimes as last read, and is reported as a warning. "
            "Credentials are never returned: give them as `git_token`, `ssh_private_key` and `registry_password`, "
            "or as their write-only `_wo` forms (Terraform 1.11 and later) and change `credentials_wo_version` to "
            "write them again. Import with the source's ID or name.",
        .attributes = {
            schema::String("id").computed().markdownDescription("The source's ID.").planModifiers(
                stringplanmodifier::UseStateForUnknown()),
            schema::String("name").required().markdownDescription("The name, unique in its scope.").validators(
                stringvalidator::LengthBetween(1, 64)).planModifiers(
                keepStateWhenSame(sameTrimmedText, "The same text with other surrounding blanks is no change.")),
            schema::String("kind").required().markdownDescription("`git` or `oci-catalog`.").validators(
                stringvalidator::OneOf({"git", "oci-catalog"})),
            schema::String("url").required().markdownDescription(
                "The repository's HTTPS URL or SSH address, or the catalog's OCI reference "
                "(`registry/repo:tag`).").validators(stringvalidator::LengthBetween(1, 512)).planModifiers(
                keepStateWhenSame(sameTrimmedText, "The same text with other surrounding blanks is no change.")),
            trimmed("ref", 255).markdownDescription(
                "Git only: branch, tag or commit; unset uses the repository's default branch."),
            trimmed("path", 255).markdownDescription("Git only: the directory of the runtimes; unset is `runtimes`."),
            trimmed("public_key", 8192).markdownDescription(
                "PEM public key that the catalog and the patch feed must verify with."),
            trimmed("patch_feed", 512).markdownDescription("OCI reference of the source's signed runtime patch feed."),
            trimmed("registry_host", 255).markdownDescription(
                "The registry the registry credentials are for; a git source with registry credentials needs it "
                "for its runtime images."),
            schema::Int64("interval_minutes").optional().computed().markdownDescription(
                "Minutes between reads (the platform enforces its own minimum); unset, a new source gets 60 and "
                "an existing one keeps its interval.").validators(int64validator::Between(1, 10080))
                .planModifiers(int64planmodifier::UseStateForUnknown()),
            schema::Bool("enabled").optional().computed().defaultValue(booldefault::StaticBool(true))
                .markdownDescription("Whether the platform reads the source on its interval; when false its "
                                     "runtimes stay as last read. Default `true`."),
            text("git_token", 4096).sensitive().markdownDescription(
                "Git over HTTPS: the access token, kept in state."),
            text("git_token_wo", 4096).sensitive().writeOnly().markdownDescription(
                "The same token, never kept by Terraform."),
            text("git_username", 255).markdownDescription(
                "User name of the token; unset, the platform uses `x-access-token`."),
            text("ssh_private_key", 16384).sensitive().markdownDescription(
                "Git over SSH: the deploy key, kept in state."),
            text("ssh_private_key_wo", 16384).sensitive().writeOnly().markdownDescription(
                "The same key, never kept by Terraform."),
            text("ssh_known_hosts", 16384).markdownDescription(
                "`known_hosts` content for the SSH host; without it the platform accepts the host key on first "
                "use."),
            trimmed("registry_username", 255).markdownDescription(
                "Registry user for a private catalog, patch feed or runtime images."),
            text("registry_password", 4096).sensitive().markdownDescription(
                "Registry password or token, kept in state."),
            text("registry_password_wo", 4096).sensitive().writeOnly().markdownDescription(
                "The same password, never kept by Terraform."),
            schema::String("credentials_wo_version").optional().markdownDescription(
                "Any text; a change writes the credentials again (the way to rotate `_wo` values)."),
            schema::String("sync_trigger").optional().markdownDescription(
                "Any text; a change alone asks the platform to read the source now."),
            schema::String("scope").computed().markdownDescription("`platform` or `organization`.").planModifiers(
                stringplanmodifier::UseStateForUnknown()),
            schema::SingleNested("credentials", {
                schema::String("git").computed().markdownDescription(
                    "`token` for an HTTPS token, `ssh` for a deploy key; null without git credentials."),
                schema::String("git_username").computed().markdownDescription("User name of the token."),
                schema::String("git_token_hint").computed().markdownDescription(
                    "The platform's masked hint of the token's last four characters (tokens over eight "
                    "characters)."),
                schema::Bool("ssh_key_set").computed().markdownDescription("A deploy key is set."),
                schema::Bool("known_hosts_set").computed().markdownDescription("Known hosts are set."),
                schema::String("registry_username").computed().markdownDescription("The registry user."),
                schema::Bool("registry_password_set").computed().markdownDescription("A registry password is set."),
            }).computed().markdownDescription("Which credentials the platform holds (never a value)."),
            computedText("status", "Outcome of the last read: `never`, `ok`, `partial`, `unreachable`, `not_found`, "
                                   "`auth_failed`, `invalid_signature`, `invalid_catalog` or `disabled`."),
            computedText("error", "Why the last read failed."),
            schema::ListNested("problems", {
                schema::String("file").computed().markdownDescription(
                    "The manifest file (for a git source `<path>/<id>/runtime.yaml`)."),
                schema::String("runtime").computed().markdownDescription("The runtime ID or directory."),
                schema::String("path").computed().markdownDescription("JSON path in the manifest."),
                schema::String("message").computed().markdownDescription("What is wrong."),
            }).computed().markdownDescription("Problems of the last read: the manifests it refused."),
            computedText("revision", "Catalog digest or commit of the last good read."),
            schema::Bool("signature_verified").computed().markdownDescription(
                "The last read's catalog verified with `public_key`."),
            schema::Int64("runtimes_count").computed().markdownDescription("Number of runtimes the source gives."),
            computedText("checked_at", "When the platform last read the source."),
            computedText("synced_at", "When the last good read was."),
        }};
  }

  // The first group lets a source have one git credential, a token or a deploy key, in one form.
  // The second does the same for the two forms of the registry password. withCredentials picks the
  // plain form when both are present, so without these rules a write-only value could be passed
  // over silently.
  std::vector<std::shared_ptr<const framework::ConfigValidator>> ConfigValidators(const base::Context&) override {
    return {framework::resourcevalidator::Conflicting({"git_token", "git_token_wo", "ssh_private_key",
                                                       "ssh_private_key_wo"}),
            framework::resourcevalidator::Conflicting({"registry_password", "registry_password_wo"})};
  }

  void Configure(const base::Context&, const res::ConfigureRequest& req, res::ConfigureResponse& resp) override {
    // Terraform can validate a configuration before the provider has a client, which is why the
    // methods that call the platform begin with notConfigured and ValidateConfig does not need it.
    client_ = clientFrom(req.providerData, resp.diagnostics);
  }

  void ValidateConfig(const base::Context&, const res::ValidateConfigRequest& req,
                      res::ValidateConfigResponse& resp) override {
    // Validation reads the configuration and not a plan, so the write-only values are visible
    // here.
    runtimeSourceModel m;
    resp.diagnostics.append(req.config.get(m));
    if (resp.diagnostics.hasError()) return;
    auto& d = resp.diagnostics;
    // Terraform validates first with the values it cannot know yet unknown: a rule breaks only on what is
    // known to be set (`set`) together with what is known to be left out (`unset`).
    auto set = [](const auto& v) { return known(v); };
    // An unknown value is neither set nor unset, so these two are not opposites. A
    // registry_password taken from a resource that does not exist yet breaks no rule now and is
    // checked once its value is known.
    auto unset = [](const auto& v) { return v.isNull(); };
    // While the kind is unknown the git-only check is skipped, since the source may still turn out
    // to be a git source.
    if (known(m.Kind) && m.Kind.valueString() == "oci-catalog") {
      // The registry credentials, public_key and patch_feed are left out of this list because both
      // kinds of source accept them.
      const std::pair<const char*, const types::String*> gitOnly[] = {
          {"ref", &m.Ref},
          {"path", &m.Path},
          {"git_token", &m.GitToken},
          {"git_token_wo", &m.GitTokenWO},
          {"git_username", &m.GitUsername},
          {"ssh_private_key", &m.SSHPrivateKey},
          {"ssh_private_key_wo", &m.SSHPrivateKeyWO},
          {"ssh_known_hosts", &m.SSHKnownHosts}};
      // Each offending attribute gets its own error at its own path, so the user sees them all in
      // one run.
      for (const auto& [name, v] : gitOnly)
        if (set(*v))
          d.addAttributeError(Path::Root(name), "Not for an OCI catalog",
                              std::string(name) + " applies to a git source only.");
    }
    // The error sits on patch_feed, the attribute that brings in the need for a key; a public_key
    // without a feed is accepted.
    if (set(m.PatchFeed) && unset(m.PublicKey))
      d.addAttributeError(Path::Root("patch_feed"), "Missing public key",
                          "A patch feed needs the public_key it is signed with.");
    // One known form is enough to count as having a password, but both forms must be null to count
    // as having none. With one null and one unknown both flags are false and the pair check below
    // stays quiet.
    const bool password = set(m.RegistryPassword) || set(m.RegistryPasswordWO);
    const bool noPassword = unset(m.RegistryPassword) && unset(m.RegistryPasswordWO);
    // The pair has to be complete in both directions: a password without a user fails, and so does
    // a user without a password. Having neither passes.
    if ((password && unset(m.RegistryUsername)) || (noPassword && set(m.RegistryUsername)))
      d.addAttributeError(Path::Root("registry_username"), "Incomplete registry credentials",
                          "Give registry_username together with registry_password or registry_password_wo.");
    // Both token forms must be null for this error; an unknown token may still arrive and then
    // justifies the user name.
    if (set(m.GitUsername) && unset(m.GitToken) && unset(m.GitTokenWO))
      d.addAttributeError(Path::Root("git_username"), "git_username without a token",
                          "git_username is the user of git_token (or git_token_wo).");
    // The same rule as for git_username, with the deploy key in the token's place.
    if (set(m.SSHKnownHosts) && unset(m.SSHPrivateKey) && unset(m.SSHPrivateKeyWO))
      d.addAttributeError(Path::Root("ssh_known_hosts"), "ssh_known_hosts without a deploy key",
                          "ssh_known_hosts goes with ssh_private_key (or ssh_private_key_wo).");
    // A warning, so the plan goes on.
    if (set(m.CredentialsWOVersion) && unset(m.GitTokenWO) && unset(m.SSHPrivateKeyWO) && unset(m.RegistryPasswordWO))
      d.addAttributeWarning(Path::Root("credentials_wo_version"), "credentials_wo_version without a _wo credential",
                            "credentials_wo_version only takes effect together with git_token_wo, "
                            "ssh_private_key_wo or registry_password_wo.");
  }

  // Credentials that the platform reports differently from what it reported after the provider's
  // last write were changed outside Terraform: the plan then updates the source, which writes them.
  void ModifyPlan(const base::Context&, const res::ModifyPlanRequest& req, res::ModifyPlanResponse& resp) override {
    // A null state means the source is being created and a null plan means it is being destroyed;
    // in neither case is there an earlier report to compare.
    if (req.state.isNull() || req.plan.isNull()) return;
    // This is the report of the last credential write. Read refreshes the state but leaves this
    // record alone, and that difference is what makes an outside change visible.
    auto stored = req.private_.getKey(kWrittenCredentialsKey);
    runtimeSourceModel prior;
    resp.diagnostics.append(req.state.get(prior));
    if (resp.diagnostics.hasError()) return;
    // Without drift the plan stays as Terraform made it, so an unchanged configuration gives an
    // empty plan.
    if (!credentialsDrifted(stored, prior.Credentials)) return;
    auto& plan = resp.plan;
    auto& d = resp.diagnostics;
    // Making credentials unknown is what creates a difference between plan and state. With an
    // unchanged configuration Terraform would otherwise see nothing to do and never call Update,
    // which performs the rewrite.
    d.append(plan.setAttribute(Path::Root("credentials"), types::ObjectUnknown(runtimeSourceCredentialsAttrTypes())));
    // The rewrite can make the platform read the source again, so the results of the last read are
    // unknown too. Left at their old values, they would be promises that the apply could break.
    d.append(plan.setAttribute(Path::Root("problems"),
                               types::ListUnknown(types::ObjectType(runtimeSourceProblemAttrTypes()))));
    for (const char* name : {"status", "error", "revision", "checked_at", "synced_at"})
      d.append(plan.setAttribute(Path::Root(name), types::StringUnknown()));
    // The unknown has to be of the attribute's own type, so the flag and the count cannot join the
    // loop of texts above.
    d.append(plan.setAttribute(Path::Root("signature_verified"), types::BoolUnknown()));
    d.append(plan.setAttribute(Path::Root("runtimes_count"), types::Int64Unknown()));
  }

  // The source is created from the planned settings and the credentials in one request, so its
  // first read on the platform already has them.
  void Create(const base::Context& ctx, const res::CreateRequest& req, res::CreateResponse& resp) override {
    if (notConfigured(client_, resp.diagnostics)) return;
    runtimeSourceModel plan, config;
    resp.diagnostics.append(req.plan.get(plan));
    // Terraform gives write-only values in the configuration alone; in the plan they are null.
    resp.diagnostics.append(req.config.get(config));
    if (resp.diagnostics.hasError()) return;
    zerv::RuntimeSourceInput in = plan.fieldsInput(resp.diagnostics);
    // fieldsInput reports a number it cannot convert through the diagnostics, so this check must
    // come before the request.
    if (resp.diagnostics.hasError()) return;
    plan.withCredentials(in, config);
    auto s = zerv::CreateRuntimeSource(*client_->API, ctx, in);
    if (!s) return apiError(resp.diagnostics, "Connect runtime source failed", s.error(), Operation::Create);
    // Later reads, updates and deletes address the source by its ID, so an answer without one
    // cannot be kept in state.
    if (s->ID.empty()) return missingID(resp.diagnostics, "Connect runtime source failed", "runtime source");
    // A source that the platform could not read is still connected. It gives a warning and not an
    // error, so that it ends up in the state.
    readWarnings(*s, resp.diagnostics);
    // The plan is overwritten in place: settings keep their planned spelling and the unknown
    // computed values are filled in from the answer.
    plan.fromAPI(*s, true, resp.diagnostics);
    if (resp.diagnostics.hasError()) return;
    resp.diagnostics.append(resp.state.set(plan));
    // This first report is the baseline for later drift checks. It is taken from the answer, since
    // the platform may fill in values such as a default user name.
    writtenCredentials(resp.private_, s->Credentials, resp.diagnostics);
  }

  void Read(const base::Context& ctx, const res::ReadRequest& req, res::ReadResponse& resp) override {
    if (notConfigured(client_, resp.diagnostics)) return;
    runtimeSourceModel m;
    resp.diagnostics.append(req.state.get(m));
    if (resp.diagnostics.hasError()) return;
    auto d = zerv::GetRuntimeSource(*client_->API, ctx, m.ID.valueString());
    if (!d) {
      // Removing the resource from the state lets the next plan create the source again instead of
      // failing on every refresh.
      if (sourceGone(d.error())) return resp.state.removeResource();
      return apiError(resp.diagnostics, "Read runtime source failed", d.error());
    }
    // Here `written` is false, so a value changed on the platform replaces the one in the state
    // and shows as a difference.
    m.fromAPI(d->Source, false, resp.diagnostics);
    if (resp.diagnostics.hasError()) return;
    // Only the state is written. Storing the credentials report here as well would turn an outside
    // change into the new baseline, and ModifyPlan would never see it.
    resp.diagnostics.append(resp.state.set(m));
  }

  // Chooses the smallest action that fits: a write with or without credentials, a plain fetch, or
  // a request to read the source now. All of them end in the same handling of the answer.
  void Update(const base::Context& ctx, const res::UpdateRequest& req, res::UpdateResponse& resp) override {
    if (notConfigured(client_, resp.diagnostics)) return;
    runtimeSourceModel plan, prior, config;
    resp.diagnostics.append(req.plan.get(plan));
    resp.diagnostics.append(req.state.get(prior));
    resp.diagnostics.append(req.config.get(config));
    if (resp.diagnostics.hasError()) return;
    const auto stored = req.private_.getKey(kWrittenCredentialsKey);

    // The same test with the same record as in ModifyPlan, because the plan itself does not tell
    // Update why it was called.
    bool rewrite = credentialsDrifted(stored, prior.Credentials);
    // One changed member causes all the credentials to be written. The write-only attributes are
    // not in this list, because they are null in both plan and state and would never differ;
    // credentials_wo_version stands in for them. After an import the state has no token, so a
    // git_token in the configuration differs from null and is written.
    for (auto member : {&runtimeSourceModel::GitToken, &runtimeSourceModel::GitUsername,
                        &runtimeSourceModel::SSHPrivateKey, &runtimeSourceModel::SSHKnownHosts,
                        &runtimeSourceModel::RegistryUsername, &runtimeSourceModel::RegistryPassword,
                        &runtimeSourceModel::CredentialsWOVersion})
      if (!sameValue(plan.*member, prior.*member)) rewrite = true;

    zerv::RuntimeSourceInput in = plan.fieldsInput(resp.diagnostics);
    // The settings are compared as inputs and not as attributes, so differences that send nothing
    // do not count. When `rewrite` is already true the prior input is not built at all.
    const bool send = rewrite || !sameInput(in, prior.fieldsInput(resp.diagnostics));
    if (resp.diagnostics.hasError()) return;
    // The ID comes from the prior state, which names the source that exists.
    const std::string id = prior.ID.valueString();
    // The result type needs a starting value; each branch below replaces this one.
    base::Result<zerv::RuntimeSource> s = base::fail(base::newError("no source"));
    if (send) {
      // Without a rewrite the input carries no credentials. Filling them in regardless would, for
      // a user of write-only values, send them again on every change of a setting and bypass
      // credentials_wo_version.
      if (rewrite) plan.withCredentials(in, config);
      s = zerv::UpdateRuntimeSource(*client_->API, ctx, id, in);
    } else if (sameValue(plan.SyncTrigger, prior.SyncTrigger)) {
      // Nothing to send and no new trigger, yet the plan may hold unknown computed values; a fetch
      // supplies them without changing the source.
      auto d = zerv::GetRuntimeSource(*client_->API, ctx, id);
      if (d) s = std::move(d->Source);
      else s = base::fail(d.error());
    } else {
      // Reached only when the trigger alone changed. If settings or credentials changed too, the
      // first branch has run, and the platform reads a changed source anyway.
      s = syncNow(ctx, id, resp.diagnostics);
    }
    if (!s) return apiError(resp.diagnostics, "Update runtime source failed", s.error());
    readWarnings(*s, resp.diagnostics);
    plan.fromAPI(*s, true, resp.diagnostics);
    if (resp.diagnostics.hasError()) return;
    resp.diagnostics.append(resp.state.set(plan));
    // After a write of settings alone the old record has to stay. Replacing it would accept
    // credentials that someone changed between the plan and this call as if the provider had
    // written them.
    if (rewrite) writtenCredentials(resp.private_, s->Credentials, resp.diagnostics);
  }

  void Delete(const base::Context& ctx, const res::DeleteRequest& req, res::DeleteResponse& resp) override {
    if (notConfigured(client_, resp.diagnostics)) return;
    runtimeSourceModel m;
    resp.diagnostics.append(req.state.get(m));
    if (resp.diagnostics.hasError()) return;
    base::Error err = zerv::DeleteRuntimeSource(*client_->API, ctx, m.ID.valueString());
    // A source that is already gone is the wanted end state, so it is no error and Terraform drops
    // the resource.
    if (err && !sourceGone(err)) apiError(resp.diagnostics, "Remove runtime source failed", err);
  }

  // Looks the source up by the text given on the command line, which may be an ID or a name, and
  // builds the state from the platform's answer alone.
  void ImportState(const base::Context& ctx, const res::ImportStateRequest& req,
                   res::ImportStateResponse& resp) override {
    if (notConfigured(client_, resp.diagnostics)) return;
    auto s = zerv::FindRuntimeSource(*client_->API, ctx, req.id);
    if (!s) return apiError(resp.diagnostics, "Import runtime source failed", s.error());
    // Refused before any state is set, because a managed resource must be able to be destroyed and
    // this source cannot be removed.
    if (s->IsDefault) {
      resp.diagnostics.addError("Zerv's catalog cannot be imported",
                                s->Name +
                                    " is the installation's own catalog: it cannot be created or removed, only "
                                    "switched off and rescheduled " +
                                    "(zerv runtimes sources update). Read it with data.zerv_runtime_source.");
      return;
    }
    runtimeSourceModel m;
    // Importing counts as a read, so platform defaults stay null: a path reported as "runtimes"
    // and a user reported as "x-access-token" both import as null and match a configuration that
    // leaves them out.
    m.fromAPI(*s, false, resp.diagnostics);
    // Either kind of git credential or a registry password triggers the warning; a source without
    // credentials imports quietly.
    if (!s->Credentials.Git.empty() || s->Credentials.RegistryPasswordSet)
      resp.diagnostics.addWarning(
          "Credentials not imported",
          "Zerv never returns a runtime source's token, deploy key or password: the state holds none. Keep them in "
          "the configuration; the next apply writes them (with the _wo attributes: set credentials_wo_version).");
    if (resp.diagnostics.hasError()) return;
    // No credentials report is stored on import. credentialsDrifted therefore answers false until
    // the first credential write leaves a record.
    resp.diagnostics.append(resp.state.set(m));
  }

 private:
  // Asks for a read now. A read that failed on the platform still gives the source (the warning
  // follows from its status); a read already running gives a warning and a fresh fetch.
  base::Result<zerv::RuntimeSource> syncNow(const base::Context& ctx, const std::string& id,
                                            framework::Diagnostics& diags) {
    // The answer can hold an error and a source together, so the order of the checks below
    // matters: the two special errors come before the general one.
    auto r = zerv::SyncRuntimeSource(*client_->API, ctx, id);
    // Needs both the failure type and a source; a failure without a source goes on to the general
    // error below.
    if (r.err && base::as<zerv::FailedError>(r.err) != nullptr && r.source) return std::move(*r.source);
    // Status 409 means that a read is in progress. Without an error the cast gives null and the
    // branch is skipped.
    if (const auto* api = base::as<zerv::APIError>(r.err); api != nullptr && api->StatusCode == 409) {
      diags.addWarning("Runtime source read running",
                       "A read of the source runs already; its outcome shows with the next refresh. " + api->Message);
      // The conflict brings no source that could be used, so the current one is fetched; its
      // status may still be that of the read before.
      auto d = zerv::GetRuntimeSource(*client_->API, ctx, id);
      if (!d) return base::fail(d.error());
      return std::move(d->Source);
    }
    if (r.err) return base::fail(r.err);
    // Guards the dereference below against an answer that has neither an error nor a source.
    if (!r.source) return base::fail(base::newError("the read now answered no source"));
    return std::move(*r.source);
  }

  // Set by Configure and used by the methods that call the platform, each after its notConfigured
  // check.
  ClientPtr client_;
};

// The constant exists for its initialiser, which registers the factory during static
// initialisation. It hands over the function and not an object, so resources are made when they
// are asked for.
const bool registeredRuntimeSourceResource = registerResource("runtime_source_resource", NewRuntimeSourceResource);

}  // namespace

// Turns the model into the settings part of a request. Update calls it on both the plan and the
// prior state and compares the two results, so it must treat equal models equally and must not add
// credentials.
zerv::RuntimeSourceInput runtimeSourceModel::fieldsInput(framework::Diagnostics& diags) const {
  zerv::RuntimeSourceInput in;
  // A name, kind or URL that is not known is left out of the input instead of being given as
  // empty.
  if (known(Name)) in.Name = Name.valueString();
  if (known(Kind)) in.Kind = Kind.valueString();
  if (known(URL)) in.URL = URL.valueString();
  // These texts are given even when null, as "". That is how a removed attribute reaches the
  // platform: with public_key deleted from the configuration the plan gives "" and the prior state
  // the old key, so sameInput sees a change and the empty text is sent.
  in.PublicKey = textOr(PublicKey);
  in.PatchFeed = textOr(PatchFeed);
  in.RegistryHost = textOr(RegistryHost);
  // For a catalog ref and path stay absent, not empty, so the input does not mention settings that
  // apply to git alone.
  if (known(Kind) && Kind.valueString() == "git") {
    in.Ref = textOr(Ref);
    in.Path = textOr(Path);
  }
  // Inside this struct `Path` is the member, so the framework's type has to be written with its
  // namespace. A number that cannot be converted adds an error at interval_minutes, which the
  // callers check before they send.
  if (auto n = apiInt(IntervalMinutes, framework::Path::Root("interval_minutes"), diags)) in.IntervalMinutes = *n;
  if (known(Enabled)) in.IsEnabled = Enabled.valueBool();
  return in;
}

// Called on the plan, with the configuration as the second source. Each field is assigned, an
// absent value as "", so going from a token to a deploy key sends the key together with an empty
// token and the old token does not linger.
void runtimeSourceModel::withCredentials(zerv::RuntimeSourceInput& in, const runtimeSourceModel& config) const {
  // The plain token wins when it is known. The write-only one has to come from `config`, because
  // the plan's own copy is null.
  in.GitToken = known(GitToken) ? GitToken.valueString() : textOr(config.GitTokenWO);
  in.GitUsername = textOr(GitUsername);
  in.SSHPrivateKey = known(SSHPrivateKey) ? SSHPrivateKey.valueString() : textOr(config.SSHPrivateKeyWO);
  // Known hosts and the two user names have no write-only form, so the plan is their single
  // source.
  in.SSHKnownHosts = textOr(SSHKnownHosts);
  in.RegistryUsername = textOr(RegistryUsername);
  in.RegistryPassword = known(RegistryPassword) ? RegistryPassword.valueString() : textOr(config.RegistryPasswordWO);
}

// Members that the platform does not return stay as the model has them: the plain token, key and
// password, the known hosts, credentials_wo_version and sync_trigger. The caller must therefore
// start from the plan or the state, or these values are lost from the state.
void runtimeSourceModel::fromAPI(const zerv::RuntimeSource& s, bool written, framework::Diagnostics& diags) {
  ID = types::StringValue(s.ID);
  // Passing no default means that on a read a null takes over whatever text the platform reports.
  Name = echoed(Name, s.Name, written, nullptr);
  // The kind is one of two words; after a write the planned one is what was sent.
  if (!(written && known(Kind) && Kind.valueString() == s.Kind)) Kind = types::StringValue(s.Kind);
  URL = echoed(URL, s.URL, written, nullptr);
  Ref = echoed(Ref, s.Ref, written, nullptr);
  // Path and the git user name are the two settings with a default that stands for null on a read.
  Path = echoed(Path, s.Path, written, kDefaultPath);
  PublicKey = echoed(PublicKey, s.PublicKey, written, nullptr);
  PatchFeed = echoed(PatchFeed, s.PatchFeed, written, nullptr);
  RegistryHost = echoed(RegistryHost, s.RegistryHost, written, nullptr);
  // Taken as reported, without regard to the model, because the attribute is computed when the
  // configuration leaves it out.
  IntervalMinutes = types::Int64Value(s.IntervalMinutes);
  Enabled = types::BoolValue(s.IsEnabled);
  // The user names come from the credentials report, as the platform does not list them among the
  // settings.
  GitUsername = echoed(GitUsername, s.Credentials.GitUsername, written, kDefaultGitUsername);
  RegistryUsername = echoed(RegistryUsername, s.Credentials.RegistryUsername, written, nullptr);
  Scope = types::StringValue(s.Scope);
  Status = types::StringValue(s.Status);
  // This value becomes the state's side of the drift check, so its attributes must stay in step
  // with those that credentialsDrifted looks up by name.
  Credentials = runtimeSourceCredentialsValue(s.Credentials, diags);
  // An empty text from the platform means "none" here and is kept as null.
  Error = nullIfEmpty(s.Error);
  Revision = nullIfEmpty(s.Revision);
  CheckedAt = nullIfEmpty(s.CheckedAt);
  SyncedAt = nullIfEmpty(s.SyncedAt);
  Problems = runtimeSourceProblemsValue(s.Problems, diags);
  SignatureVerified = types::BoolValue(s.SignatureVerified);
  RuntimesCount = types::Int64Value(s.RuntimesCount);
  // Terraform does not accept a write-only value in state, so all three are cleared whatever the
  // model held.
  GitTokenWO = SSHPrivateKeyWO = RegistryPasswordWO = types::StringNull();
}

types::String sameText(const types::String& model, const std::string& api) {
  // Returning the model's own spelling keeps the planned value intact: with "main " planned and
  // "main" reported, the result is "main ".
  if (known(model) && sameTrimmedText(model.valueString(), api)) return model;
  return nullIfEmpty(api);
}

// Compares the report and not the credentials, since no secret comes back from the platform. If,
// say, the stored token hint ends in "1a2b" and the refreshed one in "9z8y", the token was
// replaced elsewhere and the answer is true.
bool credentialsDrifted(const std::optional<std::string>& stored, const types::Object& credentials) {
  // Without both sides there is nothing to compare, and answering true would plan a rewrite on
  // every run.
  if (!stored || stored->empty() || !known(credentials)) return false;
  auto written = base::json::unmarshal<zerv::RuntimeSourceCredentials>(*stored);
  if (!written) return false;
  // A null, missing or differently typed attribute reads as "", which matches how the stored
  // report spells an absent text. Without this a source without git credentials would look
  // changed.
  auto text = [&](const char* name) {
    const framework::Value* v = credentials.attribute(name);
    return v != nullptr && v->isKnown() && v->type().kind() == framework::TypeKind::String ? v->asString()
                                                                                           : std::string();
  };
  // In the same way, a flag that is null or missing counts as false.
  auto flag = [&](const char* name) {
    const framework::Value* v = credentials.attribute(name);
    return v != nullptr && v->isKnown() && v->type().kind() == framework::TypeKind::Bool && v->asBool();
  };
  // One difference is enough. A field added to the report has to be compared here too, or a change
  // in it goes unnoticed.
  return written->Git != text("git") || written->GitUsername != text("git_username") ||
         written->GitTokenHint != text("git_token_hint") || written->SSHKeySet != flag("ssh_key_set") ||
         written->KnownHostsSet != flag("known_hosts_set") ||
         written->RegistryUsername != text("registry_username") ||
         written->RegistryPasswordSet != flag("registry_password_set");
}

// Credentials are not compared, because the inputs given to it are built by fieldsInput; Update
// decides about them separately with `rewrite`.
bool sameInput(const zerv::RuntimeSourceInput& a, const zerv::RuntimeSourceInput& b) {
  return sameSetting(a.Name, b.Name) && sameSetting(a.Kind, b.Kind) && sameSetting(a.URL, b.URL) &&
         sameSetting(a.Ref, b.Ref) && sameSetting(a.Path, b.Path) && sameSetting(a.PublicKey, b.PublicKey) &&
         sameSetting(a.PatchFeed, b.PatchFeed) && sameSetting(a.RegistryHost, b.RegistryHost) &&
         sameIfBoth(a.IntervalMinutes, b.IntervalMinutes) && sameIfBoth(a.IsEnabled, b.IsEnabled);
}

// Shared by Create and Update, which call it before they set the state. A status such as "ok",
// "never" or "disabled" matches neither check below and adds nothing.
void readWarnings(const zerv::RuntimeSource& s, framework::Diagnostics& diags) {
  static const std::vector<std::string> failures = {"not_found", "auth_failed", "unreachable", "invalid_catalog",
                                                    "invalid_signature"};
  // In these states the platform took nothing from the source, so the text of the error is shown
  // and the list of problems is not.
  if (std::find(failures.begin(), failures.end(), s.Status) != failures.end()) {
    diags.addWarning("Runtime source not read",
                     fmt::format("Zerv could not read the runtime source {} ({}): {}. Its runtimes stay as last read; "
                                 "fix the source and apply again.",
                                 s.Name, s.Status, s.Error));
    return;
  }
  if (s.Status != "partial") return;
  // A partial read lists what was refused, with file, JSON path and message on one line each.
  std::vector<std::string> lines;
  // At most ten problems are written out to keep the warning readable.
  for (std::size_t i = 0; i < s.Problems.size() && i < 10; ++i) {
    const auto& p = s.Problems[i];
    lines.push_back(fmt::format("{} {}: {}", p.File, p.Path, p.Message));
  }
  // With 13 problems ten lines are followed by "… and 3 more"; with exactly ten this line is left
  // out. The subtraction is unsigned, and the check in front of it keeps it from wrapping around.
  if (s.Problems.size() > 10) lines.push_back(fmt::format("… and {} more", s.Problems.size() - 10));
  // The count in the message is the full number of problems, not the number of lines shown.
  diags.addWarning("Runtime manifests refused",
                   fmt::format("The runtime source {} was read; {} problem(s) refused the runtimes concerned:\n{}",
                               s.Name, s.Problems.size(), zerv::joinStrings(lines, "\n")));
}

// The class lives in an unnamed namespace, so code elsewhere gets it through this function, as an
// interface pointer that the caller owns.
std::unique_ptr<framework::Resource> NewRuntimeSourceResource() { return std::make_unique<runtimeSourceResource>(); }

}  // namespace provider
