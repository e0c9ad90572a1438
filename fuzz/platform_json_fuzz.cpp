// The platform JSON reader and the record codec: any text reads or fails cleanly, and the reading
// without a tree (unmarshal) gives exactly what parse and decode give, value or error.
#include "cli/pkg/base/json.hpp"
#include "cli/pkg/zerv/types.hpp"
#include "fuzz/fuzz_target.hpp"

namespace {

template <class T>
std::string outcome(const base::Result<T>& r) {
  return r ? "ok " + base::json::marshal(*r) : "error " + r.error().message();
}

template <class T>
void sameBothWays(std::string_view text) {
  std::string streamed = outcome(base::json::unmarshal<T>(text));
  auto tree = [&]() -> base::Result<T> {
    auto j = base::json::parse(text);
    if (!j) return base::fail(j.error());
    return base::json::decode<T>(*j);
  }();
  std::string viaTree = outcome(tree);
  ZERV_FUZZ_CHECK(streamed == viaTree, "unmarshal: " + streamed + "\ndecode(parse): " + viaTree);
}

}  // namespace

ZERV_FUZZ_TARGET(platform_json) {
  auto j = base::json::parse(input);
  if (j) {
    // What was read writes out as JSON that reads back to the same text.
    std::string once = base::json::dump(*j);
    auto again = base::json::parse(once);
    ZERV_FUZZ_CHECK(again, "dumped JSON does not parse: " + once);
    ZERV_FUZZ_CHECK(base::json::dump(*again) == once, "dump is not stable: " + once);
  }
  sameBothWays<zerv::Project>(input);
  sameBothWays<std::vector<zerv::Project>>(input);
  sameBothWays<zerv::Deployment>(input);
}
