// A plugin that breaks Terraform's rules on purpose, one way per resource name, so the end-to-end tests
// can prove that the Terraform stand-in catches every kind of bad answer with Terraform's own texts.
//
// Resource "bad_thing": id (computed), name (required), mode (optional), secret (optional, write-only).
//   name "change-config"        the plan changes the configured mode
//   name "plan-write-only"      the plan keeps the write-only value
//   name "unknown-after-apply"  apply leaves id unknown
//   name "drift-after-apply"    apply returns another mode than planned
//   name "null-after-create"    create returns no object
//   name "keep-on-delete"       delete returns the object again
//   name "replace-bad-path"     the plan asks to replace at a path the schema does not have
//   anything else               behaves
#include <cstdio>
#include <ctime>
#include <string>

#include "internal/framework/msgpack.hpp"
#include "internal/framework/plugin_backend.hpp"
#include "internal/framework/plugin_server.hpp"
#include "internal/framework/value_json.hpp"

namespace {

using framework::Type;
using framework::Value;

// Serves one resource type whose plan and apply answers go wrong according to the object's own
// name. The backend keeps no state between calls: each call decodes the request's values with this
// type, builds a correct answer first, then overwrites one part of it if the name asks for a
// fault, and encodes the result with the same type. The attributes here must match those declared
// in GetProviderSchema, since decoding, encoding and with() all rely on them.
Type thingType() {
  return Type::Object({{"id", Type::String()}, {"name", Type::String()}, {"mode", Type::String()}, {"secret", Type::String()}});
}

// Absent bytes and bytes that do not decode both become a null object, so callers see them as "no
// object": a null prior state reads as a create, a null proposed state as a destroy.
Value decode(const tfplugin6::DynamicValue& dv) {
  if (dv.msgpack().empty()) return Value::Null(thingType());
  auto v = framework::decodeMsgpack(dv.msgpack(), thingType());
  return v ? *v : Value::Null(thingType());
}

void encode(tfplugin6::DynamicValue* dv, const Value& v) {
  auto bytes = framework::encodeMsgpack(v, thingType());
  // A value that cannot be encoded is sent as msgpack nil (0xc0), that is, as a null object.
  dv->set_msgpack(bytes ? *bytes : std::string("\xc0", 1));
}

// Returns a copy of obj with one attribute replaced; obj itself stays as it was. Callers pass only
// objects they have already found not to be null.
Value with(const Value& obj, const std::string& name, Value v) {
  Value::Attributes a = obj.attributes();
  a[name] = std::move(v);
  return Value::ObjectVal(thingType(), std::move(a));
}

// Gives "" when the object is unknown or its name is missing or unknown; no fault has that name,
// so such an object is handled correctly.
std::string nameOf(const Value& v) {
  const Value* n = v.isKnown() ? v.get("name") : nullptr;
  return n && n->isKnown() ? n->asString() : "";
}

void addAttr(tfplugin6::Schema::Block* b, const char* name, bool required, bool optional, bool computed, bool writeOnly) {
  auto* a = b->add_attributes();
  a->set_name(name);
  // The protocol carries attribute types as JSON, so the inner quotes belong to the value.
  a->set_type("\"string\"");
  a->set_required(required);
  a->set_optional(optional);
  a->set_computed(computed);
  a->set_write_only(writeOnly);
}

class BadBackend final : public framework::PluginBackend {
 public:
  bool GetProviderSchema(const base::Context&, const tfplugin6::GetProviderSchema::Request&,
                         tfplugin6::GetProviderSchema::Response* resp) override {
    resp->mutable_provider()->mutable_block();
    auto& s = (*resp->mutable_resource_schemas())["bad_thing"];
    auto* b = s.mutable_block();
    // The flags are required, optional, computed, write-only in that order; id is computed only,
    // which is what lets the plan leave it unknown.
    addAttr(b, "id", false, false, true, false);
    addAttr(b, "name", true, false, false, false);
    addAttr(b, "mode", false, true, false, false);
    addAttr(b, "secret", false, true, false, true);
    // With this capability Terraform also asks for a plan when destroying, with a null proposed
    // state; without it the destroy branch of PlanResourceChange would not be reached.
    resp->mutable_server_capabilities()->set_plan_destroy(true);
    resp->mutable_server_capabilities()->set_get_provider_schema_optional(true);
    return true;
  }
  bool GetResourceIdentitySchemas(const base::Context&, const tfplugin6::GetResourceIdentitySchemas::Request&,
                                  tfplugin6::GetResourceIdentitySchemas::Response*) override {
    return true;
  }
  bool ValidateProviderConfig(const base::Context&, const tfplugin6::ValidateProviderConfig::Request&,
                              tfplugin6::ValidateProviderConfig::Response*) override {
    return true;
  }
  bool ConfigureProvider(const base::Context&, const tfplugin6::ConfigureProvider::Request&,
                         tfplugin6::ConfigureProvider::Response*) override {
    return true;
  }
  bool ValidateResourceConfig(const base::Context&, const tfplugin6::ValidateResourceConfig::Request&,
                              tfplugin6::ValidateResourceConfig::Response*) override {
    // No diagnostics are added, so every name passes validation and its fault can show in plan or
    // apply.
    return true;
  }
  bool UpgradeResourceState(const base::Context&, const tfplugin6::UpgradeResourceState::Request& req,
                            tfplugin6::UpgradeResourceState::Response* resp) override {
    // Reads the stored JSON and sends the same object back as msgpack; JSON that does not decode
    // turns into a null object.
    auto v = framework::decodeJSONValue(req.raw_state().json(), thingType());
    encode(resp->mutable_upgraded_state(), v ? *v : Value::Null(thingType()));
    return true;
  }
  bool ReadResource(const base::Context&, const tfplugin6::ReadResource::Request& req,
                    tfplugin6::ReadResource::Response* resp) override {
    *resp->mutable_new_state() = req.current_state();
    resp->set_private_(req.private_());
    return true;
  }
  bool PlanResourceChange(const base::Context&, const tfplugin6::PlanResourceChange::Request& req,
                          tfplugin6::PlanResourceChange::Response* resp) override {
    Value prior = decode(req.prior_state());
    Value proposed = decode(req.proposed_new_state());
    if (proposed.isNull()) {
      // On destroy the proposed object is null, so the name has to come from the prior one.
      // "nonnull-destroy" gets its prior object back as the plan; other names get the null they
      // should.
      encode(resp->mutable_planned_state(), nameOf(prior) == "nonnull-destroy" ? prior : proposed);
      return true;
    }
    // The correct plan comes first: a write-only value is always planned as null, and id is
    // unknown only on create, since an update keeps the proposed one. The faults below then undo
    // parts of it, so they must stay after these two lines.
    Value planned = with(proposed, "secret", Value::Null(Type::String()));
    if (prior.isNull()) planned = with(planned, "id", Value::Unknown(Type::String()));
    std::string name = nameOf(proposed);
    if (name == "change-config") planned = with(planned, "mode", Value::StringVal("changed"));
    // Taken from proposed because planned has already lost its secret.
    if (name == "plan-write-only") planned = with(planned, "secret", *proposed.get("secret"));
    // Only with a prior object, so that the first apply succeeds and leaves a state that a later
    // plan can change.
    if (name == "replace-bad-path" && !prior.isNull()) {
      resp->add_requires_replace()->add_steps()->set_attribute_name("no_such_attribute");
    }
    encode(resp->mutable_planned_state(), planned);
    return true;
  }
  bool ApplyResourceChange(const base::Context&, const tfplugin6::ApplyResourceChange::Request& req,
                           tfplugin6::ApplyResourceChange::Response* resp) override {
    Value prior = decode(req.prior_state());
    Value planned = decode(req.planned_state());
    if (planned.isNull()) {
      // The prior object is returned as if it still existed; here too only the prior state has a
      // name to look at.
      encode(resp->mutable_new_state(), nameOf(prior) == "keep-on-delete" ? prior : planned);
      return true;
    }
    std::string name = nameOf(planned);
    Value out = planned;
    // Fills in the id a create left unknown; on update the id is known and stays. This precedes
    // the faults, so "unknown-after-apply" can make it unknown again.
    if (out.get("id")->isUnknown()) out = with(out, "id", Value::StringVal("id-1"));
    if (name == "unknown-after-apply") out = with(out, "id", Value::Unknown(Type::String()));
    if (name == "drift-after-apply") out = with(out, "mode", Value::StringVal("drifted"));
    // Only the name is tested, so an update of such an object would answer null as well.
    if (name == "null-after-create") out = Value::Null(thingType());
    encode(resp->mutable_new_state(), out);
    return true;
  }
};

}  // namespace

int main() {
  framework::ServeOptions opts;
  opts.address = "registry.terraform.io/zerv/bad";
  // A returned error is printed to stderr and gives exit code 1.
  if (auto err = framework::ServeBackend(opts, std::make_shared<BadBackend>())) {
    std::fputs(framework::serveErrorLine(err, std::time(nullptr)).c_str(), stderr);
    return 1;
  }
  return 0;
}
