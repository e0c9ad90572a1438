// Failure kinds of an HTTP exchange beside the plain TransportError of http.hpp.
#pragma once

#include <string>
#include <utility>

#include "cli/pkg/base/error.hpp"
#include "cli/pkg/base/http.hpp"

namespace base::http {

// The answer to a request other than GET or HEAD (a write) redirected it where the transport does not
// send it: a 301, 302 or 303 (following it would turn the write into a GET without its body, whose
// answer would then pass for the write's), or a 307 or 308 to another origin (scheme, host and port:
// the body would go to another server). Nothing was sent to the Location. Not a TransportError: an
// answer came, and sending the request again would get the same one.
class RedirectError : public ErrorValue {
 public:
  RedirectError(std::string method, int status, std::string location)
      : method_(std::move(method)), status_(status), location_(std::move(location)) {}
  // "the server answered 301 with Location URL, which a DELETE does not follow (it would become a GET)";
  // for a 307 or 308: "the server answered 307 with Location URL, which a PUT follows only within its
  // own origin".
  std::string message() const override;
  const std::string& method() const { return method_; }
  int status() const { return status_; }
  const std::string& location() const { return location_; }  // resolved against the request's URL

 private:
  std::string method_;
  int status_;
  std::string location_;
};

// The last attempt of a request that its caller sent several times (its retries) closed before an
// answer, like the TransportError that reads kMayHaveReachedServer, which a request sent once gets:
// "the connection closed before an answer came; the request was sent 4 times and may have reached the
// server". mayHaveReachedServer holds for it. It also ends a request whose last attempts sent nothing
// (refused connections) after attempts that went out without an answer; the last attempt's own failure
// is then its cause.
class ResentUnansweredError : public TransportError {
 public:
  explicit ResentUnansweredError(int sends, Error cause = {});
  int sends() const { return sends_; }
  bool mayHaveReachedServer() const override { return true; }

 private:
  int sends_;
};

// The transport's own time-out ended a request after it went out (or while it was being sent) and
// before the first line of an answer: the server may have carried it out, as when the connection
// closes then. Not sent again. "request timed out after 1m0s (curl's detail); the request may have
// reached the server and is not sent again". timeout() and mayHaveReachedServer hold for it. A time-out
// while connecting (nothing sent) stays a plain TransportError whose text reads "request timed out
// after ...".
class TimedOutUnansweredError : public TransportError {
 public:
  explicit TimedOutUnansweredError(std::string timedOut);
  bool mayHaveReachedServer() const override { return true; }
};

// The caller's context ended a request (its deadline passed, or it was cancelled) after it went out
// (or while it was being sent) and before the first line of an answer: the server may have carried it
// out. Not sent again. "context canceled; the request may have reached the server and is not sent
// again". The context's error is its cause (base::is(err, ErrCanceled) or ErrDeadlineExceeded holds);
// timeout() holds for a deadline, and mayHaveReachedServer holds. A context that ended before the
// request went out gives a plain TransportError reading the context's error.
class ContextEndedUnansweredError : public TransportError {
 public:
  explicit ContextEndedUnansweredError(Error why);
  bool mayHaveReachedServer() const override { return true; }
};

// The error of a request whose connection closed before an answer after it was sent `sends` times in
// all (answered attempts count, attempts that sent nothing do not): the TransportError reading
// kMayHaveReachedServer for one send, else a ResentUnansweredError. `lastCause`, when given, is the
// failure of the request's last attempt, kept as the cause.
Error unansweredAfter(int sends, Error lastCause = {});

}  // namespace base::http
