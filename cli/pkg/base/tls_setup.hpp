// The TLS settings every connection of this program makes: the HTTP transport and the socket dialer
// set up their curl handles through this one function.
#pragma once

#include <curl/curl.h>

#include <string>

#include "cli/pkg/base/trust.hpp"

namespace base::http {

// Verifies the peer's certificate and name, asks for TLS 1.2 at least and trusts the system's CAs
// (trust::system()). A non-empty extraCAFile (PEM) is trusted besides them. The certificates of
// each set of locations are loaded once, at the first handshake that needs them, and shared by all
// connections from then on; a bundle that cannot be read fails the connection. Call it after
// curl_easy_reset: it replaces what the handle had for these settings. curl resumes TLS sessions it
// kept (per handle, or in a share) without verifying the peer again, and its session cache cannot
// tell one set of trust from another: a handle, and a share, keep to one set.
void applyTLS(CURL* handle, const std::string& extraCAFile);

// The same with the system's CAs given.
void applyTLS(CURL* handle, const trust::Locations& trusted, const std::string& extraCAFile);

}  // namespace base::http
