// zerv_binding_attachment: a binding attached to a project's own workload or to one of its
// environments, with a variable-name prefix and a choice of credentials.
#pragma once

#include <memory>

#include "cli/pkg/zerv/binding_attachments.hpp"
#include "internal/framework/provider.hpp"
#include "internal/framework/types.hpp"
#include "internal/provider/client.hpp"

namespace provider {

struct bindingAttachmentModel {
  types::String ID, ProjectID, BindingID, Environment, EnvPrefix, Credentials;
  types::List EnvNames;
  static const framework::Fields<bindingAttachmentModel>& fields();

  // Writes the platform's attachment in. project_id, binding_id and environment keep the spelling
  // they have while the attachment names the same project, binding and environment.
  void fromAPI(const zerv::BindingAttachment& a, framework::Diagnostics& diags);
};

std::unique_ptr<framework::Resource> NewBindingAttachmentResource();

}  // namespace provider
