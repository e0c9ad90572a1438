// terraform-provider-zerv: the Zerv provider as a Terraform plugin (protocol 6).
//
//   terraform-provider-zerv [-debug]
//
// Terraform starts it and drives it over the plugin protocol; with -debug the developer starts it, it
// prints the TF_REATTACH_PROVIDERS setting for Terraform and serves until interrupted.
#include <openssl/crypto.h>

#include <cstdio>
#include <ctime>
#include <string>
#include <string_view>

#include "internal/framework/plugin_server.hpp"
#include "internal/provider/provider.hpp"

#ifndef ZERV_PROVIDER_VERSION
#define ZERV_PROVIDER_VERSION "dev"
#endif

namespace {

constexpr const char* kVersion = ZERV_PROVIDER_VERSION;

void usage(const char* program) {
  std::fprintf(stderr, "Usage of %s:\n  -debug\n    \tset to true to run the provider with support for debuggers\n",
               program);
}

// The values a boolean flag takes after "=".
bool parseBool(std::string_view s, bool& out) {
  if (s == "1" || s == "t" || s == "T" || s == "true" || s == "TRUE" || s == "True") {
    out = true;
    return true;
  }
  if (s == "0" || s == "f" || s == "F" || s == "false" || s == "FALSE" || s == "False") {
    out = false;
    return true;
  }
  return false;
}

// Single- or double-dash flags up to the first argument that is no flag (or "--"). Returns -1 to go
// on, else the exit status.
int parseFlags(int argc, char** argv, bool& debug) {
  const char* program = argc > 0 ? argv[0] : "terraform-provider-zerv";
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a.size() < 2 || a[0] != '-') break;
    int dashes = 1;
    if (a[1] == '-') {
      dashes = 2;
      if (a.size() == 2) break;  // "--" ends the flags
    }
    std::string_view name = a.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      std::fprintf(stderr, "bad flag syntax: %s\n", argv[i]);
      usage(program);
      return 2;
    }
    std::string_view value;
    bool hasValue = false;
    if (auto eq = name.find('='); eq != std::string_view::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      hasValue = true;
    }
    if (name == "h" || name == "help") {
      usage(program);
      return 0;
    }
    if (name != "debug") {
      std::fprintf(stderr, "flag provided but not defined: -%.*s\n", static_cast<int>(name.size()), name.data());
      usage(program);
      return 2;
    }
    if (!hasValue) {
      debug = true;
    } else if (!parseBool(value, debug)) {
      std::fprintf(stderr, "invalid boolean value \"%.*s\" for -debug: parse error\n", static_cast<int>(value.size()),
                   value.data());
      usage(program);
      return 2;
    }
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  // The program carries its own OpenSSL; the host's configuration file may load engines or providers
  // built for the host's libcrypto, which must never be mixed into this one.
  OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr);
  bool debug = false;
  if (int status = parseFlags(argc, argv, debug); status >= 0) return status;

  framework::ServeOptions opts;
  opts.address = provider::kRegistryAddress;
  opts.debug = debug;
  opts.factory = provider::New(kVersion);
  if (base::Error err = framework::Serve(opts)) {
    std::fputs(framework::serveErrorLine(err, std::time(nullptr)).c_str(), stderr);
    return 1;
  }
  return 0;
}
