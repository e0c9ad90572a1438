// zerv_runtime: a runtime plugin registered from a manifest (a runtime.yaml, YAML or JSON). Its id is
// the manifest's own id; a new id replaces the runtime, any other change of the manifest updates it.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "internal/framework/provider.hpp"

namespace provider {

// The top-level `id` of a manifest text, trimmed of white space: a text that begins with "{" is read
// as JSON (tabs included), any other as YAML. Anything unparsable, or without a textual id, gives "".
std::string manifestID(std::string_view manifest);

std::unique_ptr<framework::Resource> NewRuntimeResource();

}  // namespace provider
