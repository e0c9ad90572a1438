// zerv_runtime: a runtime plugin registered from a manifest (a runtime.yaml, YAML or JSON). Its id is
// the manifest's own id; a new id replaces the runtime, any other change of the manifest updates it.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "internal/framework/provider.hpp"

namespace provider {

// The top-level `id` of a manifest text, trimmed of white space: a text that begins with "{" is read
// as JSON (tabs included), any other as YAML. Anything unparsable, or without a textual id, gives "".
std::string manifestID(std::string_view manifest);

// The id that the beginning of a manifest text already settles, whatever text follows it: the id of the
// beginning cut where its top-level entries up to then are complete (YAML: before a line that begins
// with content in its first column; JSON: at a comma or the end of the top-level object). Nothing when
// no such cut gives an id.
std::optional<std::string> manifestIDOfPrefix(std::string_view prefix);

std::unique_ptr<framework::Resource> NewRuntimeResource();

}  // namespace provider
