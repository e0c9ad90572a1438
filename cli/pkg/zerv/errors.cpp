/*
 * Gives the client's error kinds their texts, builds them as base::Error values and answers
 * questions about a chain of causes. Message methods only format stored fields, and request paths
 * and URLs pass through hidePathSecrets first. The unsupported helpers put a new kind around a 404
 * without dropping it, so the status tests still find the original APIError underneath.
 */
#include "cli/pkg/zerv/errors.hpp"

#include <fmt/format.h>

#include "cli/pkg/base/text.hpp"
#include "cli/pkg/zerv/trace.hpp"

namespace zerv {

// Matching goes by the address of this one value, so another error with the same words does not
// match. unsupportedError takes its text from here as well.
const base::Error& ErrNotSupported = base::immortal(base::sentinel("not supported by this Zerv API"));

// Status 404 on GET /x with message "m" and code "c" reads "GET /x: 404 m (c)"; with no message,
// the reason phrase "Not Found" takes its place.
std::string APIError::message() const {
  std::string_view text = Message;
  if (text.empty()) text = statusText(StatusCode);
  std::string out = fmt::format("{} {}: {} {}", Method, hidePathSecrets(Path), StatusCode, text);
  if (!Code.empty()) out += fmt::format(" ({})", Code);
  // std::map keeps the field names in byte order.
  for (const auto& [field, messages] : Errors) {
    // A field with two messages gives two lines, each repeating the field name.
    for (const auto& m : messages) out += fmt::format("\n  {}: {}", field, m);
  }
  return out;
}

// The URL carries its query, so it must go through hidePathSecrets before it is shown.
std::string NetworkError::message() const {
  return fmt::format("{} {}: {}", Method, hidePathSecrets(URL), base::toString(Err));
}

std::string NotFoundError::message() const { return fmt::format("{} {} not found", Kind, base::quote(Ref)); }

std::string FailedError::message() const {
  // Each branch is made a string_view explicitly. Mixing a std::string with the literal would
  // create a temporary string, and the view would outlive it.
  std::string_view reason = !Message.empty() ? std::string_view(Message)
                            : !Status.empty() ? std::string_view(Status)
                                              : std::string_view("no reason given");
  return fmt::format("{} {} failed: {}", What, Ref, reason);
}

std::string TimeoutError::message() const {
  std::string out = fmt::format("timed out after {} waiting for {}", base::FormatDuration(Timeout), What);
  if (!Last.empty()) out += fmt::format(" (last status: {})", Last);
  return out;
}

// Relies on Err holding an error, which waitCanceled ensures.
std::string WaitCanceledError::message() const {
  std::string out = "stopped waiting for " + What;
  if (!Last.empty()) out += fmt::format(" (last status: {})", Last);
  return out + ": " + Err.message();
}

std::string InvalidIDError::message() const {
  return fmt::format("invalid {} {}: {}", What, base::quote(Value), Reason);
}

// The text of the wrapped error is left out here; it is reachable only through causes().
std::string unsupportedError::message() const { return ErrNotSupported.message(); }

// Compares addresses, not texts: it matches itself or the sentinel. The wrapped error is not
// looked at here, as the chain walk reaches it through causes().
bool unsupportedError::is(const base::ErrorValue& target) const {
  return &target == this || &target == ErrNotSupported.value();
}

base::Error notFound(std::string kind, std::string ref) {
  return base::Error::make<NotFoundError>(std::move(kind), std::move(ref));
}

base::Error failed(std::string what, std::string ref, std::string status, std::string message) {
  return base::Error::make<FailedError>(std::move(what), std::move(ref), std::move(status), std::move(message));
}

base::Error timedOut(std::string what, base::Duration timeout, std::string last) {
  return base::Error::make<TimeoutError>(std::move(what), timeout, std::move(last));
}

// The context is asked once, so the error tested is also the error stored. The fallback keeps the
// cause from being empty when the context has not ended.
base::Error waitCanceled(const base::Context& ctx, std::string what, std::string last) {
  base::Error err = ctx.err();
  return base::Error::make<WaitCanceledError>(std::move(what), std::move(last), err ? err : base::ErrCanceled);
}

// The 404 may sit anywhere in the chain. An error that is already wrapped still holds its 404 and
// would be wrapped a second time.
base::Error unsupported(base::Error err) {
  if (!statusIs(err, 404)) return err;
  return base::Error::make<unsupportedError>(std::move(err));
}

// A 404 with code "api_consumer_not_found" comes back as it is; a 404 with another code or none is
// wrapped. Other statuses fall through to unsupported, which returns them unchanged.
base::Error unsupportedUnlessMissing(base::Error err) {
  const auto* api = base::as<APIError>(err);
  if (api != nullptr && api->StatusCode == 404 && api->Code.ends_with("_not_found")) return err;
  return unsupported(std::move(err));
}

// Type and status are tested together on each error, so an APIError with another status does not
// hide a matching one deeper in the chain.
bool statusIs(const base::Error& err, int status) {
  return base::walk(err, [&](const base::ErrorValue& v) {
    const auto* api = dynamic_cast<const APIError*>(&v);
    return api != nullptr && api->StatusCode == status;
  });
}

namespace {
// Status and envelope must hold for the same APIError; a 500 with an envelope above a bare 404
// does not count as an enveloped 404.
bool has404(const base::Error& err, bool envelope) {
  return base::walk(err, [&](const base::ErrorValue& v) {
    const auto* api = dynamic_cast<const APIError*>(&v);
    return api != nullptr && api->StatusCode == 404 && api->Envelope == envelope;
  });
}
}  // namespace

// Stays true after unsupported has wrapped an enveloped 404, so this test alone does not separate
// a missing object from a missing area.
bool IsNotFound(const base::Error& err) { return has404(err, true); }

// Not the opposite of IsNotFound: for a 500, both are false.
bool NotFoundWithoutEnvelope(const base::Error& err) { return has404(err, false); }

// The views point at string literals and stay valid for the whole run. APIError::message falls
// back on this table when the answer brought no message.
std::string_view statusText(int code) {
  switch (code) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Request Entity Too Large";
    case 414: return "Request URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Requested Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return "";
  }
}

}  // namespace zerv
