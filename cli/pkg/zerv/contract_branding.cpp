// Endpoint catalogue: the branding routes.
#include "cli/pkg/zerv/contract.hpp"

#include <iterator>

namespace zerv::contract {
namespace {

// Describes reading and updating branding at two levels, the platform administrator's and a
// tenant's. One list of stored fields feeds both: it is used bare for request bodies and under
// "stored." for answers. The admin and tenant key lists are built separately because each has keys
// the other lacks. Only the tenant records are optional.
constexpr std::string_view brandingSources[] = {"app/Services/WhiteLabel/BrandingService",
    "app/Http/Controllers/Api/WhiteLabel/BrandingController"};
// These go into Capabilities and not Response, so they stay apart from the ordinary answer keys.
// Each pairs with a URL in storedFields, such as "logo_light_uploaded" with "logo_light_url".
constexpr std::string_view brandingCapabilityFields[] = {"logo_light_uploaded", "logo_dark_uploaded",
    "logo_mark_uploaded", "favicon_uploaded", "email_logo_uploaded"};
// A field added here reaches both PUT bodies and all four answers.
constexpr std::string_view storedFields[] = {"product_name", "company_name", "primary_color", "accent_color",
    "dark_color", "light_color", "default_theme", "login_headline", "login_text", "support_email",
    "support_url", "email_from_name", "logo_light_url", "logo_dark_url", "logo_mark_url", "favicon_url",
    "email_logo_url", "footer_links"};

}  // namespace

void addBrandingEndpoints(std::vector<Endpoint>& out) {
    const Keys tenantBrandingSources = concat(brandingSources,
                                              keys({"Modules/Tenancy/app/Http/Controllers/WhiteLabel/TenantBrandingController"}));
    // "stored" is listed as a key in its own right and again through its members, such as
    // "stored.product_name". "enabled" appears only in the tenant answer.
    const Keys tenantBrandingKeys = concat(keys({"stored", "branding", "tenant_overrides_enabled", "enabled"}),
                                           prefix("stored.", storedFields));
    // "powered_by" is kept out of storedFields because only the admin level has it. The admin PUT
    // therefore adds it to its request by hand, next to "tenant_overrides_enabled".
    const Keys adminBrandingFields = concat(keys({"stored", "branding", "tenant_overrides_enabled"}),
                                            prefix("stored.", storedFields),
                                            keys({"stored.powered_by"}));

    // Records that share a key list each receive their own copy, so moving one record out later
    // cannot empty another. FreeForm names "footer_links" without "stored." because it refers to
    // the key as written in the PUT body.
    Endpoint records[] = {
        {.Method = "GET", .Path = "/admin/branding",
         .Response = adminBrandingFields,
         .Status = 200,
         .Sources = keys(brandingSources),
         .Capabilities = prefix("stored.", brandingCapabilityFields),
         .Permission = "branding.manage"},
        {.Method = "PUT", .Path = "/admin/branding",
         .Request = concat(storedFields, keys({"powered_by", "tenant_overrides_enabled"})),
         .Response = adminBrandingFields,
         .Status = 200,
         .Sources = keys(brandingSources),
         .Capabilities = prefix("stored.", brandingCapabilityFields),
         .Permission = "branding.manage",
         .FreeForm = keys({"footer_links"})},
        {.Method = "GET", .Path = "/tenant/branding",
         .Response = tenantBrandingKeys,
         .Status = 200,
         .Sources = tenantBrandingSources,
         .Capabilities = prefix("stored.", brandingCapabilityFields),
         .Optional = true,
         .Permission = "branding.manage"},
        {.Method = "PUT", .Path = "/tenant/branding",
         .Request = keys(storedFields),
         .Response = tenantBrandingKeys,
         .Status = 200,
         .Sources = tenantBrandingSources,
         .Capabilities = prefix("stored.", brandingCapabilityFields),
         .Optional = true,
         .Permission = "branding.manage",
         .FreeForm = keys({"footer_links"})},
    };
    out.insert(out.end(), std::make_move_iterator(std::begin(records)),
               std::make_move_iterator(std::end(records)));
}

}  // namespace zerv::contract
