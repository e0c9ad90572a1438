// Attachments of bindings to projects: the project's bindings view, finding one attachment,
// attaching (an existing binding or one created inline), changing the prefix and the credentials,
// and detaching. The BindingAttachment record is in bindings.hpp.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "cli/pkg/base/context.hpp"
#include "cli/pkg/base/error.hpp"
#include "cli/pkg/zerv/bindings.hpp"
#include "cli/pkg/zerv/client.hpp"

namespace zerv {

// The body of an attach; empty or absent members are left out.
struct AttachBindingInput {
  std::string BindingID{};                       // an existing binding
  std::optional<CreateBindingInput> Binding{};   // or one created and attached in one step (never with a region)
  std::string EnvPrefix{};
  std::string Credentials{};                     // "dynamic": credentials made for the attachment
  std::string Environment{};                     // name or ID; empty: the project's own workload
  static constexpr std::string_view jsonName = "AttachBindingInput";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = AttachBindingInput;
    return std::tuple{field("binding_id", &C::BindingID, kOmitEmpty), field("binding", &C::Binding, kOmitEmpty),
                      field("env_prefix", &C::EnvPrefix, kOmitEmpty), field("credentials", &C::Credentials, kOmitEmpty),
                      field("environment", &C::Environment, kOmitEmpty)};
  }
};

// A project's bindings view: its attachments, the bindings it could attach, and the bindings secret.
struct ProjectBindings {
  std::vector<BindingAttachment> Attachments{};
  std::vector<zerv::Binding> Available{};
  std::string Secret{};
  static constexpr std::string_view jsonName = "ProjectBindings";
  static constexpr auto jsonFields() {
    using base::json::field;
    using C = ProjectBindings;
    return std::tuple{field("attachments", &C::Attachments), field("available", &C::Available),
                      field("secret", &C::Secret, base::json::kOmitEmpty)};
  }
};

// The attachment ref names, by the steps of the package's lookups over the whole list: its own ID,
// then the binding ID, then the nested binding name, each exactly, then a binding name or binding ID
// equal to ref under case folding. The first step that matches decides: one attachment is the one
// named; several of one binding (its own workload's and an environment's) give the attachment of the
// project's own workload, so a view of the whole project gives the production attachment of a binding
// also attached to an environment. Attachments of different bindings at one step, or several of one
// binding none of which is the own workload's, give an error naming them; none gives NotFoundError
// "attached binding" with ref.
base::Result<BindingAttachment> PickAttachment(const std::vector<BindingAttachment>& list, std::string_view ref);

// GET /projects/{project}/bindings, of one environment when given (its errors then go through
// environmentErr). Without an environment the view lists the attachments of the project's own
// workload and of every environment.
base::Result<zerv::ProjectBindings> ProjectEnvironmentBindings(const Client& c, const base::Context& ctx,
                                                             std::string_view projectID, std::string_view environment);
base::Result<zerv::ProjectBindings> GetProjectBindings(const Client& c, const base::Context& ctx, std::string_view projectID);
// The attachment ref names (see PickAttachment); NotFoundError "attached binding" when none.
base::Result<BindingAttachment> FindEnvironmentAttachment(const Client& c, const base::Context& ctx,
                                                          std::string_view projectID, std::string_view environment,
                                                          std::string_view ref);
base::Result<BindingAttachment> FindAttachment(const Client& c, const base::Context& ctx, std::string_view projectID,
                                               std::string_view ref);
// POST /projects/{project}/bindings. An inline binding is sent without a region.
base::Result<BindingAttachment> AttachBinding(const Client& c, const base::Context& ctx, std::string_view projectID,
                                              const AttachBindingInput& in);
// Sets the variable name prefix; an empty prefix removes it.
base::Result<BindingAttachment> UpdateAttachment(const Client& c, const base::Context& ctx, std::string_view projectID,
                                                 std::string_view attachmentID, std::string_view prefix);
base::Result<BindingAttachment> SetAttachmentCredentials(const Client& c, const base::Context& ctx,
                                                         std::string_view projectID, std::string_view attachmentID,
                                                         std::string_view mode);
// DELETE /projects/{project}/bindings/{attachment}; a 404 is an APIError (already detached).
base::Error DetachBinding(const Client& c, const base::Context& ctx, std::string_view projectID,
                          std::string_view attachmentID);

}  // namespace zerv
