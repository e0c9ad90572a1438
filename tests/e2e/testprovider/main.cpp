// terraform-provider-fwtest: serves the framework's test provider. "-debug" runs it in the managed debug
// mode (the reattach setting is printed and it serves until interrupted).
#include <cstdio>
#include <ctime>
#include <string_view>

#include "internal/framework/plugin_server.hpp"
#include "tests/e2e/testprovider/fwtest_provider.hpp"

int main(int argc, char** argv) {
  framework::ServeOptions opts;
  opts.address = "registry.terraform.io/zerv/fwtest";
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a == "-debug" || a == "--debug" || a == "-debug=true" || a == "--debug=true") opts.debug = true;
  }
  opts.factory = [] { return fwtest::NewProvider(); };
  base::Error err = framework::Serve(opts);
  if (err) {
    std::string line = framework::serveErrorLine(err, std::time(nullptr));
    std::fputs(line.c_str(), stderr);
    return 1;
  }
  return 0;
}
