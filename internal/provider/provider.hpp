// The Zerv provider: its factory, the fixed head of its resource and data-source lists, and the
// registry through which every other resource or data-source file joins those lists.
//
// Registering a file: one namespace-scope line in the file, keyed by the file's own name and with a
// variable named after it (files may be compiled together, see ZERV_QUICK_BUILD), e.g. in
// internal/provider/environment_resource.cpp:
//
//   namespace {
//   const bool registeredEnvironmentResource =
//       provider::registerResource("environment_resource", NewEnvironmentResource);
//   }
//
// The registry is ordered by that name, so the provider's lists never depend on link or start-up order.
// The fixed head (project, env var, domain, deployment; region and project data sources) registers
// nothing: the provider lists it itself.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "internal/framework/provider.hpp"

namespace provider {

// The provider factory for a version text ("0.7.13"): every call makes a new provider.
std::function<std::unique_ptr<framework::Provider>()> New(std::string version);

// The provider's type name; resources and data sources append "_" and their object's name.
inline constexpr const char* kTypeName = "zerv";
// The registry address the plugin server announces.
inline constexpr const char* kRegistryAddress = "registry.terraform.io/ostrel/zerv";

// --- registration (start-up only; read-only afterwards)

// Adds a factory under its source file's name (without extension). Returns true, so that it can
// initialise a namespace-scope constant. A second registration under the same name is ignored.
bool registerResource(std::string fileName, framework::ResourceFactory factory);
bool registerDataSource(std::string fileName, framework::DataSourceFactory factory);
// The registered factories ordered by file name.
const std::map<std::string, framework::ResourceFactory>& resourceFactories();
const std::map<std::string, framework::DataSourceFactory>& dataSourceFactories();

// --- the fixed head, in list order
std::unique_ptr<framework::Resource> NewProjectResource();
std::unique_ptr<framework::Resource> NewEnvVarResource();
std::unique_ptr<framework::Resource> NewDomainResource();
std::unique_ptr<framework::Resource> NewDeploymentResource();
std::unique_ptr<framework::DataSource> NewRegionDataSource();
std::unique_ptr<framework::DataSource> NewProjectDataSource();

}  // namespace provider
