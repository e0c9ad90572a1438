// The plugin server: what makes this program a Terraform plugin (protocol 6 over gRPC, started through
// go-plugin's handshake).
//
// Started by Terraform it checks the magic cookie, chooses protocol 6, listens on a unix socket in a
// private temporary directory, serves mutual TLS when Terraform passes its client certificate (and
// accepts no other peer), reports "plugin" SERVING on the health service, prints the handshake line as
// its only stdout output, and serves until the host calls GRPCController/Shutdown, sends SIGTERM or goes
// away. SIGINT and SIGPIPE are ignored: Terraform stops work through StopProvider. The socket and its
// directory are removed on the way out.
//
// In debug mode the developer starts the process: no cookie, no TLS, and instead of the handshake line
// the TF_REATTACH_PROVIDERS setting for Terraform is printed; it serves until interrupted (SIGINT or
// SIGTERM).
#pragma once

#include <chrono>
#include <ctime>
#include <functional>
#include <memory>
#include <string>

#include "cli/pkg/base/error.hpp"

namespace framework {

class Provider;
class PluginBackend;

struct ServeOptions {
  // The provider's source address, e.g. "registry.terraform.io/ostrel/zerv" (the key of the reattach
  // setting in debug mode).
  std::string address;
  bool debug = false;
  std::function<std::unique_ptr<Provider>()> factory;
  // How long calls in flight get to return once serving ends and their contexts are cancelled.
  std::chrono::milliseconds stopGrace{2000};
};

// Serves the provider until the plugin is done, then ends the process with status 0 (a clean stop
// leaves nothing to wind down: the exit is immediate, as a Go plugin's). Returns only with an error,
// when serving could not start or failed. Not started by Terraform (no magic cookie, not in debug
// mode): a note goes to stderr and the process exits with status 1, as every go-plugin server does.
base::Error Serve(const ServeOptions& opts);

// The same with any backend (tests serve stubs through it). Both are meant to be the last thing a
// plugin's main does.
base::Error ServeBackend(const ServeOptions& opts, std::shared_ptr<PluginBackend> backend);

// The line a program writes to stderr when serving fails, before it exits with status 1: the local
// date and time ("2006/01/02 15:04:05 "), then the error's text, then a newline.
std::string serveErrorLine(const base::Error& err, std::time_t now);

// The magic cookie's name and value that Terraform sets for its plugins.
inline constexpr const char* kMagicCookieKey = "TF_PLUGIN_MAGIC_COOKIE";
inline constexpr const char* kMagicCookieValue = "d602bf8f470bc67ca7faa0386276bbdd4330efaf76d1a219cb4d6991ca9872b2";

}  // namespace framework
