// The debug trace: with a debug writer, every request and answer is written as readable text without
// exposing credentials ("> " lines for requests, "< " lines for answers). Without a writer nothing is
// built or decoded.
#pragma once

#include <fmt/format.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/pkg/base/duration.hpp"
#include "cli/pkg/base/http.hpp"
#include "cli/pkg/zerv/client.hpp"

namespace zerv {

// Writes formatted text to the client's debug writer; does nothing without one.
template <class... Args>
void tracef(const Client& c, fmt::format_string<Args...> format, Args&&... args) {
  if (!c.debug()) return;
  c.debug()(fmt::format(format, std::forward<Args>(args)...));
}

// The request lines: "> METHOD URL", the headers, and the body (redacted, or only its size for a
// secret-bearing path). `body` is the bytes sent, or a summary such as "(12 bytes of image/png)".
void traceRequest(const Client& c, const base::http::Request& req, std::string_view body);

// The answer lines: "< STATUS TEXT (elapsed)", the headers, and the body as for requests. `requestURL`
// is the URL of the request the answer belongs to ("" when unknown).
void traceResponse(const Client& c, const base::http::Response& resp, std::string_view requestURL,
                   std::string_view body, base::Duration elapsed);

// A body as printable text: JSON (read as the client reads it) with secret-bearing members replaced by
// "[redacted]", written compactly with members in key order; JSON nested deeper than the client reads
// as "[nested too deep: N bytes]"; any other body (cut short, malformed, no JSON) as text, or as
// "[redacted: N bytes]" when the name of a secret-bearing member occurs in it as a word, escapes
// decoded and letters folded. Cut at 4096 bytes with "… (N bytes)" behind.
std::string RedactJSON(std::string_view body);
// The members whose values only the bodies of `path` hide (an object's names stay): "env_vars" for
// model services and the bindings that carry them.
std::vector<std::string_view> scopedRedactKeys(std::string_view path);

// The header lines, names sorted, Authorization reduced to its scheme, cookies hidden.
std::string traceHeaders(std::string_view prefix, const base::http::Header& header);
// "Bearer [redacted]" for "Bearer abc"; "[redacted]" without a scheme.
std::string redactAuth(std::string_view value);
// Whether a URL path (escaped or not) names a secret-bearing object whose bodies the trace hides.
bool secretBody(std::string_view path);
// Cuts a text longer than 4096 bytes: its first 4096 bytes, then "… (N bytes)".
std::string truncate(std::string_view text);
// Whether a JSON member of that name has its value hidden (letter case aside, as the client reads names).
bool traceRedactKey(std::string_view name);
// A URL or a request path as the trace and the error texts show it: a registry setup is addressed by its
// token, a credential, so "/registry-setup/{token}/..." shows "[redacted]" in its place. The setup's
// fixed calls (start and the storage tests) stay readable.
std::string hidePathSecrets(std::string url);

}  // namespace zerv
