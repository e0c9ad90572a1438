/*
 * Implements the Terraform provider object: it publishes the schema of the provider block, lists
 * the resource and data-source factories, and turns the block into one client that both kinds
 * share. Registration calls fill two function-local maps, whose entries the list methods append to
 * a fixed head. Configure looks for the URL and the token in the block, then the environment, then
 * a context of the configuration file, and hands over a client only if no step has added an error.
 * One parser judges the poll interval both at validation and in Configure, so the two accept the
 * same texts.
 */
#include "internal/provider/provider.hpp"

#include <cstdlib>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "cli/pkg/base/duration.hpp"
#include "cli/pkg/base/text.hpp"
#include "cli/pkg/config/config.hpp"
#include "cli/pkg/zerv/client.hpp"
#include "internal/framework/schema.hpp"
#include "internal/framework/types.hpp"
#include "internal/framework/validator.hpp"
#include "internal/provider/client.hpp"

namespace provider {

namespace schema = framework::schema;

namespace {

// The map is a function-local static because registrations run while other source files initialise
// their constants, in an order that is not fixed across files. The first call builds it; a plain
// namespace-scope map might not be constructed yet when a registration reached it.
std::map<std::string, framework::ResourceFactory>& resourceRegistry() {
  static std::map<std::string, framework::ResourceFactory> r;
  return r;
}
// Built on first use for the same reason. A separate map lets a resource and a data source
// register under the same name.
std::map<std::string, framework::DataSourceFactory>& dataSourceRegistry() {
  static std::map<std::string, framework::DataSourceFactory> r;
  return r;
}

// The provider block as Configure reads it.
struct providerModel {
  types::String APIURL;
  types::String Token;
  types::String Context;
  types::String PollInterval;
  // Pairs each attribute name declared in Schema with the member Configure reads, so an attribute
  // added or renamed there has to be changed here too.
  static const framework::Fields<providerModel>& fields() {
    static const framework::Fields<providerModel> f{
        {"api_url", &providerModel::APIURL},
        {"token", &providerModel::Token},
        {"context", &providerModel::Context},
        {"poll_interval", &providerModel::PollInterval},
    };
    return f;
  }
};

// A variable that is unset and one set to empty text give the same result, so Configure need only
// test for emptiness before it tries the next source.
std::string envText(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

// An API URL as a diagnostic shows it: normalised, without a password; one that does not normalise is
// not shown.
std::string shownURL(std::string_view text) {
  auto u = zerv::NormalizeAPIURL(text);
  return u ? u->Redacted() : std::string("a URL that does not parse");
}

// A poll interval as the provider block writes it: a duration above zero.
std::optional<base::Duration> pollInterval(std::string_view text) {
  auto d = base::ParseDuration(text);
  // Zero and negative durations are refused along with text that does not parse: 0s and -1s give
  // nullopt, 500ms gives its value.
  if (!d || d->count() <= 0) return std::nullopt;
  return *d;
}

// Shared by the validator and Configure, so a bad value gives the same error on the same attribute
// whichever of them meets it.
void addInvalidPollInterval(framework::Diagnostics& diags) {
  diags.addAttributeError(framework::Path::Root("poll_interval"), "Invalid poll_interval",
                          "poll_interval must be a positive duration such as `2s`.");
}

// Checks poll_interval when Terraform validates the configuration, so that `terraform validate` finds
// what Configure would refuse. Unset, empty and unknown values pass.
class pollIntervalValidator final : public framework::validator::String {
 public:
  std::string description() const override { return "must be a duration above zero, such as 2s"; }
  std::string markdownDescription() const override { return "must be a duration above zero, such as `2s`"; }
  void validate(const framework::validator::StringRequest& req, framework::validator::Response& resp) const override {
    // Configure also skips an empty text and keeps its default, so refusing one here would reject
    // a block that Configure accepts.
    if (!known(req.configValue) || req.configValue.valueString().empty()) return;
    if (!pollInterval(req.configValue.valueString())) addInvalidPollInterval(resp.diagnostics);
  }
};

// Holds nothing but the version text: Configure puts its result in the response, not in the
// object.
class zervProvider final : public framework::Provider {
 public:
  explicit zervProvider(std::string version) : version_(std::move(version)) {}

  void Configure(const base::Context& ctx, const framework::provider::ConfigureRequest& req,
                 framework::provider::ConfigureResponse& resp) override;

  std::vector<framework::DataSourceFactory> DataSources(const base::Context&) override {
    // The registered factories follow the head in the map's key order, so the list stays the same
    // once registration is over. The file name serves only to sort and is dropped here.
    std::vector<framework::DataSourceFactory> out{NewRegionDataSource, NewProjectDataSource};
    for (const auto& [name, f] : dataSourceFactories()) out.push_back(f);
    return out;
  }

  void Metadata(const base::Context&, const framework::provider::MetadataRequest&,
                framework::provider::MetadataResponse& resp) override {
    resp.typeName = kTypeName;
    resp.version = version_;
  }

  std::vector<framework::ResourceFactory> Resources(const base::Context&) override {
    std::vector<framework::ResourceFactory> out{NewProjectResource, NewEnvVarResource, NewDomainResource,
                                                NewDeploymentResource};
    for (const auto& [name, f] : resourceFactories()) out.push_back(f);
    return out;
  }

  void Schema(const base::Context&, const framework::provider::SchemaRequest&,
              framework::provider::SchemaResponse& resp) override {
    // All four attributes are optional because Configure has another source or a default for each.
    // A missing URL or token is therefore found there and not by the schema.
    resp.schema = schema::Schema{
        .description =
            "Manages Zerv projects, environments, variables, deployments, domains, workflows, runtimes, "
            "gateways, access control and more. Credentials come from the provider block, else "
            "ZERV_API_URL and ZERV_TOKEN, else the current context of the zerv command-line tool.",
        .markdownDescription =
            "Manages Zerv projects, environments, variables, deployments, domains, "
            "workflows, runtimes, gateways, access control and more.\n\nCredentials come from the provider "
            "block, else `ZERV_API_URL` and `ZERV_TOKEN`, else the current context of the `zerv` "
            "command-line tool (`zerv login`).",
        .attributes = {
            schema::String("api_url").optional().description(
                "URL of the Zerv console or API. Defaults to ZERV_API_URL, else the chosen context of the "
                "zerv configuration file.").markdownDescription(
                "URL of the Zerv console or API. Defaults to `ZERV_API_URL`, else the chosen context of the "
                "`zerv` configuration file."),
            schema::String("token").optional().sensitive().description(
                "API token. Defaults to ZERV_TOKEN, else the chosen context of the zerv configuration "
                "file.").markdownDescription(
                "API token. Defaults to `ZERV_TOKEN`, else the chosen context of the `zerv` configuration "
                "file."),
            schema::String("context").optional().description(
                "Name of a context of the zerv configuration file to take the URL and token from (default: "
                "ZERV_CONTEXT, else the current context).").markdownDescription(
                "Name of a context of the `zerv` configuration file to take the URL and token from "
                "(default: `ZERV_CONTEXT`, else the current context)."),
            schema::String("poll_interval").optional().description(
                "How often builds, deployments and custom-domain checks are polled, as a duration such as "
                "2s (default 2s).").markdownDescription(
                "How often builds, deployments and custom-domain checks are polled, as a duration such as "
                "`2s` (default `2s`).").validators(std::make_shared<pollIntervalValidator>()),
        }};
  }

 private:
  std::string version_;
};

// Works in stages, each of which may end the call: read the block, settle URL and token, settle
// the poll interval, build the client. The response gets its data in the last step, so an early
// return leaves both data fields as they were.
void zervProvider::Configure(const base::Context&, const framework::provider::ConfigureRequest& req,
                             framework::provider::ConfigureResponse& resp) {
  providerModel m;
  resp.diagnostics.append(req.config.get(m));
  if (resp.diagnostics.hasError()) return;
  // Credentials still open at plan time: stay unconfigured, silently.
  if (m.APIURL.isUnknown() || m.Token.isUnknown()) return;

  // A null attribute and an empty one both arrive as empty text, so writing an empty api_url falls
  // back just as leaving it out does.
  std::string url = m.APIURL.valueString();
  std::string token = m.Token.valueString();
  // Each value falls back on its own, so a URL from the block can be paired with ZERV_TOKEN.
  if (url.empty()) url = envText("ZERV_API_URL");
  if (token.empty()) token = envText("ZERV_TOKEN");
  // Why the file's token was left unused: its context belongs to another server.
  std::string foreignContext;
  // The file is loaded only while a value is missing. With both settled, a broken file or an
  // unknown context name has no effect.
  if (url.empty() || token.empty()) {
    // A missing or unreadable file, or an unknown context, leaves the values as they are.
    if (auto file = config::Load()) {
      // An empty name leaves the choice of context to Resolve. An unknown context counts as not
      // given, while an unknown URL or token has already ended the call.
      std::string name = known(m.Context) ? m.Context.valueString() : std::string();
      if (auto r = file->Resolve(name)) {
        // Has to come before the Serves check below, which needs the final URL.
        if (url.empty()) url = r->APIURL;
        // The token still missing can only come from the context (ZERV_TOKEN is empty), and goes only to
        // the context's own server: the URL the provider uses, the block's before the environment's, must
        // be that server. (Resolve judges the context against ZERV_API_URL, which the block overrides.)
        if (token.empty() && r->Context) {
          if (r->Context->Serves(url)) {
            token = r->Context->Token;
          } else if (!r->Context->Token.empty()) {
            // Kept as text for now, since it only explains the missing-token error below. A
            // context without a token gets no such note, as nothing was withheld.
            foreignContext = fmt::format(
                " The token of context {} in the zerv configuration file is not used: the context belongs to "
                "{}, not to {}.",
                base::quote(r->Name), shownURL(r->Context->APIURL), shownURL(url));
          }
        }
      }
    }
  }
  // Both checks run before the return, so a user who lacks both values sees both errors at once,
  // the URL's first.
  if (url.empty())
    resp.diagnostics.addAttributeError(framework::Path::Root("api_url"), "Zerv API URL missing",
                                       "Set api_url in the provider block or ZERV_API_URL, or log in with "
                                       "`zerv login`.");
  // The added text is empty unless a token was withheld, and starts with a space so that it can
  // follow the sentence.
  if (token.empty())
    resp.diagnostics.addAttributeError(framework::Path::Root("token"), "Zerv API token missing",
                                       "Set token in the provider block or ZERV_TOKEN, or log in with "
                                       "`zerv login`." + foreignContext);
  if (resp.diagnostics.hasError()) return;

  base::Duration poll = std::chrono::seconds(2);
  // Parsed here even though the validator exists: a value still unknown at validation passes there
  // and may turn out to be bad text now.
  if (!m.PollInterval.valueString().empty()) {
    auto d = pollInterval(m.PollInterval.valueString());
    if (!d) return addInvalidPollInterval(resp.diagnostics);
    poll = *d;
  }

  auto api = zerv::Client::New(zerv::Options{
      .APIURL = url,
      .Token = token,
      .UserAgent = "terraform-provider-zerv/" + version_,
      .Retries = 0,
  });
  if (!api) {
    resp.diagnostics.addAttributeError(framework::Path::Root("api_url"), "Invalid Zerv API URL",
                                       api.error().message());
    return;
  }
  // Both fields get the same shared pointer, so resources and data sources work with one client
  // and one poll interval.
  auto client = std::make_shared<Client>(std::move(*api), poll);
  resp.resourceData = client;
  resp.dataSourceData = client;
}

}  // namespace

// emplace keeps an existing entry, so the first registration under a name wins; the result is true
// even for one that was ignored.
bool registerResource(std::string fileName, framework::ResourceFactory factory) {
  resourceRegistry().emplace(std::move(fileName), std::move(factory));
  return true;
}
bool registerDataSource(std::string fileName, framework::DataSourceFactory factory) {
  dataSourceRegistry().emplace(std::move(fileName), std::move(factory));
  return true;
}
// Returns the live map and not a copy, so a call made before start-up has finished may see only
// part of the entries.
const std::map<std::string, framework::ResourceFactory>& resourceFactories() { return resourceRegistry(); }
const std::map<std::string, framework::DataSourceFactory>& dataSourceFactories() { return dataSourceRegistry(); }

std::function<std::unique_ptr<framework::Provider>()> New(std::string version) {
  // The lambda owns the version text and passes a copy to each provider, so the factory can be
  // called again and again after New has returned.
  return [version = std::move(version)]() -> std::unique_ptr<framework::Provider> {
    return std::make_unique<zervProvider>(version);
  };
}

}  // namespace provider
