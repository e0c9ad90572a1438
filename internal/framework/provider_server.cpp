/*
 * Answers the calls of Terraform's plugin protocol by turning protobuf messages into framework
 * values, running the provider's code on them and turning the results back. The first call that
 * needs the provider loads it once into tables of schemas and factories, which later calls only
 * read. A typical resource or data-source call finds its entry, decodes the incoming objects with
 * that entry's type, makes and configures a fresh object, runs the operation, tidies the resulting
 * state and encodes it. The data from the provider's Configure is shared and can change after
 * loading, so it has a lock of its own. Diagnostics are collected along the way and converted
 * last, so what was gathered before a failing step still reaches Terraform.
 */
#include "internal/framework/provider_server.hpp"

#include <fmt/format.h>

#include <exception>
#include <map>
#include <mutex>
#include <shared_mutex>

#include "cli/pkg/base/text.hpp"
#include "internal/framework/msgpack.hpp"
#include "internal/framework/pipeline.hpp"
#include "internal/framework/value_json.hpp"

namespace framework {

// ---------------------------------------------------------------------------------------------
// Protocol conversions

void toProto(const Path& path, tfplugin6::AttributePath* out) {
  // The protocol's steps are an attribute name, a string key or an integer index, and none of them
  // can name a set element. The path is reduced first because the loop adds a step before it looks
  // at the kind: a set element reaching it would leave a step with no selector.
  const Path cut = path.withoutSetElements();
  for (const auto& step : cut.steps()) {
    auto* s = out->add_steps();
    switch (step.kind) {
      case PathStep::Kind::Attribute: s->set_attribute_name(step.name); break;
      case PathStep::Kind::Key: s->set_element_key_string(step.name); break;
      case PathStep::Kind::Index: s->set_element_key_int(step.index); break;
      case PathStep::Kind::SetElement: break;
    }
  }
}

// Rebuilds the path one step at a time; each call returns a longer path that replaces p. A step
// with no selector is skipped.
Path fromProto(const tfplugin6::AttributePath& path) {
  Path p;
  for (const auto& s : path.steps()) {
    switch (s.selector_case()) {
      case tfplugin6::AttributePath::Step::kAttributeName: p = p.attribute(s.attribute_name()); break;
      case tfplugin6::AttributePath::Step::kElementKeyString: p = p.key(s.element_key_string()); break;
      case tfplugin6::AttributePath::Step::kElementKeyInt: p = p.at(s.element_key_int()); break;
      default: break;
    }
  }
  return p;
}

// Appends to out and leaves entries already there alone, which GetProviderSchema depends on. Texts
// go through validUTF8 because protobuf string fields must hold valid UTF-8, and these can carry
// text from anywhere, such as an exception's message. A missing or empty path leaves the attribute
// field unset.
void toProto(const Diagnostics& diags, google::protobuf::RepeatedPtrField<tfplugin6::Diagnostic>* out) {
  for (const auto& d : diags) {
    auto* pd = out->Add();
    pd->set_severity(d.isError() ? tfplugin6::Diagnostic::ERROR : tfplugin6::Diagnostic::WARNING);
    pd->set_summary(validUTF8(d.summary));
    pd->set_detail(validUTF8(d.detail));
    if (d.path && !d.path->empty()) toProto(*d.path, pd->mutable_attribute());
  }
}

namespace {

// Markdown wins when both texts are given, since the protocol has room for one text and its kind.
// With neither, both fields stay unset. It is a template because attributes and blocks are
// different protobuf types with the same setters.
template <class T>
void setDescription(const std::string& plain, const std::string& markdown, T* out) {
  if (!markdown.empty()) {
    out->set_description(validUTF8(markdown));
    out->set_description_kind(tfplugin6::MARKDOWN);
  } else if (!plain.empty()) {
    out->set_description(validUTF8(plain));
    out->set_description_kind(tfplugin6::PLAIN);
  }
}

// Calls itself for nested attributes, so the message tree follows the schema tree. A nested
// attribute sends its nesting mode and children, another one sends its type as JSON; the two
// fields are alternatives and only one is filled.
void attributeToProto(const schema::Attribute& a, tfplugin6::Schema::Attribute* out) {
  out->set_name(a.name());
  if (a.isNested()) {
    auto* nt = out->mutable_nested_type();
    switch (a.kind()) {
      case schema::Kind::ListNested: nt->set_nesting(tfplugin6::Schema::Object::LIST); break;
      case schema::Kind::SetNested: nt->set_nesting(tfplugin6::Schema::Object::SET); break;
      case schema::Kind::MapNested: nt->set_nesting(tfplugin6::Schema::Object::MAP); break;
      // Takes the remaining nested kind, a single object; the isNested test above keeps plain
      // attributes away from this switch.
      default: nt->set_nesting(tfplugin6::Schema::Object::SINGLE); break;
    }
    for (const auto& n : a.nestedAttributes()) attributeToProto(n, nt->add_attributes());
  } else {
    out->set_type(a.type().toJSON());
  }
  out->set_required(a.isRequired());
  out->set_optional(a.isOptional());
  out->set_computed(a.isComputed());
  // Terraform never stores or shows a write-only value, so such an attribute goes out as not sensitive:
  // Terraform records a sensitive path in every object for each sensitive attribute, set or not, and
  // before 1.12.0 compares an object's paths in an order that changes from run to run, so a second path
  // makes drift detection report changes at random. A write-only attribute still gets a path where its
  // value comes from a sensitive value (a variable with `sensitive = true`): Terraform keeps that mark on
  // the null it stores. The framework still treats the attribute's values as the schema declares
  // (validators' messages keep them hidden).
  out->set_sensitive(a.isSensitive() && !a.isWriteOnly());
  out->set_write_only(a.isWriteOnly());
  setDescription(a.getDescription(), a.getMarkdownDescription(), out);
  if (a.isDeprecated()) {
    out->set_deprecated(true);
    out->set_deprecation_message(validUTF8(a.getDeprecationMessage()));
  }
}

}  // namespace

// The top level of a schema goes out as one block that holds attributes only; nesting is expressed
// through nested attributes, not through nested blocks.
void toProto(const schema::Schema& s, tfplugin6::Schema* out) {
  out->set_version(s.version);
  auto* block = out->mutable_block();
  setDescription(s.description, s.markdownDescription, block);
  if (!s.deprecationMessage.empty()) {
    block->set_deprecated(true);
    block->set_deprecation_message(validUTF8(s.deprecationMessage));
  }
  for (const auto& a : s.attributes) attributeToProto(a, block->add_attributes());
}

// ---------------------------------------------------------------------------------------------
// The server

namespace {

// One resource type as found at load time. Schema and type are kept so that calls need not ask the
// resource for them again. Configs, plans and states are built with a pointer to this schema, so
// an entry must stay where it is while calls run.
struct ResourceEntry {
  std::string typeName;
  ResourceFactory factory;
  schema::Schema schema;
  Type type;
};

// The data-source counterpart of ResourceEntry, with the same rule that entries stay in place once
// loaded.
struct DataSourceEntry {
  std::string typeName;
  DataSourceFactory factory;
  schema::Schema schema;
  Type type;
};

// The values are given by position, and both fields are bool: changing the order of the fields in
// ClientCapabilities would swap them here without a compile error.
ClientCapabilities fromProto(const tfplugin6::ClientCapabilities& c) {
  return ClientCapabilities{c.deferral_allowed(), c.write_only_attributes_allowed()};
}

// Decodes a DynamicValue (msgpack preferred, JSON when only that is set, absent = null).
bool decode(const tfplugin6::DynamicValue& dv, const Type& type, const char* what, Value& out, Diagnostics& diags) {
  // Starts as a successful null of the type, so a message with neither encoding is not an error.
  // Callers rely on this to tell create and destroy, where one of the objects is null.
  base::Result<Value> v = Value::Null(type);
  if (!dv.msgpack().empty()) {
    v = decodeMsgpack(dv.msgpack(), type);
  } else if (!dv.json().empty()) {
    v = decodeJSONValue(dv.json(), type);
  }
  // On failure out keeps its former value and the caller must stop, because only the diagnostic
  // tells what happened.
  if (!v) {
    diags.addError(fmt::format("Unable to Convert {}", what),
                   fmt::format("An unexpected error was encountered when converting the {} from the protocol type. "
                               "The value sent by Terraform does not fit the schema of the provider.\n\n"
                               "Please report this to the provider developer:\n\n{}",
                               what, v.error().message()));
    return false;
  }
  out = std::move(*v);
  return true;
}

// How numbers go on the wire: compact (int, float64, else text), or always as text where Terraform
// compares the answer with what it read from its state file.
enum class Numbers { Compact, AsText };

// Returns nothing because callers go on either way: a value that cannot be encoded becomes an
// error diagnostic plus a null of the same type in the answer.
void encode(const Value& v, const Type& type, const char* what, tfplugin6::DynamicValue* out, Diagnostics& diags,
            Numbers numbers = Numbers::Compact) {
  auto bytes = numbers == Numbers::AsText ? encodeMsgpackNumbersAsText(v, type) : encodeMsgpack(v, type);
  if (!bytes) {
    diags.addError(fmt::format("Unable to Convert {}", what),
                   fmt::format("An unexpected error was encountered when converting the {} to the protocol type. "
                               "This is always an issue with the provider and should be reported to the provider "
                               "developers.\n\n{}",
                               what, bytes.error().message()));
    // Send a null of the right type, so that Terraform can still read the answer.
    auto null = encodeMsgpack(Value::Null(type), type);
    // If even the null cannot be encoded, out is left as it was and the diagnostic added above
    // stands alone.
    if (null) out->set_msgpack(*null);
    return;
  }
  out->set_msgpack(std::move(*bytes));
}

const char* const kBugSuffix = "This is always an issue with the provider and should be reported to the provider developers.";

}  // namespace

// The members from loaded to schemaResponse are written only inside doLoad and read after load has
// returned, so calls running at the same time read them without a lock. Anything that changes them
// later would need one.
struct ProviderServer::Impl {
  std::function<std::unique_ptr<Provider>()> factory;
  // One provider object serves the whole life of the server, unlike resources and data sources,
  // which are made for each call.
  std::unique_ptr<Provider> provider;

  std::once_flag loaded;
  std::string providerTypeName;
  std::string providerVersion;
  schema::Schema providerSchema;
  Type providerType;
  std::vector<ResourceEntry> resources;
  // Maps a type name to its position in resources. The std::less<> comparator lets find and
  // contains take a string_view without building a std::string.
  std::map<std::string, std::size_t, std::less<>> resourceIndex;
  std::vector<DataSourceEntry> dataSources;
  std::map<std::string, std::size_t, std::less<>> dataSourceIndex;
  // Keeps warnings as well as errors; loadFailed hands on the errors only.
  Diagnostics loadDiagnostics;
  // The complete schema answer, built once at the end of loading and copied for each request.
  tfplugin6::GetProviderSchema::Response schemaResponse;

  // Guards the two values below: calls that configure an object take it shared, ConfigureProvider
  // takes it exclusively to replace them.
  std::shared_mutex dataMutex;
  std::any resourceData;
  std::any dataSourceData;

  void load(const base::Context& ctx) {
    // Calls that arrive during the first load wait here until it is finished, so none of them sees
    // half-filled tables.
    std::call_once(loaded, [&] { doLoad(ctx); });
  }

  // The provider's metadata must come first, since its type name is passed to the Metadata call of
  // each resource and data source. A bad entry is recorded and skipped instead of ending the load,
  // so one run can report several mistakes.
  void doLoad(const base::Context& ctx) {
    if (!provider) {
      loadDiagnostics.addError("Provider Not Created", "The provider factory returned no provider. " +
                                                           std::string(kBugSuffix));
      // The schema is still the default one here; its type is set all the same so that
      // providerType matches providerSchema.
      providerType = providerSchema.type();
      return;
    }
    provider::MetadataResponse meta;
    provider->Metadata(ctx, {}, meta);
    providerTypeName = meta.typeName;
    providerVersion = meta.version;
    provider::SchemaResponse ps;
    provider->Schema(ctx, {}, ps);
    loadDiagnostics.append(ps.diagnostics);
    providerSchema = std::move(ps.schema);
    providerType = providerSchema.type();
    loadDiagnostics.append(providerSchema.validate("the provider"));

    // The list is a temporary of this loop, so each factory can be moved into its entry below.
    for (auto& f : provider->Resources(ctx)) {
      // An empty std::function would throw when called, so it is treated like a factory that
      // returns nothing. The object made here only tells its name and schema; it is never
      // configured and is dropped at the end of the iteration.
      std::unique_ptr<Resource> r = f ? f() : nullptr;
      if (!r) {
        loadDiagnostics.addError("Resource Not Created", "A resource factory returned no resource. " + std::string(kBugSuffix));
        continue;
      }
      resource::MetadataResponse m;
      r->Metadata(ctx, resource::MetadataRequest{providerTypeName}, m);
      // The first resource with a name keeps it. A later one is reported and left out, so the
      // index and the vector keep matching one to one.
      if (resourceIndex.contains(m.typeName)) {
        loadDiagnostics.addError("Duplicate Resource Type Defined",
                                 fmt::format("The {} resource type name was returned for multiple resources. Resource "
                                             "type names must be unique. {}",
                                             m.typeName, kBugSuffix));
        continue;
      }
      resource::SchemaResponse sr;
      r->Schema(ctx, {}, sr);
      loadDiagnostics.append(sr.diagnostics);
      loadDiagnostics.append(sr.schema.validate(m.typeName));
      // The type has to be taken before the schema is moved into the entry below.
      Type t = sr.schema.type();
      // The size before the push is the position the new entry gets: the first resource is stored
      // under 0, the second under 1. Swapping these two statements would make every index one too
      // high.
      resourceIndex.emplace(m.typeName, resources.size());
      resources.push_back(ResourceEntry{m.typeName, std::move(f), std::move(sr.schema), std::move(t)});
    }
    // Same steps as for resources, but with an index of its own, so a data source may have the
    // same type name as a resource.
    for (auto& f : provider->DataSources(ctx)) {
      std::unique_ptr<DataSource> d = f ? f() : nullptr;
      if (!d) {
        loadDiagnostics.addError("Data Source Not Created",
                                 "A data source factory returned no data source. " + std::string(kBugSuffix));
        continue;
      }
      datasource::MetadataResponse m;
      d->Metadata(ctx, datasource::MetadataRequest{providerTypeName}, m);
      if (dataSourceIndex.contains(m.typeName)) {
        loadDiagnostics.addError("Duplicate Data Source Type Defined",
                                 fmt::format("The {} data source type name was returned for multiple data sources. "
                                             "Data source type names must be unique. {}",
                                             m.typeName, kBugSuffix));
        continue;
      }
      datasource::SchemaResponse sr;
      d->Schema(ctx, {}, sr);
      loadDiagnostics.append(sr.diagnostics);
      loadDiagnostics.append(sr.schema.validate(m.typeName));
      // Taken before the schema is moved away, as for resources.
      Type t = sr.schema.type();
      dataSourceIndex.emplace(m.typeName, dataSources.size());
      dataSources.push_back(DataSourceEntry{m.typeName, std::move(f), std::move(sr.schema), std::move(t)});
    }

    // The schema answer is the same for the whole process: build it once.
    toProto(providerSchema, schemaResponse.mutable_provider());
    // The map's operator[] creates the empty message under the type name, and toProto fills it in
    // place.
    for (const auto& r : resources) toProto(r.schema, &(*schemaResponse.mutable_resource_schemas())[r.typeName]);
    for (const auto& d : dataSources) toProto(d.schema, &(*schemaResponse.mutable_data_source_schemas())[d.typeName]);
    auto* caps = schemaResponse.mutable_server_capabilities();
    // Asks Terraform to plan destroys too. Without it PlanResourceChange would not be called with
    // a null proposed state, and a resource's ModifyPlan would not see a destroy.
    caps->set_plan_destroy(true);
    // Terraform may skip GetProviderSchema and use a schema it already has. This holds because the
    // other calls load the provider themselves instead of counting on an earlier schema request.
    caps->set_get_provider_schema_optional(true);
    // Comes last so that it includes what the loops above recorded.
    toProto(loadDiagnostics, schemaResponse.mutable_diagnostics());
  }

  // Load errors make every call fail with them (the provider is broken).
  bool loadFailed(Diagnostics& diags) {
    // Warnings alone do not make the provider unusable. When there are errors, only those are
    // copied, so load warnings are not repeated in the answer of every call.
    if (!loadDiagnostics.hasError()) return false;
    for (const auto& d : loadDiagnostics)
      if (d.isError()) diags.add(d);
    return true;
  }

  // Loads the provider; false (with the load errors) when it is broken.
  bool ready(const base::Context& ctx, Diagnostics& diags) {
    // Must run before loadFailed looks at the diagnostics, because they are filled during the
    // load.
    load(ctx);
    return !loadFailed(diags);
  }
  // The loaded provider's resource or data source type of a call; nullptr after a diagnostic.
  const ResourceEntry* resourceFor(const base::Context& ctx, std::string_view name, Diagnostics& diags) {
    return ready(ctx, diags) ? findResource(name, diags) : nullptr;
  }
  const DataSourceEntry* dataSourceFor(const base::Context& ctx, std::string_view name, Diagnostics& diags) {
    return ready(ctx, diags) ? findDataSource(name, diags) : nullptr;
  }

  // Use only after load, as resourceFor does. The pointer leads into the resources vector and
  // stays valid because that vector no longer grows once loading is done.
  const ResourceEntry* findResource(std::string_view name, Diagnostics& diags) {
    auto it = resourceIndex.find(name);
    if (it == resourceIndex.end()) {
      diags.addError("Resource Type Not Found",
                     fmt::format("No resource type named {} was found in the provider.", base::quote(name)));
      return nullptr;
    }
    return &resources[it->second];
  }
  // Same rules as findResource: call it after load, and a nullptr comes with an error in diags.
  const DataSourceEntry* findDataSource(std::string_view name, Diagnostics& diags) {
    auto it = dataSourceIndex.find(name);
    if (it == dataSourceIndex.end()) {
      diags.addError("Data Source Type Not Found",
                     fmt::format("No data source type named {} was found in the provider.", base::quote(name)));
      return nullptr;
    }
    return &dataSources[it->second];
  }

  // A fresh, configured resource for one call.
  std::unique_ptr<Resource> newResource(const base::Context& ctx, const ResourceEntry& e, Diagnostics& diags) {
    // The factory is not empty, because an entry is stored only after its factory has produced an
    // object. It may still return nothing this time, hence the check. Whenever this method returns
    // nullptr, diags has received an error, so callers simply return.
    std::unique_ptr<Resource> r = e.factory();
    if (!r) {
      diags.addError("Resource Not Created", "A resource factory returned no resource. " + std::string(kBugSuffix));
      return nullptr;
    }
    resource::ConfigureRequest req;
    {
      // The lock is held only while the value is copied. Configure runs outside it, so slow
      // provider code does not hold up ConfigureProvider.
      std::shared_lock lock(dataMutex);
      req.providerData = resourceData;
    }
    resource::ConfigureResponse resp;
    r->Configure(ctx, req, resp);
    diags.append(resp.diagnostics);
    // Looks at this call's own diagnostics: warnings are passed on and the object is still used,
    // while an error throws the object away.
    if (resp.diagnostics.hasError()) return nullptr;
    return r;
  }
  // Works like newResource, but hands over dataSourceData.
  std::unique_ptr<DataSource> newDataSource(const base::Context& ctx, const DataSourceEntry& e, Diagnostics& diags) {
    std::unique_ptr<DataSource> d = e.factory();
    if (!d) {
      diags.addError("Data Source Not Created", "A data source factory returned no data source. " + std::string(kBugSuffix));
      return nullptr;
    }
    datasource::ConfigureRequest req;
    {
      std::shared_lock lock(dataMutex);
      req.providerData = dataSourceData;
    }
    datasource::ConfigureResponse resp;
    d->Configure(ctx, req, resp);
    diags.append(resp.diagnostics);
    if (resp.diagnostics.hasError()) return nullptr;
    return d;
  }

  // Final touches on every state the provider answers with: write-only attributes are null, and
  // float64 values that equal the reference keep its exact form.
  static Value finishState(const schema::Schema& s, const Value& v, const Value* reference) {
    // A null state means there is no object, for instance after a delete or a Read that found it
    // gone, and there is nothing to adjust in it.
    if (v.isNull()) return v;
    Value out = pipeline::nullWriteOnly(s, v);
    // The reference is the state Terraform sent for a read and the plan for a create or update, so
    // an equal number comes back in the form Terraform already has. Callers without such a
    // counterpart pass nullptr.
    if (reference) out = pipeline::keepFloat64Representation(s, out, *reference);
    return out;
  }
};

namespace {
// Runs one RPC body; an exception thrown by provider code becomes an error diagnostic.
template <class F>
void guarded(Diagnostics& diags, const char* rpc, F&& body) {
  // The diagnostics live outside the body, so those added before a throw are kept. Whatever the
  // body already wrote into the response stays too, which is why ReadResource and
  // ApplyResourceChange fill in a fallback answer before they run provider code.
  try {
    body();
  } catch (const std::exception& e) {
    diags.addError("Provider Error", fmt::format("The provider failed while handling {}: {}. {}", rpc, e.what(), kBugSuffix));
  } catch (...) {
    diags.addError("Provider Error", fmt::format("The provider failed while handling {}. {}", rpc, kBugSuffix));
  }
}
}  // namespace

// The provider is created here, not at load time. An empty factory or a null result is accepted
// for now and becomes a load error later. An exception from the factory leaves the constructor,
// since guarded is not around it.
ProviderServer::ProviderServer(std::function<std::unique_ptr<Provider>()> factory) : impl_(std::make_unique<Impl>()) {
  impl_->factory = std::move(factory);
  if (impl_->factory) impl_->provider = impl_->factory();
}

// Defined here because the unique_ptr can delete Impl only where Impl is a complete type.
ProviderServer::~ProviderServer() = default;

// Lists type names without their schemas. It uses load instead of ready so that the names that did
// load are listed even when there are load errors, which are added at the end.
void ProviderServer::GetMetadata(const base::Context& ctx, const tfplugin6::ProviderMetadata::Request&,
                                 tfplugin6::ProviderMetadata::Response* resp) {
  Diagnostics diags;
  guarded(diags, "GetMetadata", [&] {
    impl_->load(ctx);
    auto* caps = resp->mutable_server_capabilities();
    // Keep these two capabilities the same as those set in doLoad, as Terraform can learn them
    // from either answer.
    caps->set_plan_destroy(true);
    caps->set_get_provider_schema_optional(true);
    for (const auto& r : impl_->resources) resp->add_resources()->set_type_name(r.typeName);
    for (const auto& d : impl_->dataSources) resp->add_data_sources()->set_type_name(d.typeName);
    impl_->loadFailed(diags);
  });
  toProto(diags, resp->mutable_diagnostics());
}

void ProviderServer::GetProviderSchema(const base::Context& ctx, const tfplugin6::GetProviderSchema::Request&,
                                       tfplugin6::GetProviderSchema::Response* resp) {
  Diagnostics diags;
  guarded(diags, "GetProviderSchema", [&] {
    impl_->load(ctx);
    // Copies instead of moving, because the stored answer serves later requests too. CopyFrom
    // replaces the whole message, so the diagnostics of this call have to be appended after it.
    resp->CopyFrom(impl_->schemaResponse);
  });
  toProto(diags, resp->mutable_diagnostics());
}

void ProviderServer::GetResourceIdentitySchemas(const base::Context&, const tfplugin6::GetResourceIdentitySchemas::Request&,
                                                tfplugin6::GetResourceIdentitySchemas::Response*) {
  // No resource declares an identity.
}

// Checks the configuration against the schema only; the provider's Configure is not called.
void ProviderServer::ValidateProviderConfig(const base::Context& ctx, const tfplugin6::ValidateProviderConfig::Request& req,
                                            tfplugin6::ValidateProviderConfig::Response* resp) {
  Diagnostics diags;
  guarded(diags, "ValidateProviderConfig", [&] {
    if (!impl_->ready(ctx, diags)) return;
    Value cfg;
    if (!decode(req.config(), impl_->providerType, "Configuration", cfg, diags)) return;
    Config config(&impl_->providerSchema, impl_->providerType, cfg);
    // The true stands where ValidateResourceConfig passes Terraform's write-only capability: here
    // such attributes count as allowed.
    pipeline::validateAttributes(impl_->providerSchema, config, true, diags);
  });
  toProto(diags, resp->mutable_diagnostics());
}

// Runs the checks of the schema, then the resource's config validators, then its ValidateConfig.
// None of them stops the next one, so the user sees the findings of all three together.
void ProviderServer::ValidateResourceConfig(const base::Context& ctx, const tfplugin6::ValidateResourceConfig::Request& req,
                                            tfplugin6::ValidateResourceConfig::Response* resp) {
  Diagnostics diags;
  guarded(diags, "ValidateResourceConfig", [&] {
    const ResourceEntry* e = impl_->resourceFor(ctx, req.type_name(), diags);
    if (!e) return;
    Value cfg;
    if (!decode(req.config(), e->type, "Configuration", cfg, diags)) return;
    ClientCapabilities caps = fromProto(req.client_capabilities());
    // The validators are methods of the resource, so an object is needed even though validation
    // may come before the provider is configured. Configure then receives an empty providerData
    // and must not report an error for that, or the checks below are skipped.
    auto r = impl_->newResource(ctx, *e, diags);
    if (!r) return;
    Config config(&e->schema, e->type, cfg);
    pipeline::validateAttributes(e->schema, config, caps.writeOnlyAttributesAllowed, diags);
    if (auto* cv = dynamic_cast<ResourceWithConfigValidators*>(r.get())) {
      for (const auto& v : cv->ConfigValidators(ctx))
        if (v) diags.append(v->validate(config));
    }
    if (auto* vc = dynamic_cast<ResourceWithValidateConfig*>(r.get())) {
      resource::ValidateConfigResponse vr;
      vc->ValidateConfig(ctx, resource::ValidateConfigRequest{config, caps}, vr);
      diags.append(vr.diagnostics);
    }
  });
  toProto(diags, resp->mutable_diagnostics());
}

// Same order of checks as for resources; the write-only capability is not taken from Terraform but
// given as true.
void ProviderServer::ValidateDataResourceConfig(const base::Context& ctx,
                                                const tfplugin6::ValidateDataResourceConfig::Request& req,
                                                tfplugin6::ValidateDataResourceConfig::Response* resp) {
  Diagnostics diags;
  guarded(diags, "ValidateDataResourceConfig", [&] {
    const DataSourceEntry* e = impl_->dataSourceFor(ctx, req.type_name(), diags);
    if (!e) return;
    Value cfg;
    if (!decode(req.config(), e->type, "Configuration", cfg, diags)) return;
    auto d = impl_->newDataSource(ctx, *e, diags);
    if (!d) return;
    Config config(&e->schema, e->type, cfg);
    pipeline::validateAttributes(e->schema, config, true, diags);
    if (auto* cv = dynamic_cast<DataSourceWithConfigValidators*>(d.get())) {
      for (const auto& v : cv->ConfigValidators(ctx))
        if (v) diags.append(v->validate(config));
    }
    if (auto* vc = dynamic_cast<DataSourceWithValidateConfig*>(d.get())) {
      datasource::ValidateConfigResponse vr;
      vc->ValidateConfig(ctx, datasource::ValidateConfigRequest{config}, vr);
      diags.append(vr.diagnostics);
    }
  });
  toProto(diags, resp->mutable_diagnostics());
}

// Brings a stored state to the current schema version. With a current version of 2, a state saved
// at 2 is only read again, one saved at 3 is refused, and one saved at 1 needs the upgrader stored
// under key 1. Upgraders are not chained: the one for version 1 has to deliver a version 2 state
// by itself.
void ProviderServer::UpgradeResourceState(const base::Context& ctx, const tfplugin6::UpgradeResourceState::Request& req,
                                          tfplugin6::UpgradeResourceState::Response* resp) {
  Diagnostics diags;
  guarded(diags, "UpgradeResourceState", [&] {
    const ResourceEntry* e = impl_->resourceFor(ctx, req.type_name(), diags);
    if (!e) return;
    const std::string& json = req.raw_state().json();
    if (json.empty()) {
      if (req.raw_state().flatmap_size() > 0) {
        diags.addError("Unable to Read Previously Saved State for UpgradeResourceState",
                       "The state was saved in the flatmap format of providers built before Terraform 0.12, which this "
                       "provider does not read.");
        return;
      }
      // Neither JSON nor flatmap means nothing was saved, which is answered with a null object and
      // no error.
      encode(Value::Null(e->type), e->type, "Upgraded State", resp->mutable_upgraded_state(), diags);
      return;
    }
    const std::int64_t current = e->schema.version;
    if (req.version() == current) {
      // Attributes the schema does not know are ignored, so a state that still holds a since
      // removed attribute can be read without a new schema version.
      auto v = decodeJSONValue(json, e->type, JSONDecodeOptions{.ignoreUnknownAttributes = true});
      if (!v) {
        diags.addError("Unable to Read Previously Saved State for UpgradeResourceState",
                       "There was an error reading the saved resource state using the current resource schema: " +
                           v.error().message());
        return;
      }
      // Numbers go as text because the object sent here is the one Terraform later compares with
      // the answer of ReadResource, which uses the same form.
      encode(Impl::finishState(e->schema, *v, nullptr), e->type, "Upgraded State", resp->mutable_upgraded_state(), diags,
             Numbers::AsText);
      return;
    }
    if (req.version() > current) {
      diags.addError("Unable to Upgrade Resource State",
                     fmt::format("The saved state has schema version {}, which is newer than the version {} this "
                                 "provider knows. Use a newer version of the provider.",
                                 req.version(), current));
      return;
    }
    auto r = impl_->newResource(ctx, *e, diags);
    if (!r) return;
    auto* up = dynamic_cast<ResourceWithUpgradeState*>(r.get());
    // Stays empty when the resource does not implement the interface, so that case ends in the
    // same error as a missing version. The map must live until the upgrade is done, because the
    // prior schema and the function are used in place.
    std::map<std::int64_t, resource::StateUpgrader> upgraders;
    if (up) upgraders = up->UpgradeState(ctx);
    auto it = upgraders.find(req.version());
    if (it == upgraders.end() || !it->second.upgrade) {
      diags.addError("Unable to Upgrade Resource State",
                     fmt::format("This resource was implemented without an upgrade from version {}, however Terraform "
                                 "was expecting an implementation for version {} upgrade.\n\n{}",
                                 req.version(), req.version(), kBugSuffix));
      return;
    }
    // The upgrader gets the JSON text in every case; the decoded state is added only if it
    // declares a prior schema.
    resource::UpgradeStateRequest ureq;
    ureq.rawStateJSON = json;
    if (it->second.priorSchema) {
      // A reference, not a copy: the State built below keeps a pointer to this schema, which lives
      // in the upgraders map.
      const schema::Schema& prior = *it->second.priorSchema;
      Type pt = prior.type();
      auto v = decodeJSONValue(json, pt, JSONDecodeOptions{.ignoreUnknownAttributes = true});
      if (!v) {
        diags.addError("Unable to Read Previously Saved State for UpgradeResourceState",
                       "There was an error reading the saved resource state using the prior resource schema defined "
                       "for version " + std::to_string(req.version()) + " upgrade: " + v.error().message());
        return;
      }
      ureq.state = State(&prior, pt, *v);
    }
    resource::UpgradeStateResponse uresp;
    // Starts as a null of the current schema, so an upgrader that sets nothing is noticed below.
    uresp.state = State(&e->schema, e->type, Value::Null(e->type));
    it->second.upgrade(ctx, ureq, uresp);
    diags.append(uresp.diagnostics);
    if (diags.hasError()) return;
    // A null answer would make Terraform forget an object that still exists, so it is an error and
    // not taken as a removal.
    if (uresp.state.raw.isNull()) {
      diags.addError("Missing Upgraded Resource State",
                     fmt::format("After attempting a resource state upgrade to version {}, the provider did not return "
                                 "any state data. Preventing the unexpected loss of resource state data. {}",
                                 current, kBugSuffix));
      return;
    }
    // The upgrader can put a value of any shape into raw, so its type is checked before it is
    // encoded. Unknown values are refused as well, since they belong in plans and not in a stored
    // state.
    if (base::Error err = uresp.state.raw.conformsTo(e->type); err || !uresp.state.raw.isWhollyKnown()) {
      diags.addError("Unable to Upgrade Resource State",
                     "The upgraded state does not fit the current resource schema" +
                         (err ? ": " + err.message() : std::string(" (it holds unknown values)")));
      return;
    }
    encode(Impl::finishState(e->schema, uresp.state.raw, nullptr), e->type, "Upgraded State",
           resp->mutable_upgraded_state(), diags, Numbers::AsText);
  });
  toProto(diags, resp->mutable_diagnostics());
}

// Answers with an error without loading the provider, as no resource has an identity to upgrade.
void ProviderServer::UpgradeResourceIdentity(const base::Context&, const tfplugin6::UpgradeResourceIdentity::Request& req,
                                             tfplugin6::UpgradeResourceIdentity::Response* resp) {
  Diagnostics diags;
  diags.addError("Unable to Upgrade Resource Identity",
                 fmt::format("The {} resource declares no resource identity.", req.type_name()));
  toProto(diags, resp->mutable_diagnostics());
}

void ProviderServer::ConfigureProvider(const base::Context& ctx, const tfplugin6::ConfigureProvider::Request& req,
                                       tfplugin6::ConfigureProvider::Response* resp) {
  Diagnostics diags;
  guarded(diags, "ConfigureProvider", [&] {
    if (!impl_->ready(ctx, diags)) return;
    Value cfg;
    if (!decode(req.config(), impl_->providerType, "Configuration", cfg, diags)) return;
    provider::ConfigureRequest creq{req.terraform_version(), Config(&impl_->providerSchema, impl_->providerType, cfg),
                                    fromProto(req.client_capabilities())};
    provider::ConfigureResponse cresp;
    // Runs on the one shared provider object. Its warnings and errors go to Terraform as they are.
    impl_->provider->Configure(ctx, creq, cresp);
    diags.append(cresp.diagnostics);
    // Taken only after Configure has returned, so provider code never runs under the lock. The new
    // data replaces the old whatever diagnostics came with it; objects configured earlier keep the
    // copy they were given.
    std::unique_lock lock(impl_->dataMutex);
    impl_->resourceData = std::move(cresp.resourceData);
    impl_->dataSourceData = std::move(cresp.dataSourceData);
  });
  toProto(diags, resp->mutable_diagnostics());
}

void ProviderServer::ReadResource(const base::Context& ctx, const tfplugin6::ReadResource::Request& req,
                                  tfplugin6::ReadResource::Response* resp) {
  Diagnostics diags;
  guarded(diags, "ReadResource", [&] {
    const ResourceEntry* e = impl_->resourceFor(ctx, req.type_name(), diags);
    if (!e) return;
    Value current;
    if (!decode(req.current_state(), e->type, "Current State", current, diags)) return;
    PrivateData priv = PrivateData::fromBytes(req.private_(), diags);
    // Stops before the fallback is written when the private data could not be read, as it could
    // not be handed to Read.
    if (diags.hasError()) return;
    // Whatever happens below, an answer keeps the object and its private data. Numbers go as text, the
    // form Terraform reads from its state file: it tells a refresh that changed nothing by comparing
    // the answer with the object it read from the file (and upgraded) down to each number's inner form.
    encode(current, e->type, "Current State", resp->mutable_new_state(), diags, Numbers::AsText);
    resp->set_private_(req.private_());
    auto r = impl_->newResource(ctx, *e, diags);
    if (!r) return;
    resource::ReadRequest rreq{State(&e->schema, e->type, current), priv, fromProto(req.client_capabilities())};
    // The response starts with the same state and private data as the request, so a Read that
    // changes nothing confirms the object as it is.
    resource::ReadResponse rresp{State(&e->schema, e->type, current), priv, {}};
    r->Read(ctx, rreq, rresp);
    diags.append(rresp.diagnostics);
    // Used even when Read reported errors: the state it left is the answer. After removeResource
    // this is null, and Terraform drops the object from its state.
    Value next = Impl::finishState(e->schema, rresp.state.raw, &current);
    // Removes the fallback first, so nothing of it can remain beside the new state.
    resp->clear_new_state();
    encode(next, e->type, "New State", resp->mutable_new_state(), diags, Numbers::AsText);
    resp->set_private_(rresp.private_.bytes());
  });
  toProto(diags, resp->mutable_diagnostics());
}

// Builds the planned object in fixed steps: defaults, nulling of write-only values, unknown marks,
// plan modifiers, then the resource's ModifyPlan. Each step works on the result of the one before
// it. A destroy skips everything up to ModifyPlan, because there is no object to fill.
void ProviderServer::PlanResourceChange(const base::Context& ctx, const tfplugin6::PlanResourceChange::Request& req,
                                        tfplugin6::PlanResourceChange::Response* resp) {
  Diagnostics diags;
  guarded(diags, "PlanResourceChange", [&] {
    const ResourceEntry* e = impl_->resourceFor(ctx, req.type_name(), diags);
    if (!e) return;
    const schema::Schema& s = e->schema;
    Value prior, proposed, cfg;
    if (!decode(req.prior_state(), e->type, "Prior State", prior, diags) ||
        !decode(req.proposed_new_state(), e->type, "Proposed New State", proposed, diags) ||
        !decode(req.config(), e->type, "Configuration", cfg, diags))
      return;
    PrivateData priv = PrivateData::fromBytes(req.prior_private(), diags);
    if (diags.hasError()) return;
    auto r = impl_->newResource(ctx, *e, diags);
    if (!r) return;
    // Terraform proposes null to destroy. A create is the opposite case, with a null prior state,
    // and goes through the same steps as an update.
    const bool destroy = proposed.isNull();

    Value planned = proposed;
    if (!destroy) {
      // Defaults go in before the comparison with the prior state, so that a value which only a
      // default supplies is already part of what is compared.
      planned = pipeline::applyDefaults(s, planned, cfg);
      // Stored states hold null for write-only attributes. If the proposed value stayed in, the
      // comparison below would find a difference in every plan.
      planned = pipeline::nullWriteOnly(s, planned);
      // Computed values become unknown only if something else changes. On a create the prior state
      // is null, so the test is true. On an update where plan and prior state are equal they keep
      // their known values, and the plan stays empty.
      if (planned != prior) planned = pipeline::markComputedUnknown(s, planned, cfg);
    }
    Config config(&s, e->type, cfg);
    State state(&s, e->type, prior);
    // Filled by the attributes' plan modifiers first and then handed through ModifyPlan, which may
    // add or remove paths.
    std::vector<Path> requiresReplace;
    if (!destroy) {
      // Taken before the modifiers run, so they can be given the plan as it was at the start
      // beside the value that is being changed.
      Plan snapshot(&s, e->type, planned);
      pipeline::runPlanModifiers(s, planned, config, snapshot, state, priv, requiresReplace, diags);
      planned = pipeline::keepPriorWhenUnchanged(s, planned, prior, cfg);
    }
    // ModifyPlan is left out after an error, so it need not deal with a plan whose modifiers
    // failed.
    if (!diags.hasError()) {
      if (auto* mp = dynamic_cast<ResourceWithModifyPlan*>(r.get())) {
        resource::ModifyPlanRequest mreq{config, state, Plan(&s, e->type, planned), priv,
                                         fromProto(req.client_capabilities())};
        // The response starts with the current plan, paths and private data, and all three are
        // taken back afterwards. A ModifyPlan that does nothing therefore changes nothing.
        resource::ModifyPlanResponse mresp{Plan(&s, e->type, planned), requiresReplace, priv, {}};
        mp->ModifyPlan(ctx, mreq, mresp);
        diags.append(mresp.diagnostics);
        planned = mresp.plan.raw;
        requiresReplace = std::move(mresp.requiresReplace);
        priv = std::move(mresp.private_);
        if (destroy && !planned.isNull()) {
          diags.addError("Unexpected Planned Resource State on Destroy",
                         "The Terraform Provider unexpectedly returned resource state data when the resource was "
                         "planned for destruction. This is always an issue in the Terraform Provider and should be "
                         "reported to the provider developers.\n\nEnsure all resource plan modifiers do not attempt "
                         "to change resource plan data from being a null value if the request plan is a null value.");
          // The error is reported and the plan is still forced to null, so the answer stays a
          // destroy.
          planned = Value::Null(e->type);
        }
      }
    }
    // Repeated because plan modifiers and ModifyPlan ran after the first pass and may have copied
    // a write-only value from the configuration into the plan.
    if (!planned.isNull()) planned = pipeline::nullWriteOnly(s, planned);
    pipeline::normalizePaths(requiresReplace);
    // Sent even if errors were found, together with the private data that ApplyResourceChange gets
    // back as planned_private.
    encode(planned, e->type, "Planned State", resp->mutable_planned_state(), diags);
    for (const auto& p : requiresReplace) toProto(p, resp->add_requires_replace());
    resp->set_planned_private(priv.bytes());
  });
  toProto(diags, resp->mutable_diagnostics());
}

// Chooses the operation by which object is null: no prior state means create, no plan means
// delete, both present mean update, and with neither there is nothing to do. The configuration is
// decoded as well because the plan holds null for write-only attributes.
void ProviderServer::ApplyResourceChange(const base::Context& ctx, const tfplugin6::ApplyResourceChange::Request& req,
                                         tfplugin6::ApplyResourceChange::Response* resp) {
  Diagnostics diags;
  guarded(diags, "ApplyResourceChange", [&] {
    const ResourceEntry* e = impl_->resourceFor(ctx, req.type_name(), diags);
    if (!e) return;
    const schema::Schema& s = e->schema;
    Value prior, planned, cfg;
    if (!decode(req.prior_state(), e->type, "Prior State", prior, diags) ||
        !decode(req.planned_state(), e->type, "Planned State", planned, diags) ||
        !decode(req.config(), e->type, "Configuration", cfg, diags))
      return;
    PrivateData priv = PrivateData::fromBytes(req.planned_private(), diags);
    if (diags.hasError()) return;
    // An answer that fails early keeps what Terraform had.
    encode(prior, e->type, "Prior State", resp->mutable_new_state(), diags);
    resp->set_private_(req.planned_private());
    auto r = impl_->newResource(ctx, *e, diags);
    if (!r) return;
    Value next;
    if (prior.isNull() && planned.isNull()) {
      next = Value::Null(e->type);
    } else if (prior.isNull()) {
      resource::CreateRequest creq{Config(&s, e->type, cfg), Plan(&s, e->type, planned)};
      resource::CreateResponse cresp{State(&s, e->type, Value::Null(e->type)), priv, {}};
      r->Create(ctx, creq, cresp);
      diags.append(cresp.diagnostics);
      // A null state is fine together with an error, as nothing was created then. Without one the
      // object may exist unrecorded, so an error is added here.
      if (cresp.state.raw.isNull() && !cresp.diagnostics.hasError()) {
        diags.addError("Missing Resource State After Create",
                       "The Terraform Provider unexpectedly returned no resource state after having no errors in the "
                       "resource creation. This is always an issue in the Terraform Provider and should be reported "
                       "to the provider developers.\n\nThe resource may have been successfully created, but Terraform "
                       "is not tracking it. Applying the configuration again with no other action may result in "
                       "duplicate resource errors.");
      }
      // Also used when Create failed, so an object that was partly created and put into the state
      // is still recorded.
      next = Impl::finishState(s, cresp.state.raw, &planned);
      priv = std::move(cresp.private_);
    } else if (planned.isNull()) {
      resource::DeleteRequest dreq{State(&s, e->type, prior), priv};
      resource::DeleteResponse dresp{State(&s, e->type, prior), priv, {}};
      r->Delete(ctx, dreq, dresp);
      diags.append(dresp.diagnostics);
      // After a failed delete the state the resource left is kept, so the object stays known to
      // Terraform. After a successful one both state and private data are emptied, whatever Delete
      // left in the response.
      if (dresp.diagnostics.hasError()) {
        next = Impl::finishState(s, dresp.state.raw, nullptr);
        priv = std::move(dresp.private_);
      } else {
        next = Value::Null(e->type);
        priv = PrivateData();
      }
    } else {
      resource::UpdateRequest ureq{Config(&s, e->type, cfg), Plan(&s, e->type, planned), State(&s, e->type, prior), priv};
      resource::UpdateResponse uresp{State(&s, e->type, prior), priv, {}};
      r->Update(ctx, ureq, uresp);
      diags.append(uresp.diagnostics);
      if (uresp.state.raw.isNull() && !uresp.diagnostics.hasError()) {
        diags.addError("Missing Resource State After Update",
                       "The Terraform Provider unexpectedly returned no resource state after having no errors in the "
                       "resource update. This is always an issue in the Terraform Provider and should be reported "
                       "to the provider developers.");
        // Answers with the prior state, since the object most likely still exists and a null would
        // remove it from Terraform's records.
        next = prior;
      } else {
        next = Impl::finishState(s, uresp.state.raw, &planned);
      }
      priv = std::move(uresp.private_);
    }
    // From here the real result replaces the fallback written before the operation.
    resp->clear_new_state();
    encode(next, e->type, "New State", resp->mutable_new_state(), diags);
    resp->set_private_(priv.bytes());
  });
  toProto(diags, resp->mutable_diagnostics());
}

// Returns one object, or none if there was an error. Import often fills in just the identifying
// attributes; the rest is left to the read that follows.
void ProviderServer::ImportResourceState(const base::Context& ctx, const tfplugin6::ImportResourceState::Request& req,
                                         tfplugin6::ImportResourceState::Response* resp) {
  Diagnostics diags;
  guarded(diags, "ImportResourceState", [&] {
    const ResourceEntry* e = impl_->resourceFor(ctx, req.type_name(), diags);
    if (!e) return;
    auto r = impl_->newResource(ctx, *e, diags);
    if (!r) return;
    auto* imp = dynamic_cast<ResourceWithImportState*>(r.get());
    // Support for import is decided by whether the class derives from the interface, not by a flag
    // in the schema.
    if (!imp) {
      diags.addError("Resource Import Not Implemented",
                     "This resource does not support import. Please contact the provider developer for additional "
                     "information.");
      return;
    }
    resource::ImportStateRequest ireq{req.id(), fromProto(req.client_capabilities())};
    // Import has no earlier object to fall back on, so state and private data start empty.
    resource::ImportStateResponse iresp{State(&e->schema, e->type, Value::Null(e->type)), PrivateData(), {}};
    imp->ImportState(ctx, ireq, iresp);
    diags.append(iresp.diagnostics);
    if (iresp.diagnostics.hasError()) return;
    // A null state without an error would look like an import that found nothing, so it is
    // reported as a mistake of the provider.
    if (iresp.state.raw.isNull()) {
      diags.addError("Missing Resource Import State",
                     "An unexpected error was encountered when importing the resource. This is always a problem with "
                     "the provider. Please give the following information to the provider developer:\n\nThe import "
                     "request did not return any resource state.");
      return;
    }
    auto* out = resp->add_imported_resources();
    out->set_type_name(req.type_name());
    // There is no plan or prior state to match numbers with, so no reference is passed; write-only
    // attributes are still set to null.
    encode(Impl::finishState(e->schema, iresp.state.raw, nullptr), e->type, "Imported State", out->mutable_state(), diags);
    out->set_private_(iresp.private_.bytes());
  });
  toProto(diags, resp->mutable_diagnostics());
}

// Always refuses and needs no loaded provider, since the answer does not depend on the resource
// type.
void ProviderServer::MoveResourceState(const base::Context&, const tfplugin6::MoveResourceState::Request& req,
                                       tfplugin6::MoveResourceState::Response* resp) {
  Diagnostics diags;
  diags.addError("Unable to Move Resource State",
                 fmt::format("The {} resource does not support moving state from other resource types.",
                             req.target_type_name()));
  toProto(diags, resp->mutable_diagnostics());
}

void ProviderServer::ReadDataSource(const base::Context& ctx, const tfplugin6::ReadDataSource::Request& req,
                                    tfplugin6::ReadDataSource::Response* resp) {
  Diagnostics diags;
  guarded(diags, "ReadDataSource", [&] {
    const DataSourceEntry* e = impl_->dataSourceFor(ctx, req.type_name(), diags);
    if (!e) return;
    Value cfg;
    if (!decode(req.config(), e->type, "Configuration", cfg, diags)) return;
    auto d = impl_->newDataSource(ctx, *e, diags);
    if (!d) return;
    datasource::ReadRequest rreq{Config(&e->schema, e->type, cfg), fromProto(req.client_capabilities())};
    // The state starts as a copy of the configuration, so the configured arguments appear in the
    // result without Read setting them again.
    datasource::ReadResponse rresp{State(&e->schema, e->type, cfg), {}};
    d->Read(ctx, rreq, rresp);
    diags.append(rresp.diagnostics);
    // Sent with errors too. If a step before Read fails, no state is set and the answer holds only
    // the diagnostics.
    encode(Impl::finishState(e->schema, rresp.state.raw, nullptr), e->type, "State", resp->mutable_state(), diags);
  });
  toProto(diags, resp->mutable_diagnostics());
}

void ProviderServer::GenerateResourceConfig(const base::Context&, const tfplugin6::GenerateResourceConfig::Request& req,
                                            tfplugin6::GenerateResourceConfig::Response* resp) {
  Diagnostics diags;
  diags.addError("Unable to Generate Resource Configuration",
                 fmt::format("The provider does not generate configuration for {}; Terraform generates it itself.",
                             req.type_name()));
  toProto(diags, resp->mutable_diagnostics());
}

void ProviderServer::GetFunctions(const base::Context&, const tfplugin6::GetFunctions::Request&,
                                  tfplugin6::GetFunctions::Response*) {
  // The provider offers no functions.
}

// The answer to a function call has an error field of its own in place of the diagnostics list, so
// guarded and toProto are not used.
void ProviderServer::CallFunction(const base::Context&, const tfplugin6::CallFunction::Request& req,
                                  tfplugin6::CallFunction::Response* resp) {
  resp->mutable_error()->set_text(
      validUTF8(fmt::format("Function Not Found: No function named {} was found in the provider.", base::quote(req.name()))));
}

// The empty response tells Terraform that there was no error. Calls that are still running are not
// touched here.
void ProviderServer::StopProvider(const base::Context&, const tfplugin6::StopProvider::Request&,
                                  tfplugin6::StopProvider::Response*) {}

// ---------------------------------------------------------------------------------------------

namespace resource {
void ImportStatePassthroughID(const base::Context&, const Path& path, const ImportStateRequest& req,
                              ImportStateResponse& resp) {
  // An empty path names the whole object, which cannot take a string.
  if (path.empty()) {
    resp.diagnostics.addError("Resource Import Passthrough Missing Attribute Path",
                              "This is always an error in the provider. Please report the following to the provider "
                              "developer:\n\nResource ImportState method call to ImportStatePassthroughID path must "
                              "be set to a valid attribute path that can accept a string value.");
    return;
  }
  // The state is still null here. With the path "id" and the ID "gw-7" the result is an object
  // whose id is "gw-7" and whose other attributes are null. An error, such as a path that does not
  // fit the schema, goes into the response, and ImportResourceState then returns no object.
  resp.diagnostics.append(resp.state.setAttribute(path, types::StringValue(req.id)));
}
}  // namespace resource

}  // namespace framework
