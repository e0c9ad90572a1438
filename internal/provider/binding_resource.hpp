// zerv_binding: a backing service of the organisation (kv store, object storage, Postgres database or
// external credentials) that projects consume through attachments.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "cli/pkg/zerv/bindings.hpp"
#include "internal/framework/provider.hpp"
#include "internal/framework/types.hpp"
#include "internal/provider/client.hpp"

namespace provider {

struct bindingModel {
  types::String ID, Name, Type, Plan, RegionID;
  types::Int64 MemoryMB, QuotaGB, StorageGB, ConnectionLimit;
  types::String StatementTimeout;
  types::Int64 Instances;
  types::Bool Backups;
  types::Map Values;
  types::Bool Wait;
  types::String Timeout, Status, StatusMessage, ResourceName;
  types::List EnvKeys;
  types::Bool OverQuota;
  static const framework::Fields<bindingModel>& fields();

  // The integer attribute of a setting of bindingSettings (null for any other name).
  types::Int64 intAttr(std::string_view setting) const;
  // The settings of a create or change: every known integer setting, statement_timeout and backups.
  std::map<std::string, zerv::Json> settings() const;
  // The external variables when `values` is known (conversion problems go to `diags`).
  std::optional<std::map<std::string, std::string>> values(framework::Diagnostics& diags) const;
  // Writes the platform's binding in; `values`, `wait` and `timeout` stay (with their defaults when
  // unset).
  void fromAPI(const zerv::Binding& b, framework::Diagnostics& diags);
  // A configured value the platform's answer leaves out or spells differently, but that names the same
  // thing, goes back into the model as `held` has it: the plan after a create or change, the prior state
  // on a read.
  void keepForm(const bindingModel& held, const zerv::Binding& b);
};

// An integer setting, the binding types it belongs to, and whether only dedicated plans have it.
struct bindingSetting {
  const char* name;
  std::vector<std::string> types;
  bool dedicatedOnly;
};
const std::vector<bindingSetting>& bindingSettings();

std::unique_ptr<framework::Resource> NewBindingResource();

}  // namespace provider
