// Resource zerv_branding: the white-label brand of one scope, always written whole.
#include "internal/provider/branding_resource.hpp"

#include <cstdint>
#include <string>
#include <vector>

#include "cli/pkg/zerv/errors.hpp"
#include "internal/framework/planmodifier.hpp"
#include "internal/framework/schema.hpp"
#include "internal/framework/validator.hpp"
#include "internal/provider/provider.hpp"

namespace provider {

using framework::Path;
namespace schema = framework::schema;
namespace res = framework::resource;

namespace {

// One row of `footer_links`, used to turn the list into C++ values and back. Its field names have
// to agree with `footerLinkAttrTypes` and with the nested attributes in Schema.
struct footerLinkModel {
  types::String Label, URL;
  static const framework::Fields<footerLinkModel>& fields() {
    static const framework::Fields<footerLinkModel> f{
        {"label", &footerLinkModel::Label},
        {"url", &footerLinkModel::URL},
    };
    return f;
  }
};

using TextMember = types::String brandingModel::*;
// Ties an attribute name to its member. The same name is the key under which the platform stores
// the text, so the `kTexts` table drives both `fromAPI` and `brandingFields`. A new text attribute
// needs a row there, an entry in `brandingModel::fields` and one in Schema; without the row it
// would be neither read nor written.
struct textAttr {
  const char* name;
  TextMember member;
};
// In schema order.
const textAttr kTexts[] = {
    {"product_name", &brandingModel::ProductName},     {"company_name", &brandingModel::CompanyName},
    {"primary_color", &brandingModel::PrimaryColor},   {"accent_color", &brandingModel::AccentColor},
    {"dark_color", &brandingModel::DarkColor},         {"light_color", &brandingModel::LightColor},
    {"default_theme", &brandingModel::DefaultTheme},   {"login_headline", &brandingModel::LoginHeadline},
    {"login_text", &brandingModel::LoginText},         {"support_email", &brandingModel::SupportEmail},
    {"support_url", &brandingModel::SupportURL},       {"email_from_name", &brandingModel::EmailFromName},
    {"logo_light_url", &brandingModel::LogoLightURL},  {"logo_dark_url", &brandingModel::LogoDarkURL},
    {"logo_mark_url", &brandingModel::LogoMarkURL},    {"favicon_url", &brandingModel::FaviconURL},
    {"email_logo_url", &brandingModel::EmailLogoURL},
};

// Anchored at both ends, with three or six digits after the hash: "#25e" and "#2563eb" pass,
// "2563eb" and "#2563ebff" do not.
const char* kColourPattern = "^#([0-9a-fA-F]{3}|[0-9a-fA-F]{6})$";
const char* kColourMessage = "must be a hex colour such as #2563eb";

}  // namespace

// Binds every attribute name of Schema to its member, so the list has to change together with the
// schema. The table is built once, at the first call.
const framework::Fields<brandingModel>& brandingModel::fields() {
  using M = brandingModel;
  static const framework::Fields<M> f{
      {"id", &M::ID},
      {"scope", &M::Scope},
      {"product_name", &M::ProductName},
      {"company_name", &M::CompanyName},
      {"primary_color", &M::PrimaryColor},
      {"accent_color", &M::AccentColor},
      {"dark_color", &M::DarkColor},
      {"light_color", &M::LightColor},
      {"default_theme", &M::DefaultTheme},
      {"login_headline", &M::LoginHeadline},
      {"login_text", &M::LoginText},
      {"support_email", &M::SupportEmail},
      {"support_url", &M::SupportURL},
      {"email_from_name", &M::EmailFromName},
      {"logo_light_url", &M::LogoLightURL},
      {"logo_dark_url", &M::LogoDarkURL},
      {"logo_mark_url", &M::LogoMarkURL},
      {"favicon_url", &M::FaviconURL},
      {"email_logo_url", &M::EmailLogoURL},
      {"footer_links", &M::FooterLinks},
      {"powered_by", &M::PoweredBy},
      {"tenant_branding_enabled", &M::TenantBrandingEnabled},
  };
  return f;
}

// The pointers lead into this very model, so writing through them changes it. They are good only
// while the model lives and stays where it is; use them at once, as `fromAPI` does.
std::vector<std::pair<std::string, types::String*>> brandingModel::texts() {
  std::vector<std::pair<std::string, types::String*>> out;
  for (const auto& t : kTexts) out.emplace_back(t.name, &(this->*t.member));
  return out;
}

std::vector<std::pair<std::string, const types::String*>> brandingModel::texts() const {
  std::vector<std::pair<std::string, const types::String*>> out;
  for (const auto& t : kTexts) out.emplace_back(t.name, &(this->*t.member));
  return out;
}

// The object type of one link. A null list carries it as well, so that a missing `footer_links`
// still has the type the schema declares.
const types::AttrTypes& footerLinkAttrTypes() {
  static const types::AttrTypes t{{"label", types::StringType()}, {"url", types::StringType()}};
  return t;
}

// Copies the platform's answer into the model in one of two ways. With `applied` (after a write)
// only the computed attributes are filled in and the rest stays as planned. Without it (on a read)
// the texts, links and `powered_by` are taken from the stored brand too, and what the model held
// before decides some cases, so it must hold the prior state.
void brandingModel::fromAPI(const zerv::BrandingSettings& b, bool applied, framework::Diagnostics& diags) {
  ID = types::StringValue(b.Scope);
  Scope = types::StringValue(b.Scope);
  // The switch for organisation brands is an install setting: an organisation's brand reads it as unset,
  // as the configuration of that scope must leave it.
  TenantBrandingEnabled = b.Scope == "install" ? types::BoolValue(b.TenantOverridesEnabled) : types::BoolNull();
  // Texts, links and `powered_by` are optional but not computed, so Terraform demands them back
  // after an apply exactly as planned. The scope, the id and the organisation switch may have been
  // unknown in the plan, which is why they are set before this return.
  if (applied) return;
  for (auto& [name, value] : texts()) {
    // Three outcomes. Nothing stored gives null. An uploaded image under a null attribute stays
    // null, so the next plan does not try to remove it. Anything else takes the stored text: if
    // the state holds a URL for `logo_mark_url` and someone uploads an image instead, the
    // attribute changes and the plan shows the drift.
    auto [text, set] = b.StoredString(name);
    if (!set) {
      *value = types::StringNull();
    } else if (!(value->isNull() && b.Uploaded(name))) {
      // An image uploaded in the console stays null while its attribute is unset.
      *value = types::StringValue(text);
    }
  }
  const auto links = b.FooterLinks();
  // No links can be written as null or as `[]`, and the platform's answer does not tell them
  // apart. A list that is known and empty is therefore left alone, or a configuration with
  // `footer_links = []` would differ after every read; any other value becomes null, which shows
  // that links were removed.
  if (!links.empty()) {
    std::vector<footerLinkModel> rows;
    for (const auto& l : links) rows.push_back({types::StringValue(l.Label), types::StringValue(l.URL)});
    FooterLinks = types::ListValueFrom(types::ObjectType(footerLinkAttrTypes()), rows, diags);
  } else if (!(known(FooterLinks) && FooterLinks.elements().empty())) {
    FooterLinks = types::ListNull(types::ObjectType(footerLinkAttrTypes()));
  }
  // Null unless the install scope has a real boolean stored. A missing key or a stored null means
  // the default applies, and must not read as false.
  PoweredBy = types::BoolNull();
  if (b.Scope == "install") {
    if (auto it = b.Stored.find("powered_by"); it != b.Stored.end() && it->second.is_boolean())
      PoweredBy = types::BoolValue(it->second.get<bool>());
  }
}

// Builds the body of an update. Each text and `footer_links` gets a key even when unset, because
// null is what tells the platform to go back to its default; a key left out could not say that. An
// empty text counts as unset: "" for `login_text` is sent as null.
std::map<std::string, zerv::Json> brandingFields(const brandingModel& m, const std::string& scope,
                                                 framework::Diagnostics& diags) {
  std::map<std::string, zerv::Json> fields;
  for (const auto& [name, value] : m.texts()) {
    fields[name] = known(*value) && !value->valueString().empty() ? zerv::Json(value->valueString()) : zerv::Json();
  }
  // Starts as JSON null, which is what an unset or unknown list sends.
  zerv::Json links;
  if (known(m.FooterLinks)) {
    std::vector<footerLinkModel> rows;
    // Conversion problems end up in `diags`; `put` looks there before it sends anything.
    diags.append(m.FooterLinks.elementsAs(rows));
    // Makes a known but empty list go out as `[]`; without this line it would stay null.
    links = zerv::Json::array();
    for (const auto& r : rows) links.push_back({{"label", r.Label.valueString()}, {"url", r.URL.valueString()}});
  }
  fields["footer_links"] = std::move(links);
  // An organisation's body carries neither key. For the install scope the two differ when unset:
  // `powered_by` goes out as null and is reset, while the organisation switch is left out and
  // keeps its present value. Note that the switch has another name in the API,
  // `tenant_overrides_enabled`.
  if (scope == "install") {
    fields["powered_by"] = known(m.PoweredBy) ? zerv::Json(m.PoweredBy.valueBool()) : zerv::Json();
    if (known(m.TenantBrandingEnabled)) fields["tenant_overrides_enabled"] = m.TenantBrandingEnabled.valueBool();
  }
  return fields;
}

namespace {

// The install-only settings that a configuration sets for a scope that has none: one error on each.
// With `knownOnly` a value not known yet (at plan, from another resource) is left for the apply to judge.
void refuseInstallOnly(const brandingModel& config, bool knownOnly, framework::Diagnostics& diags) {
  // Being set is what counts, not being true: `powered_by = false` is refused for an organisation
  // just as true is. Without `knownOnly` an unknown value counts as set as well.
  auto set = [knownOnly](const types::Bool& v) { return knownOnly ? known(v) : !v.isNull(); };
  if (set(config.PoweredBy))
    diags.addAttributeError(Path::Root("powered_by"), "Install-only setting",
                            "powered_by is a platform decision; set it on the install scope.");
  if (set(config.TenantBrandingEnabled))
    diags.addAttributeError(Path::Root("tenant_branding_enabled"), "Install-only setting",
                            "tenant_branding_enabled is set on the install scope.");
}

// Configure hands over the client before the API is used. ValidateConfig and ModifyPlan refuse
// install-only settings as early as the scope allows, and `put`, shared by Create and Update,
// repeats the check before it writes. Read goes through `fromAPI`, Delete through `brandingFields`
// with an empty model. The brand is not an object that can be created or removed, so Create
// overwrites whatever the scope holds and Delete resets it.
class brandingResource final : public framework::Resource,
                               public framework::ResourceWithImportState,
                               public framework::ResourceWithValidateConfig,
                               public framework::ResourceWithModifyPlan {
 public:
  void Metadata(const base::Context&, const res::MetadataRequest& req, res::MetadataResponse& resp) override {
    resp.typeName = req.providerTypeName + "_branding";
  }

  // Describes the attributes, with small helpers for the kinds that repeat. Attributes that are
  // only optional plan as null when left out, and `brandingFields` turns that null into a reset.
  // `id`, `scope` and `tenant_branding_enabled` are computed as well and take over the state's
  // value, so that an update does not show them as unknown.
  void Schema(const base::Context&, const res::SchemaRequest&, res::SchemaResponse& resp) override {
    using namespace framework;
    // The lengths are inclusive. The callers pass a minimum of 1, which keeps out the empty text
    // that an update would send as null.
    auto text = [](const char* name, std::int64_t min, std::int64_t max, const char* description) {
      return schema::String(name).optional().markdownDescription(description).validators(
          stringvalidator::LengthBetween(min, max));
    };
    auto colour = [](const char* name, const char* description) {
      return schema::String(name).optional().markdownDescription(description).validators(
          stringvalidator::RegexMatches(kColourPattern, kColourMessage));
    };
    auto image = [](const char* name, const std::string& label) {
      return schema::String(name).optional().markdownDescription(
          label +
          ": an `https://` URL or a `data:` URI, e.g. `\"data:image/png;base64,${filebase64(\"logo.png\")}\"`. An "
          "image uploaded in the console stays while this is unset.");
    };
    // Replaces only while the configuration names a scope: going from `install` to `organization`
    // does, deleting the `scope` line does not. In that second case UseStateForUnknown, listed
    // before this modifier, keeps the scope from the state, so the same brand goes on being
    // managed.
    const auto scopeReplace = stringplanmodifier::RequiresReplaceIf(
        [](const planmodifier::StringRequest& req, planmodifier::RequiresReplaceIfFuncResponse& r) {
          r.requiresReplace = !req.configValue.isNull();
        },
        "Changing a configured scope replaces the brand.", "Changing a configured `scope` replaces the brand.");
    resp.schema = schema::Schema{
        .description = "The white-label brand of the Zerv console, login page and e-mails.",
        .markdownDescription =
            "The white-label brand of the console, the login page and the e-mails, one per scope: `install` is the "
            "installation's brand (permission `branding.manage`; in a multi-tenant installation only platform "
            "administrators), `organization` an organization's own brand in the multi-tenant edition "
            "(`branding.manage` in the organization, while the platform allows organization brands). Terraform "
            "owns the whole brand: every attribute left out is sent as null so that the platform's default applies "
            "(for an organization: the installation's brand), and destroying the resource resets the brand. Images "
            "can be given as URLs or `data:` URIs; images uploaded in the console stay while their attribute is "
            "unset. Import with the scope name, `install` or `organization`.",
        .attributes = {
            schema::String("id").computed().markdownDescription("The scope.").planModifiers(
                stringplanmodifier::UseStateForUnknown()),
            schema::String("scope")
                .optional()
                .computed()
                .markdownDescription("`install` or `organization`. Default: `organization` for members of a "
                                     "multi-tenant installation who are not platform administrators, `install` "
                                     "otherwise.")
                .validators(stringvalidator::OneOf({"install", "organization"}))
                .planModifiers(stringplanmodifier::UseStateForUnknown(), scopeReplace),
            text("product_name", 1, 80, "Product name shown in the console, the login page and e-mails."),
            text("company_name", 1, 120, "Company name (footer, e-mails)."),
            colour("primary_color", "Primary colour (`#rrggbb`)."),
            colour("accent_color", "Accent colour (`#rrggbb`)."),
            colour("dark_color", "Page background of the dark theme (`#rrggbb`); the console derives the theme's "
                                 "other tones from it. Default: Zerv's dark (`#0a0a0a`)."),
            colour("light_color", "Page background of the light theme (`#rrggbb`); the console derives the theme's "
                                  "other tones from it. Default: Zerv's warm light (`#fffcf8`)."),
            schema::String("default_theme")
                .optional()
                .markdownDescription("Theme of the users who never picked one: `dark` or `light`. Default: `dark`.")
                .validators(stringvalidator::OneOf({"dark", "light"})),
            text("login_headline", 1, 120, "Headline of the login page."),
            text("login_text", 1, 600, "Text of the login page."),
            schema::String("support_email")
                .optional()
                .markdownDescription("Support e-mail address.")
                .validators(stringvalidator::LengthBetween(3, 190),
                            stringvalidator::RegexMatches(R"(^[^@\s]+@[^@\s]+$)", "must be an e-mail address")),
            schema::String("support_url")
                .optional()
                .markdownDescription("Support page (`https://…`).")
                .validators(stringvalidator::LengthBetween(8, 500),
                            stringvalidator::RegexMatches(R"(^https?://\S+$)", "must be an http or https URL")),
            text("email_from_name", 1, 120, "Sender name of e-mails."),
            image("logo_light_url", "Logo for light backgrounds"),
            image("logo_dark_url", "Logo for dark backgrounds"),
            image("logo_mark_url", "Square logo mark"),
            image("favicon_url", "Favicon"),
            image("email_logo_url", "Logo of e-mails"),
            schema::ListNested("footer_links", {
                schema::String("label").required().markdownDescription("Link text.").validators(
                    stringvalidator::LengthBetween(1, 60)),
                schema::String("url")
                    .required()
                    .markdownDescription("An `https://…`, `http://…` or `mailto:…` link.")
                    .validators(stringvalidator::RegexMatches(R"((?i)^(https?://|mailto:)\S+$)",
                                                              "must be an http(s) or mailto: link")),
            })
                .optional()
                .markdownDescription("Links of the console footer (at most 8).")
                .validators(listvalidator::SizeAtMost(8)),
            schema::Bool("powered_by")
                .optional()
                .markdownDescription("Show a \"Powered by\" mention of Zerv in the console and the e-mails (install "
                                     "scope only)."),
            schema::Bool("tenant_branding_enabled")
                .optional()
                .computed()
                .markdownDescription("Allow organizations of a multi-tenant installation to set their own brand "
                                     "(install scope only). Unset: the switch stays as it is set in the console; "
                                     "destroying the resource keeps it.")
                .planModifiers(boolplanmodifier::UseStateForUnknown()),
        }};
  }

  // The client can still be null during validation and planning. ModifyPlan therefore tests it
  // itself, while Create, Read, Update and Delete leave at once through `notConfigured`.
  void Configure(const base::Context&, const res::ConfigureRequest& req, res::ConfigureResponse& resp) override {
    client_ = clientFrom(req.providerData, resp.diagnostics);
  }

  void ValidateConfig(const base::Context&, const res::ValidateConfigRequest& req,
                      res::ValidateConfigResponse& resp) override {
    brandingModel m;
    resp.diagnostics.append(req.config.get(m));
    if (resp.diagnostics.hasError()) return;
    // Only a scope written out as `organization` is judged here. An unset one is left to
    // ModifyPlan and an unknown one to the apply, where `put` checks again.
    if (!known(m.Scope) || m.Scope.valueString() != "organization") return;
    // Terraform validates again once the values are known: a value it cannot know yet (an input
    // variable, say) may still be null.
    refuseInstallOnly(m, true, resp.diagnostics);
  }

  // Without a configured scope the caller's rights decide it. Where that gives the organisation's brand,
  // an install-only setting could never be written: refuse it in the plan, before anything is changed.
  void ModifyPlan(const base::Context& ctx, const res::ModifyPlanRequest& req, res::ModifyPlanResponse& resp) override {
    // A null plan means the resource is being destroyed, so there is nothing to check.
    if (req.plan.isNull() || req.config.isNull()) return;
    brandingModel config, planned;
    resp.diagnostics.append(req.config.get(config));
    resp.diagnostics.append(req.plan.get(planned));
    // A configured scope is judged at validation.
    if (resp.diagnostics.hasError() || !config.Scope.isNull()) return;
    // With no install-only value known there is nothing to refuse, which also saves the API call
    // below.
    if (!known(config.PoweredBy) && !known(config.TenantBrandingEnabled)) return;
    std::string scope;
    // For an existing resource the plan holds the scope from the state. On a first create without
    // a configured scope it is unknown, and the platform has to be asked.
    if (known(planned.Scope)) {
      scope = planned.Scope.valueString();
    } else {
      // The question needs the API; while the provider cannot ask it, the apply judges.
      if (!client_ || !client_->API) return;
      auto decided = zerv::BrandingScope(*client_->API, ctx);
      // A failed question is not reported at this point: `put` asks it again during the apply and
      // turns the failure into an error there.
      if (!decided) return;
      scope = *decided;
    }
    if (scope == "organization") refuseInstallOnly(config, true, resp.diagnostics);
  }

  // Needs both plan and configuration: the plan holds the values to write, but an unset
  // `tenant_branding_enabled` is unknown in it, so only the configuration tells whether the user
  // set it. `put` completes `plan` in place, and the state is stored only if that brought no
  // error.
  void Create(const base::Context& ctx, const res::CreateRequest& req, res::CreateResponse& resp) override {
    if (notConfigured(client_, resp.diagnostics)) return;
    brandingModel plan, config;
    resp.diagnostics.append(req.plan.get(plan));
    resp.diagnostics.append(req.config.get(config));
    if (resp.diagnostics.hasError()) return;
    put(ctx, plan, config, resp.diagnostics);
    if (!resp.diagnostics.hasError()) resp.diagnostics.append(resp.state.set(plan));
  }

  void Read(const base::Context& ctx, const res::ReadRequest& req, res::ReadResponse& resp) override {
    if (notConfigured(client_, resp.diagnostics)) return;
    brandingModel m;
    resp.diagnostics.append(req.state.get(m));
    if (resp.diagnostics.hasError()) return;
    // The id and the scope hold the same name; the scope stands in when the id is empty.
    const std::string scope = m.ID.valueString().empty() ? m.Scope.valueString() : m.ID.valueString();
    auto b = zerv::GetBranding(*client_->API, ctx, scope);
    if (!b) {
      // Dropping the resource from the state makes the next plan create it again, where an error
      // would block every later plan.
      if (zerv::IsNotFound(b.error())) return resp.state.removeResource();
      return apiError(resp.diagnostics, "Read branding failed", b.error());
    }
    // `m` still holds the prior state here, which `fromAPI` needs to recognise uploaded images and
    // an empty list of links.
    m.fromAPI(*b, false, resp.diagnostics);
    resp.diagnostics.append(resp.state.set(m));
  }

  void Update(const base::Context& ctx, const res::UpdateRequest& req, res::UpdateResponse& resp) override {
    if (notConfigured(client_, resp.diagnostics)) return;
    brandingModel plan, state, config;
    resp.diagnostics.append(req.plan.get(plan));
    resp.diagnostics.append(req.state.get(state));
    resp.diagnostics.append(req.config.get(config));
    if (resp.diagnostics.hasError()) return;
    // An update stays on the brand it already manages, since a change of a configured scope is a
    // replacement. With the scope known, `put` does not ask for the caller's rights, which may
    // have changed since the create and would then point at another brand.
    plan.Scope = state.Scope;
    put(ctx, plan, config, resp.diagnostics);
    if (!resp.diagnostics.hasError()) resp.diagnostics.append(resp.state.set(plan));
  }

  // Resets the brand by writing one in which nothing is set.
  void Delete(const base::Context& ctx, const res::DeleteRequest& req, res::DeleteResponse& resp) override {
    if (notConfigured(client_, resp.diagnostics)) return;
    brandingModel state;
    resp.diagnostics.append(req.state.get(state));
    if (resp.diagnostics.hasError()) return;
    // All texts are null in a new model, so each is sent as null. The organisation switch is null
    // too and `brandingFields` leaves it out, which is how destroying the resource keeps it.
    brandingModel blank;
    blank.FooterLinks = types::ListNull(types::ObjectType(footerLinkAttrTypes()));
    const std::string scope = state.Scope.valueString();
    auto fields = brandingFields(blank, scope, resp.diagnostics);
    auto b = zerv::UpdateBranding(*client_->API, ctx, scope, fields);
    // A scope the platform no longer finds has nothing left to reset, so that answer counts as
    // success.
    if (!b && !zerv::IsNotFound(b.error())) apiError(resp.diagnostics, "Reset branding failed", b.error());
  }

  // Needs no client: the scope name is all there is to import.
  void ImportState(const base::Context&, const res::ImportStateRequest& req, res::ImportStateResponse& resp) override {
    // The comparison is exact: "Install" is refused.
    if (req.id != "install" && req.id != "organization") {
      resp.diagnostics.addError("Invalid import id", "Use install or organization.");
      return;
    }
    // Only the name goes into the state; the read that Terraform does after an import fetches the
    // brand. Image attributes are still null at that point, so images uploaded in the console stay
    // null as well.
    resp.diagnostics.append(resp.state.setAttribute(Path::Root("id"), types::StringValue(req.id)));
    resp.diagnostics.append(resp.state.setAttribute(Path::Root("scope"), types::StringValue(req.id)));
    // Gives the list its element type, so that the first Read can load the state into the model.
    resp.diagnostics.append(resp.state.setAttribute(Path::Root("footer_links"),
                                                    types::ListNull(types::ObjectType(footerLinkAttrTypes()))));
  }

 private:
  // Decides the scope, writes the whole brand and takes the answer into the model. An organisation's
  // brand has no install-only settings: a configuration that sets one writes nothing.
  void put(const base::Context& ctx, brandingModel& m, const brandingModel& config, framework::Diagnostics& diags) {
    std::string scope;
    // Known in every update and in a create with a configured scope. Otherwise the platform
    // decides by the caller's permissions.
    if (known(m.Scope)) {
      scope = m.Scope.valueString();
    } else {
      auto decided = zerv::BrandingScope(*client_->API, ctx);
      if (!decided) return apiError(diags, "Read permissions failed", decided.error());
      scope = *decided;
    }
    // Stricter than the check in the plan: any value that is not null counts, as there is no later
    // step that could judge it. It has to come before the update, because `brandingFields` would
    // leave the setting out for an organisation and it would be lost without a word.
    if (scope == "organization") refuseInstallOnly(config, false, diags);
    if (diags.hasError()) return;
    auto fields = brandingFields(m, scope, diags);
    // Stops a brand whose links could not be converted from being written incomplete.
    if (diags.hasError()) return;
    auto b = zerv::UpdateBranding(*client_->API, ctx, scope, fields);
    if (!b) return apiError(diags, "Update branding failed", b.error());
    // The answer names the scope that was written, which settles an `id` and `scope` that were
    // unknown in the plan.
    m.fromAPI(*b, true, diags);
  }

  // Null until Configure has run.
  ClientPtr client_;
};

// The constant exists for its initialiser, which registers the factory while static objects are
// set up. That happens only if this object file is linked into the program.
const bool registeredBrandingResource = registerResource("branding_resource", NewBrandingResource);

}  // namespace

// Each call gives a new resource without a client, so Configure has to run before anything that
// reads or writes the brand.
std::unique_ptr<framework::Resource> NewBrandingResource() { return std::make_unique<brandingResource>(); }

}  // namespace provider
