// The catalogue of the platform API's routes: one Endpoint record per route, built once on first use.
#pragma once

#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace re2 {
class RE2;
}

namespace zerv {

// An ordered list of key paths ("data[].id", "config.env_vars", "202:requires_2fa") or server file paths.
using Keys = std::vector<std::string>;
using KeyView = std::span<const std::string_view>;

// One route of the API and its contract.
struct Endpoint {
    std::string Method{};      // HTTP method in capitals
    std::string Path{};        // route template relative to the API base, placeholders as "{name}"
    Keys Query{};              // query parameter names
    Keys Request{};            // key paths of the JSON request body
    Keys Response{};           // key paths of the answer; "NNN:" marks a key of the answer with status NNN
    int Status = 200;          // status of a successful answer
    Keys Sources{};            // server source files the route involves
    bool NotInSpec = false;    // the route is missing from the API's published description
    Keys Capabilities{};       // further request or answer keys, listed apart
    bool Optional = false;     // the route may be absent on a given server
    std::string Permission{};  // "area.action", "a|b" (either), "a+b" (both), "@platform", or empty
    Keys FreeForm{};           // keys whose values are objects with arbitrary member names
    bool RawBody = false;      // the request body is raw bytes, not JSON
};

// The whole catalogue, in its fixed order. Built on first call; read-only afterwards and safe to share
// between threads.
const std::vector<Endpoint>& endpoints();

// Matches one placeholder of a route template: "{", one or more characters other than "}", "}".
const re2::RE2& placeholderPattern();

// A new list whose element i is p followed directly by keys[i]; no separator is added.
Keys prefix(std::string_view p, KeyView keys);
Keys prefix(std::string_view p, const Keys& keys);

namespace contract {
void appendKeys(Keys& out, KeyView keys);
void appendKeys(Keys& out, const Keys& keys);
}  // namespace contract

// The keys of every given list in turn, each in its own order; nothing is removed, sorted or merged.
template <class... Lists>
Keys concat(const Lists&... lists) {
    Keys out;
    (contract::appendKeys(out, lists), ...);
    return out;
}

// Building blocks of the catalogue, used only while it is built.
namespace contract {

Keys keys(std::initializer_list<std::string_view> list);
Keys keys(KeyView list);

// Field lists shared by several areas.
extern const std::string_view rolloutSources[2];
extern const std::string_view auditTargetFields[3];
extern const std::string_view tenantFields[3];
extern const std::string_view versionRefFields[3];
extern const std::string_view pagingMetaFields[4];
extern const std::string_view versionLifecycleFields[4];
extern const std::string_view lifecycleFields[6];
extern const std::string_view queuedDeployFields[10];
extern const std::string_view knativeRegionFields[14];
extern const std::string_view gitProviderFields[18];
const Keys& runtimePatchKeys();
const Keys& rolloutKeys();
const Keys& deploymentKeys();

// Area initialisers: each appends its records to the catalogue, in its own order.
void addAdminEndpoints(std::vector<Endpoint>& out);
void addApiProductEndpoints(std::vector<Endpoint>& out);
void addAuditEndpoints(std::vector<Endpoint>& out);
void addBillingEndpoints(std::vector<Endpoint>& out);
void addBindingsEndpoints(std::vector<Endpoint>& out);
void addBrandingEndpoints(std::vector<Endpoint>& out);
void addEnvironmentsEndpoints(std::vector<Endpoint>& out);
void addGitEndpoints(std::vector<Endpoint>& out);
void addGlobalEndpoints(std::vector<Endpoint>& out);
void addImagesEndpoints(std::vector<Endpoint>& out);
void addMcpEndpoints(std::vector<Endpoint>& out);
void addModelsEndpoints(std::vector<Endpoint>& out);
void addNetworkEndpoints(std::vector<Endpoint>& out);
void addObservabilityEndpoints(std::vector<Endpoint>& out);
void addOrgTransferEndpoints(std::vector<Endpoint>& out);
void addPrivateConnectionsEndpoints(std::vector<Endpoint>& out);
void addRbacEndpoints(std::vector<Endpoint>& out);
void addRegionsEndpoints(std::vector<Endpoint>& out);
void addRightsizingEndpoints(std::vector<Endpoint>& out);
void addRolloutsEndpoints(std::vector<Endpoint>& out);
void addRuntimePatchesEndpoints(std::vector<Endpoint>& out);
void addRuntimeSourcesEndpoints(std::vector<Endpoint>& out);
void addRuntimesEndpoints(std::vector<Endpoint>& out);
void addSandboxEndpoints(std::vector<Endpoint>& out);
void addSandboxControlEndpoints(std::vector<Endpoint>& out);
void addSecretsEndpoints(std::vector<Endpoint>& out);
void addSecurityEndpoints(std::vector<Endpoint>& out);
void addTriggersEndpoints(std::vector<Endpoint>& out);
void addWorkflowsEndpoints(std::vector<Endpoint>& out);

}  // namespace contract
}  // namespace zerv
