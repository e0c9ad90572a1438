// zerv_model_service: a hosted model service, a model of the Hugging Face Hub or of the organisation's
// library served by an inference engine in one region. Settings left out are the platform's pick.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "cli/pkg/zerv/models.hpp"
#include "internal/framework/provider.hpp"
#include "internal/framework/types.hpp"
#include "internal/provider/client.hpp"

namespace provider {

struct modelGPUModel {
  types::Int64 Count;
  types::String Type;
  types::Int64 MemoryMin;
  static const framework::Fields<modelGPUModel>& fields();
};
// The attribute types of the gpu object.
const types::AttrTypes& modelGPUAttrTypes();

struct modelServiceModel {
  types::String ID, Name, HubID, Revision, ModelID, RegionID, Mode, Device, Engine;
  types::Object GPU;
  types::String CPU;
  types::Int64 MemoryMB, MinScale, MaxScale;
  types::Bool ScaleToZero;
  types::Int64 TimeoutSeconds;
  types::String Image;
  types::List Args;
  types::Map EnvVars;
  types::Int64 Port;
  types::String HealthPath, ServedName;
  types::Bool Running, Wait;
  types::String Timeout, Status, StatusMessage, ServiceName, API, URL, OpenAIBase;
  static const framework::Fields<modelServiceModel>& fields();
};

// What a create or update sends: the settings, and the clearable settings to reset. Without a prior
// state (create) every known plan value is sent; with one, only those that differ from it.
struct modelServiceChange {
  zerv::ModelServiceSettings settings;
  std::vector<std::string> clear;
};
modelServiceChange modelServiceSettings(const modelServiceModel& plan, const modelServiceModel* prior,
                                        framework::Diagnostics& diags);

// Writes the platform's service into the record; hub_id, revision, wait and timeout keep the record's.
void fillModelService(modelServiceModel& m, const zerv::ModelService& s, framework::Diagnostics& diags);

// After a create or update: the settings Terraform does not compute keep their planned value where the
// platform's answer denotes the same (a default it reports for an unset one, the variables it returns
// masked, another spelling of the health path), so that the applied state matches the plan.
void keepPlannedModelSettings(modelServiceModel& m, const modelServiceModel& plan);
// The port the platform gives a custom image left without one.
inline constexpr int kDefaultCustomPort = 8080;
// On a read (held: the prior state) and after a write (held: the plan): a value the platform spells
// otherwise keeps the held form, and an unset port stays unset while the platform reports its default.
void keepModelServiceForm(modelServiceModel& m, const modelServiceModel& held);

std::unique_ptr<framework::Resource> NewModelServiceResource();

}  // namespace provider
