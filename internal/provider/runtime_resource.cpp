// Resource zerv_runtime: a runtime plugin registered from a manifest, with the build files of its
// Dockerfile versions and the regions it is offered in.
#include "internal/provider/runtime_resource.hpp"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <yaml-cpp/yaml.h>

#include "cli/pkg/zerv/errors.hpp"
#include "cli/pkg/zerv/lookup.hpp"
#include "cli/pkg/zerv/runtimes.hpp"
#include "internal/framework/planmodifier.hpp"
#include "internal/framework/schema.hpp"
#include "internal/framework/types.hpp"
#include "internal/provider/client.hpp"
#include "internal/provider/configured_form.hpp"
#include "internal/provider/provider.hpp"

namespace provider {

namespace {

namespace schema = framework::schema;
namespace res = framework::resource;
using framework::Value;

const types::AttrTypes& runtimeResourceVersionAttrTypes() {
  static const types::AttrTypes t{{"version", types::StringType()},
                                  {"is_default", types::BoolType()},
                                  {"eol_at", types::StringType()},
                                  {"image", types::StringType()},
                                  {"built", types::BoolType()}};
  return t;
}

struct runtimeModel {
  types::String ID;
  types::String Manifest;
  types::Map Files;
  types::List Regions;
  types::Bool Enabled;
  types::String Name;
  types::String Source;
  types::String RunMode;
  types::List Versions;
  static const framework::Fields<runtimeModel>& fields() {
    using M = runtimeModel;
    static const framework::Fields<M> f{
        {"id", &M::ID},           {"manifest", &M::Manifest}, {"files", &M::Files},
        {"regions", &M::Regions}, {"enabled", &M::Enabled},   {"name", &M::Name},
        {"source", &M::Source},   {"run_mode", &M::RunMode},  {"versions", &M::Versions},
    };
    return f;
  }
};

bool isGone(const base::Error& err) { return base::as<zerv::NotFoundError>(err) != nullptr || zerv::IsNotFound(err); }

// Replaces the runtime when the manifest's id changes. A manifest still unknown at plan (a template
// with a value known only at apply) is judged by its beginning, which Terraform sends along with the
// unknown value: when that beginning already settles the id, it decides; otherwise the plan keeps the
// runtime, which projects may use and which then cannot be deleted. Should the id turn out changed
// once the value is known, Terraform's final plan at apply replaces where this plan updated, and
// Terraform stops before any write; the next plan, with the manifest known, replaces.
framework::planmodifier::Ptr manifestIDReplace() {
  return framework::stringplanmodifier::RequiresReplaceIf(
      [](const framework::planmodifier::StringRequest& req, framework::planmodifier::RequiresReplaceIfFuncResponse& r) {
        if (!known(req.stateValue)) return;
        std::optional<std::string> planned;
        if (known(req.planValue)) {
          planned = manifestID(req.planValue.valueString());
        } else if (req.planValue.isUnknown()) {
          if (const auto& prefix = req.planValue.raw().refinements().stringPrefix) planned = manifestIDOfPrefix(*prefix);
        }
        if (planned) r.requiresReplace = manifestID(req.stateValue.valueString()) != *planned;
      },
      "A new manifest id replaces the runtime; other manifest changes update it in place. A manifest known "
      "only at apply replaces it only when its beginning known at plan already shows a new id.",
      "A new manifest `id` replaces the runtime; other manifest changes update it in place. A manifest known "
      "only at apply replaces it only when its beginning known at plan already shows a new `id`.");
}

class runtimeResource final : public framework::Resource, public framework::ResourceWithImportState {
 public:
  void Metadata(const base::Context&, const res::MetadataRequest& req, res::MetadataResponse& resp) override {
    resp.typeName = req.providerTypeName + "_runtime";
  }

  void Schema(const base::Context&, const res::SchemaRequest&, res::SchemaResponse& resp) override {
    using namespace framework;
    resp.schema = schema::Schema{
        .description = "A runtime plugin registered from a manifest: a platform runtime with the permission "
                       "runtimes.manage, a custom runtime of the organisation with runtimes.use_custom. The "
                       "platform builds the images of Dockerfile and Git versions in each region.",
        .markdownDescription =
            "A runtime plugin registered from a manifest (the text of a `runtime.yaml`, YAML or JSON): a platform "
            "runtime with the permission `runtimes.manage`, a custom runtime of the organisation with "
            "`runtimes.use_custom`. The platform builds the images of Dockerfile and Git versions in each region. "
            "A new manifest `id` replaces the runtime; any other change updates it. Import with the runtime id.",
        .attributes = {
            schema::String("id").computed().markdownDescription(
                "The runtime id: the manifest's `id`, which projects name as their runtime.").planModifiers(
                stringplanmodifier::UseStateForUnknown()),
            schema::String("manifest").required().markdownDescription(
                "The manifest text (YAML or JSON). A change of its `id` replaces the runtime; any other change "
                "updates it in place. A manifest known only at apply (a template with a value from a resource "
                "changed in the same apply) is judged by the beginning of its text that Terraform knows at plan: "
                "where that beginning holds the whole `id` entry and more after it, a new `id` replaces the "
                "runtime; otherwise the plan updates the runtime in place, and should the `id` turn out changed "
                "at apply, Terraform stops the apply before any change and the next plan shows the "
                "replacement.").planModifiers(
                keepStateWhenSame(sameTrimmedText,
                                  "The same manifest with other line ends or surrounding blanks is no change."),
                manifestIDReplace()),
            schema::Map("files", types::StringType()).optional().markdownDescription(
                "File name to content: the Dockerfile and build context of Dockerfile versions, flat names. The "
                "API accepts at most 900 KB together."),
            schema::List("regions", types::StringType()).optional().markdownDescription(
                "Region ids the runtime is offered in; unset offers it in every region.")
                .planModifiers(keepListStateWhenSameTexts("The same regions in another order are no change.")),
            schema::Bool("enabled").optional().computed().defaultValue(booldefault::StaticBool(true))
                .markdownDescription("New projects can pick the runtime and its projects deploy. Default `true`."),
            schema::String("name").computed().markdownDescription("The display name."),
            schema::String("source").computed().markdownDescription("`platform` or `custom`."),
            schema::String("run_mode").computed().markdownDescription("`http`, `exec` or `persistent`."),
            schema::ListNested("versions", {
                schema::String("version").computed().markdownDescription("The version reference."),
                schema::Bool("is_default").computed().markdownDescription("The version chosen when none is named."),
                schema::String("eol_at").computed().markdownDescription("End of life."),
                schema::String("image").computed().markdownDescription(
                    "The version's image; null for versions the platform builds per region."),
                schema::Bool("built").computed().markdownDescription("The version's image has been built."),
            }).computed().markdownDescription("The runtime's versions, in the API's order."),
        }};
  }

  void Configure(const base::Context&, const res::ConfigureRequest& req, res::ConfigureResponse& resp) override {
    client_ = clientFrom(req.providerData, resp.diagnostics);
  }

  void Create(const base::Context& ctx, const res::CreateRequest& req, res::CreateResponse& resp) override {
    if (notConfigured(client_, resp.diagnostics)) return;
    runtimeModel m;
    resp.diagnostics.append(req.plan.get(m));
    if (resp.diagnostics.hasError()) return;
    zerv::RuntimeInput in = input(m, false, resp.diagnostics);
    if (resp.diagnostics.hasError()) return;
    auto rt = zerv::RegisterRuntime(*client_->API, ctx, in);
    if (!rt) return runtimeError(resp.diagnostics, "Register runtime failed", rt.error(), Operation::Create);
    if (rt->ID.empty()) return missingID(resp.diagnostics, "Register runtime failed", "runtime");
    if (known(m.Enabled) && !m.Enabled.valueBool()) {
      zerv::RuntimeInput off;
      off.IsEnabled = false;
      auto disabled = zerv::UpdateRuntime(*client_->API, ctx, rt->ID, off);
      if (!disabled) {
        // The runtime is registered: keep it in state (as the platform reports it), or the next apply
        // would register the same id again.
        fromAPI(m, *rt, true, resp.diagnostics);
        resp.diagnostics.append(resp.state.set(m));
        return apiError(resp.diagnostics, "Disable runtime failed", disabled.error());
      }
      rt = std::move(disabled);
    }
    fromAPI(m, *rt, true, resp.diagnostics);
    if (resp.diagnostics.hasError()) return;
    resp.diagnostics.append(resp.state.set(m));
  }

  void Read(const base::Context& ctx, const res::ReadRequest& req, res::ReadResponse& resp) override {
    if (notConfigured(client_, resp.diagnostics)) return;
    runtimeModel m;
    resp.diagnostics.append(req.state.get(m));
    if (resp.diagnostics.hasError()) return;
    auto rt = zerv::GetRuntime(*client_->API, ctx, m.ID.valueString());
    if (!rt) {
      if (isGone(rt.error())) return resp.state.removeResource();
      return apiError(resp.diagnostics, "Read runtime failed", rt.error());
    }
    fromAPI(m, *rt, false, resp.diagnostics);
    if (resp.diagnostics.hasError()) return;
    resp.diagnostics.append(resp.state.set(m));
  }

  void Update(const base::Context& ctx, const res::UpdateRequest& req, res::UpdateResponse& resp) override {
    if (notConfigured(client_, resp.diagnostics)) return;
    runtimeModel m, prior;
    resp.diagnostics.append(req.plan.get(m));
    resp.diagnostics.append(req.state.get(prior));
    if (resp.diagnostics.hasError()) return;
    zerv::RuntimeInput in = input(m, true, resp.diagnostics);
    if (resp.diagnostics.hasError()) return;
    if (known(m.Enabled)) in.IsEnabled = m.Enabled.valueBool();
    auto rt = zerv::UpdateRuntime(*client_->API, ctx, prior.ID.valueString(), in);
    if (!rt) return runtimeError(resp.diagnostics, "Update runtime failed", rt.error());
    fromAPI(m, *rt, true, resp.diagnostics);
    if (resp.diagnostics.hasError()) return;
    resp.diagnostics.append(resp.state.set(m));
  }

  void Delete(const base::Context& ctx, const res::DeleteRequest& req, res::DeleteResponse& resp) override {
    if (notConfigured(client_, resp.diagnostics)) return;
    runtimeModel m;
    resp.diagnostics.append(req.state.get(m));
    if (resp.diagnostics.hasError()) return;
    base::Error err = zerv::DeleteRuntime(*client_->API, ctx, m.ID.valueString());
    if (err && !isGone(err)) apiError(resp.diagnostics, "Delete runtime failed", err);
  }

  // The runtime id alone; the read that follows fills the rest.
  void ImportState(const base::Context&, const res::ImportStateRequest& req, res::ImportStateResponse& resp) override {
    resp.diagnostics.append(resp.state.setAttribute(framework::Path::Root("id"), types::StringValue(req.id)));
  }

 private:
  // What a registration (update false) or a change (update true) sends for the planned model. A
  // change without files or regions removes the files and offers the runtime everywhere.
  static zerv::RuntimeInput input(const runtimeModel& m, bool update, framework::Diagnostics& diags) {
    zerv::RuntimeInput in;
    in.Manifest = m.Manifest.valueString();
    if (known(m.Files)) {
      std::map<std::string, std::string> files;
      diags.append(m.Files.elementsAs(files));
      in.Files = std::move(files);
    } else if (update) {
      in.Files = std::map<std::string, std::string>();
    }
    if (auto regions = stringList(m.Regions, diags)) {
      in.Regions = std::move(*regions);
    } else if (update) {
      in.AllRegions = true;
    }
    return in;
  }

  // Writes the platform's runtime into the model. After a write (create, update) the configured
  // manifest, files and regions stay as planned: they are what was written. On a read the platform's
  // values come in, unless they only differ from the state in form (line ends and surrounding white
  // space of the manifest, the order of the regions).
  static void fromAPI(runtimeModel& m, const zerv::RuntimeDetail& rt, bool written, framework::Diagnostics& diags) {
    m.ID = types::StringValue(rt.ID);
    m.Name = types::StringValue(rt.Name);
    m.Enabled = types::BoolValue(rt.IsEnabled);
    m.Source = nullIfEmpty(rt.Source);
    m.RunMode = nullIfEmpty(rt.RunMode);
    if (!written) {
      if (!rt.ManifestSource.empty() &&
          !(known(m.Manifest) && sameTrimmedText(m.Manifest.valueString(), rt.ManifestSource)))
        m.Manifest = types::StringValue(rt.ManifestSource);
      if (rt.Files || known(m.Files))
        m.Files = types::MapValueFrom(types::StringType(), rt.Files.value_or(std::map<std::string, std::string>()),
                                      diags);
      if (!rt.Regions.empty()) {
        framework::Diagnostics ignore;
        auto prior = stringList(m.Regions, ignore);
        if (!prior || !sameStrings(*prior, rt.Regions))
          m.Regions = types::ListValueFrom(types::StringType(), rt.Regions, diags);
      } else if (!known(m.Regions)) {
        m.Regions = types::ListNull(types::StringType());
      }
    }
    Value::Elements versions;
    for (const auto& v : rt.Versions)
      versions.push_back(types::ObjectValue(runtimeResourceVersionAttrTypes(),
                                            {{"version", Value::StringVal(v.Version)},
                                             {"is_default", Value::BoolVal(v.IsDefault)},
                                             {"eol_at", nullIfEmpty(v.EOLAt).raw()},
                                             {"image", nullIfEmpty(v.Image).raw()},
                                             {"built", Value::BoolVal(v.Built)}},
                                            diags)
                             .raw());
    m.Versions = types::ListValue(types::ObjectType(runtimeResourceVersionAttrTypes()), std::move(versions), diags);
  }

  // A refused manifest becomes one error on `manifest` with a line per problem; anything else an
  // error under the caller's summary.
  static void runtimeError(framework::Diagnostics& diags, const std::string& summary, const base::Error& err,
                           Operation op = Operation::Other) {
    auto problems = zerv::ManifestProblems(err);
    if (problems.empty()) return apiError(diags, summary, err, op);
    std::string detail;
    for (const auto& p : problems) {
      if (!detail.empty()) detail += "\n";
      detail += p.Path + ": " + p.Message;
    }
    diags.addAttributeError(framework::Path::Root("manifest"), "Invalid runtime manifest", detail);
  }

  ClientPtr client_;
};

const bool registeredRuntimeResource = registerResource("runtime_resource", NewRuntimeResource);

// The `id` member of a parsed YAML mapping as text; "" when absent or not a scalar.
std::string yamlID(const YAML::Node& root) {
  if (!root.IsMap()) return "";
  YAML::Node id = root["id"];
  if (!id || !id.IsScalar()) return "";
  return id.Scalar();
}

}  // namespace

std::string manifestID(std::string_view manifest) {
  const std::string text = zerv::trimSpace(manifest);
  if (text.starts_with("{")) {
    // JSON may be indented with tabs, which YAML refuses. The JSON reader takes a NUL byte for the end
    // of its input and would give the id of a first document followed by anything; no JSON document
    // holds a NUL byte, so such a text has no id.
    if (text.find('\0') != std::string::npos) return "";
    auto doc = nlohmann::json::parse(text, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) return "";
    auto it = doc.find("id");
    if (it == doc.end() || !it->is_string()) return "";
    return zerv::trimSpace(it->get<std::string>());
  }
  try {
    return zerv::trimSpace(yamlID(YAML::Load(text)));
  } catch (const std::exception&) {
    return "";
  }
}

std::optional<std::string> manifestIDOfPrefix(std::string_view prefix) {
  const std::size_t start = prefix.find_first_not_of(" \t\r\n\v\f");
  if (start == std::string_view::npos) return std::nullopt;
  auto settled = [](std::string_view text) -> std::optional<std::string> {
    std::string id = manifestID(text);
    if (id.empty()) return std::nullopt;
    return id;
  };
  if (prefix[start] == '{') {
    // JSON: every member before a comma of the top-level object is complete; read them as the object.
    int depth = 0;
    bool inString = false, escaped = false;
    for (std::size_t i = start; i < prefix.size(); ++i) {
      const char c = prefix[i];
      if (inString) {
        if (escaped) escaped = false;
        else if (c == '\\') escaped = true;
        else if (c == '"') inString = false;
        continue;
      }
      if (c == '"') {
        inString = true;
      } else if (c == '{' || c == '[') {
        ++depth;
      } else if (c == '}' || c == ']') {
        if (--depth <= 0) return settled(prefix.substr(0, i + 1));
      } else if (c == ',' && depth == 1) {
        if (auto id = settled(std::string(prefix.substr(0, i)) + "}")) return id;
      }
    }
    return std::nullopt;
  }
  // YAML: a line that begins with content in its first column ends every top-level entry before it (a
  // more indented line, a blank or a comment line may still continue the last one).
  for (std::size_t nl = prefix.find('\n'); nl != std::string_view::npos && nl + 1 < prefix.size();
       nl = prefix.find('\n', nl + 1)) {
    const char next = prefix[nl + 1];
    if (next == ' ' || next == '\t' || next == '\r' || next == '\n' || next == '#') continue;
    if (auto id = settled(prefix.substr(0, nl + 1))) return id;
  }
  return std::nullopt;
}

std::unique_ptr<framework::Resource> NewRuntimeResource() { return std::make_unique<runtimeResource>(); }

}  // namespace provider
