// The error kinds of the API client. Callers tell failures apart by kind, looking through the whole
// chain of causes:
//   if (auto* api = base::as<zerv::APIError>(err)) ... api->StatusCode ...
//   if (zerv::IsNotFound(err)) ...                    // the platform's 404: the object is not there
//   if (base::is(err, zerv::ErrNotSupported)) ...     // the API lacks the area
//   if (base::as<zerv::NotFoundError>(err)) ...       // no object matches a reference
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "cli/pkg/base/context.hpp"
#include "cli/pkg/base/duration.hpp"
#include "cli/pkg/base/error.hpp"

namespace zerv {

// An answer whose status was outside 200..299 (built by parseAPIError), or a check the client makes
// before any request and reports in the same form.
class APIError : public base::ErrorValue {
 public:
  int StatusCode = 0;
  std::string Method;
  std::string Path;     // the request path below the API base URL, not the full URL
  std::string Message;  // the envelope's message, else its error, else the body text
  std::string Code;     // the envelope's code when it is a JSON string
  std::map<std::string, std::vector<std::string>> Errors;  // validation messages by field
  std::vector<std::string> Permissions;                    // the permissions the caller lacks
  std::string Body;     // the trimmed body (at most 300 bytes and "…") when it was no JSON envelope
  std::string Data;     // the envelope's data as compact JSON text, when present and not null
  // The answer carried the platform's JSON error envelope (an object with at least one of its members).
  // A 404 without it (a page of a proxy or of another server, plain text, no body) is no word of the
  // platform's that an object is not there. Client-side checks that report the platform's verdict set it.
  bool Envelope = false;

  // "METHOD PATH: STATUS TEXT[ (CODE)]" followed by one "\n  field: message" line per field message.
  // The path is shown as the debug trace shows it (hidePathSecrets): no credential in the text.
  std::string message() const override;
};

// A request that got no answer, or whose answer was a redirect it does not follow (a RedirectError).
class NetworkError : public base::ErrorValue {
 public:
  NetworkError(std::string method, std::string url, base::Error err)
      : Method(std::move(method)), URL(std::move(url)), Err(std::move(err)) {}
  std::string Method;
  std::string URL;  // the full request URL with its query
  base::Error Err;  // the transport failure

  std::string message() const override;  // "METHOD URL: cause", the URL as the trace shows it
  std::vector<base::Error> causes() const override { return {Err}; }
};

// No object of a kind matches a reference the caller gave.
class NotFoundError : public base::ErrorValue {
 public:
  NotFoundError(std::string kind, std::string ref) : Kind(std::move(kind)), Ref(std::move(ref)) {}
  std::string Kind;  // e.g. "version"
  std::string Ref;   // the reference the caller passed

  std::string message() const override;  // `version "latest" not found`
};

// An object that a wait watches reached a failure state.
class FailedError : public base::ErrorValue {
 public:
  FailedError(std::string what, std::string ref, std::string status, std::string msg)
      : What(std::move(what)), Ref(std::move(ref)), Status(std::move(status)), Message(std::move(msg)) {}
  std::string What;
  std::string Ref;
  std::string Status;
  std::string Message;

  // "WHAT REF failed: REASON", the reason being Message, else Status, else "no reason given".
  std::string message() const override;
};

// A wait ran out of time.
class TimeoutError : public base::ErrorValue {
 public:
  TimeoutError(std::string what, base::Duration timeout, std::string last)
      : What(std::move(what)), Timeout(timeout), Last(std::move(last)) {}
  std::string What;          // what was awaited, e.g. "the build of blue"
  base::Duration Timeout{};  // the limit in force
  std::string Last;          // the last status reported; may be empty

  // "timed out after 10m0s waiting for WHAT[ (last status: LAST)]"
  std::string message() const override;
};

// A wait ended because the caller's context did (cancelled, or its own deadline passed): the context's
// error stays in the chain (base::is(err, base::ErrCanceled) holds), with what was awaited and the last
// status.
class WaitCanceledError : public base::ErrorValue {
 public:
  WaitCanceledError(std::string what, std::string last, base::Error err)
      : What(std::move(what)), Last(std::move(last)), Err(std::move(err)) {}
  std::string What;  // what was awaited, e.g. "the build of blue"
  std::string Last;  // the last status reported; may be empty
  base::Error Err;   // the context's error

  // "stopped waiting for WHAT[ (last status: LAST)]: context canceled"
  std::string message() const override;
  std::vector<base::Error> causes() const override { return {Err}; }
};

// An identifier that cannot go into a request path; reported before any request is sent.
class InvalidIDError : public base::ErrorValue {
 public:
  InvalidIDError(std::string what, std::string value, std::string reason)
      : What(std::move(what)), Value(std::move(value)), Reason(std::move(reason)) {}
  std::string What;    // e.g. "project ID"
  std::string Value;   // the identifier as given
  std::string Reason;  // e.g. `must not contain "/"`

  std::string message() const override;  // `invalid project ID "a/b": must not contain "/"`
};

// "not supported by this Zerv API": returned (or matched) when an older API lacks the area called.
// Compared by identity with base::is.
extern const base::Error& ErrNotSupported;

// Wraps an error (normally a 404 APIError) so that it reads and matches as ErrNotSupported while the
// wrapped error stays reachable in the chain.
class unsupportedError : public base::ErrorValue {
 public:
  explicit unsupportedError(base::Error err) : err(std::move(err)) {}
  base::Error err;

  std::string message() const override;
  std::vector<base::Error> causes() const override { return {err}; }
  bool is(const base::ErrorValue& target) const override;
};

// Helpers that build the kinds as base::Error values.
base::Error notFound(std::string kind, std::string ref);
base::Error failed(std::string what, std::string ref, std::string status, std::string message);
base::Error timedOut(std::string what, base::Duration timeout, std::string last);
// The error of a wait stopped by the caller's context: a WaitCanceledError holding ctx's error (or
// base::ErrCanceled when ctx has not ended).
base::Error waitCanceled(const base::Context& ctx, std::string what, std::string last);

// When the chain holds an APIError with status 404 (in any form: an older API may answer routes it lacks
// without its envelope), an unsupportedError wrapping err; otherwise err unchanged (success stays
// success).
base::Error unsupported(base::Error err);
// unsupported, except for a 404 whose error envelope names a missing object (a code ending in
// "_not_found", such as "api_consumer_not_found"): that API error is returned unchanged, so its text
// is the platform's message and not "not supported by this Zerv API".
base::Error unsupportedUnlessMissing(base::Error err);

// Whether the chain holds an APIError with the given status.
bool statusIs(const base::Error& err, int status);
// The platform says that the object is not there: the chain holds an APIError with status 404 that
// carried the platform's error envelope. The one test of "gone" (reads drop the object, deletes count as
// done); a 404 in another form is an error like any other.
bool IsNotFound(const base::Error& err);
// The chain holds a 404 that did not carry the platform's error envelope (see APIError::Envelope).
bool NotFoundWithoutEnvelope(const base::Error& err);

// The standard reason phrase of an HTTP status ("Not Found" for 404); "" for a code without one.
std::string_view statusText(int code);

}  // namespace zerv
