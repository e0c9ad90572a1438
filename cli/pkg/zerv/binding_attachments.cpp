/*
 * Reads a project's bindings view, picks one attachment out of it, and attaches, changes or
 * detaches bindings. The path helpers check the IDs before a request is built, so a bad ID comes
 * back without a call to the server. Calls that answer with one attachment share attachmentCall,
 * and both kinds of change go through patchAttachment. The Find calls fetch the view first and
 * then leave the choice to PickAttachment, which works on the list alone. Errors of calls that
 * name an environment are passed through environmentErr.
 */
#include "cli/pkg/zerv/binding_attachments.hpp"

#include <algorithm>

#include "cli/pkg/zerv/answer.hpp"
#include "cli/pkg/zerv/environments.hpp"
#include "cli/pkg/zerv/errors.hpp"
#include "cli/pkg/zerv/lookup.hpp"

namespace zerv {
namespace {

struct viewAnswer {
  std::vector<BindingAttachment> data;
  Json available;  // kept raw: only a list is read
  std::string secret;
  static constexpr std::string_view jsonName = "project bindings";
  static constexpr auto jsonFields() {
    using base::json::field;
    return std::tuple{field("data", &viewAnswer::data), field("available", &viewAnswer::available),
                      field("secret", &viewAnswer::secret)};
  }
};

// An empty prefix is how UpdateAttachment removes one, so the field must not be given kOmitEmpty.
struct prefixBody {
  std::string env_prefix;  // sent also when empty
  static constexpr auto jsonFields() { return std::tuple{base::json::field("env_prefix", &prefixBody::env_prefix)}; }
};

struct credentialsBody {
  std::string credentials;
  static constexpr auto jsonFields() { return std::tuple{base::json::field("credentials", &credentialsBody::credentials)}; }
};

// The project ID goes into the path as given, so checkPathID has to pass first; the attachment ID
// below is escaped with seg instead.
base::Result<std::string> bindingsPath(std::string_view projectID) {
  if (auto err = checkPathID("project ID", projectID)) return base::fail(err);
  return "/projects/" + std::string(projectID) + "/bindings";
}

// The project ID is checked first, so its error wins when both are bad. With "p1" and "a 1" the
// path is /projects/p1/bindings/a%201.
base::Result<std::string> attachmentPath(std::string_view projectID, std::string_view attachmentID) {
  auto p = bindingsPath(projectID);
  if (!p) return base::fail(p.error());
  if (auto err = checkSegmentID("attachment ID", attachmentID)) return base::fail(err);
  return *p + "/" + seg(attachmentID);
}

// Unwraps the record from the answer's data member. Errors are passed on untouched, so a caller
// that knows the environment can still add it, as AttachBinding does.
base::Result<BindingAttachment> attachmentCall(const Client& c, const base::Context& ctx, request req) {
  detail::dataOf<BindingAttachment> answer;
  if (auto err = c.do_(ctx, std::move(req), answer)) return base::fail(err);
  return std::move(answer.data);
}

base::Result<BindingAttachment> patchAttachment(const Client& c, const base::Context& ctx, std::string_view projectID,
                                                std::string_view attachmentID, Json body) {
  auto path = attachmentPath(projectID, attachmentID);
  if (!path) return base::fail(path.error());
  request req{.Method = "PATCH", .Path = *path};
  req.Body = std::move(body);
  return attachmentCall(c, ctx, std::move(req));
}

}  // namespace

// Sends nothing and returns a copy, so the result stays valid after the list is gone.
base::Result<BindingAttachment> PickAttachment(const std::vector<BindingAttachment>& list, std::string_view ref) {
  using A = BindingAttachment;
  // An attachment may come without its nested binding; the empty name stands in for it, so that
  // the lookup can read each entry.
  const auto bindingName = [](const A& a) -> std::string_view {
    return a.Binding ? std::string_view(a.Binding->Name) : std::string_view();
  };
  // The order of the steps is the precedence. With bindings named "DB" and "db", ref "db" is
  // settled by the exact name step, while "Db" gets as far as the folded step and matches both.
  auto named = Lookup<A>()
                   .exact({&A::ID})
                   .exact({&A::BindingID})
                   .exact({bindingName})
                   .folded({bindingName, &A::BindingID})
                   .in(list, ref);
  if (named.found != nullptr) return *named.found;
  if (named.ambiguous()) {
    // Several attachments of one binding (its own workload's and an environment's): the binding is
    // named, and the attachment of the project's own workload is the one meant.
    const std::string_view binding = named.several.front()->BindingID;
    // Comparing with the first entry is enough to show that all agree. The front() above relies on
    // ambiguous() holding only when several has entries.
    const bool oneBinding = std::all_of(named.several.begin(), named.several.end(),
                                        [&](const A* a) { return a->BindingID == binding; });
    if (oneBinding) {
      // An empty EnvironmentID marks the project's own workload. If binding b1 is attached there
      // and to environment e1, ref "b1" gives the former; if it is attached just to e1 and e2,
      // nothing is found here and the ambiguity error follows.
      auto own = std::find_if(named.several.begin(), named.several.end(),
                              [](const A* a) { return a->EnvironmentID.empty(); });
      if (own != named.several.end()) return **own;
    }
    const auto label = [](const A& a) {
      // Attachments of one binding share its name, so the label adds the environment to tell them
      // apart; a binding without a name is shown by its ID.
      return (a.Binding && !a.Binding->Name.empty() ? a.Binding->Name : a.BindingID) + " in " + a.EnvironmentName();
    };
    return base::fail(base::newError(ambiguousReference("attached binding", "attachments", ref, named,
                                                        candidatesOf(named.several, label, &A::ID),
                                                        "use the exact name or the attachment ID")));
  }
  return base::fail(notFound("attached binding", std::string(ref)));
}

base::Result<zerv::ProjectBindings> ProjectEnvironmentBindings(const Client& c, const base::Context& ctx,
                                                               std::string_view projectID, std::string_view environment) {
  auto path = bindingsPath(projectID);
  if (!path) return base::fail(path.error());
  request req{.Method = "GET", .Path = *path};
  if (!environment.empty()) req.Query.set("environment", std::string(environment));
  viewAnswer answer;
  if (auto err = c.do_(ctx, std::move(req), answer)) {
    // Only a call that named an environment can blame it, so without one the error stays as it is.
    return base::fail(environment.empty() ? err : environmentErr(err, environment));
  }
  zerv::ProjectBindings view{std::move(answer.data), {}, std::move(answer.secret)};
  // A value that is not a list, such as null, leaves Available empty and the rest of the view
  // usable. A list with an entry that cannot be decoded still fails the whole call.
  if (answer.available.is_array()) {
    if (auto err = base::json::decodeInto(answer.available, view.Available)) return base::fail(err);
  }
  return view;
}

base::Result<zerv::ProjectBindings> GetProjectBindings(const Client& c, const base::Context& ctx,
                                                       std::string_view projectID) {
  return ProjectEnvironmentBindings(c, ctx, projectID, "");
}

base::Result<BindingAttachment> FindEnvironmentAttachment(const Client& c, const base::Context& ctx,
                                                          std::string_view projectID, std::string_view environment,
                                                          std::string_view ref) {
  auto view = ProjectEnvironmentBindings(c, ctx, projectID, environment);
  if (!view) return base::fail(view.error());
  // Each search fetches the view again; to look up several refs, fetch it once and call
  // PickAttachment on its list.
  return PickAttachment(view->Attachments, ref);
}

base::Result<BindingAttachment> FindAttachment(const Client& c, const base::Context& ctx, std::string_view projectID,
                                               std::string_view ref) {
  return FindEnvironmentAttachment(c, ctx, projectID, "", ref);
}

base::Result<BindingAttachment> AttachBinding(const Client& c, const base::Context& ctx, std::string_view projectID,
                                              const AttachBindingInput& in) {
  auto path = bindingsPath(projectID);
  if (!path) return base::fail(path.error());
  // The caller's input is const, so the region is cleared on a copy.
  AttachBindingInput body = in;
  if (body.Binding) body.Binding->RegionID.clear();  // an inline binding never names a region
  request req{.Method = "POST", .Path = *path};
  req.Body = jsonBody(body);
  auto a = attachmentCall(c, ctx, std::move(req));
  // Covers errors of the request; a bad project ID has already returned above without mention of
  // the environment.
  if (!a && !in.Environment.empty()) return base::fail(environmentErr(a.error(), in.Environment));
  return a;
}

base::Result<BindingAttachment> UpdateAttachment(const Client& c, const base::Context& ctx, std::string_view projectID,
                                                 std::string_view attachmentID, std::string_view prefix) {
  return patchAttachment(c, ctx, projectID, attachmentID, jsonBody(prefixBody{std::string(prefix)}));
}

base::Result<BindingAttachment> SetAttachmentCredentials(const Client& c, const base::Context& ctx,
                                                         std::string_view projectID, std::string_view attachmentID,
                                                         std::string_view mode) {
  // The mode is sent as given, with no check of its value on this side.
  return patchAttachment(c, ctx, projectID, attachmentID, jsonBody(credentialsBody{std::string(mode)}));
}

base::Error DetachBinding(const Client& c, const base::Context& ctx, std::string_view projectID,
                          std::string_view attachmentID) {
  auto path = attachmentPath(projectID, attachmentID);
  // This error means an ID was refused and nothing was sent; an error from the line below comes
  // from the request.
  if (!path) return path.error();
  return c.do_(ctx, request{.Method = "DELETE", .Path = *path});
}

}  // namespace zerv
