// The debug trace of an answer body: any bytes trace without a crash, and no value of a hidden member
// ever shows. A body the client reads as JSON traces as JSON whose hidden members all read
// "[redacted]"; a body nested deeper than the client reads shows only its size; any other body shows
// as it is, or only by size when a hidden member's name occurs in it as a JSON string; an empty body
// writes no body line; a secret planted in front of the body (readable or not) never shows, whatever
// follows it.
#include <cstdlib>
#include <string>
#include <utility>

#include "cli/pkg/base/json.hpp"
#include "cli/pkg/base/json_reader.hpp"
#include "cli/pkg/zerv/client.hpp"
#include "cli/pkg/zerv/trace.hpp"
#include "fuzz/fuzz_target.hpp"

namespace {

using base::json::Json;

constexpr std::string_view kPlanted = "zerv-fuzz-planted-secret";
constexpr std::string_view kRedacted = "[redacted]";
// A model service's variables keep their names and lose their values.
constexpr std::string_view kScopedURL = "http://127.0.0.1:1/api/model-services/s1";
constexpr std::string_view kPlainURL = "http://127.0.0.1:1/api/x";

// The body line of an answer traced for `url`: what follows "< " on the line after the status line
// ("" for an empty body, which writes the status line alone).
std::string tracedBody(std::string_view url, std::string_view body) {
  static std::string out;
  static const zerv::Client client = [] {
    zerv::Options o;
    o.APIURL = "http://127.0.0.1:1";
    o.Debug = [](std::string_view s) { out.append(s); };
    auto c = zerv::Client::New(o);
    if (!c) std::abort();
    return *std::move(c);
  }();
  out.clear();
  zerv::traceResponse(client, base::http::Response{.status = 200, .header = {}, .body = {}}, url, body, {});
  auto nl = out.find('\n');
  if (body.empty()) {
    ZERV_FUZZ_CHECK(nl + 1 == out.size(), "a body line for an empty body:\n" + out);
    return "";
  }
  ZERV_FUZZ_CHECK(nl != std::string::npos && out.compare(nl + 1, 2, "< ") == 0 && out.ends_with('\n'),
                  "no body line in the trace:\n" + out);
  return out.substr(nl + 3, out.size() - nl - 4);
}

bool redacted(const Json& v) { return v.is_string() && v.get_ref<const std::string&>() == kRedacted; }

// Every hidden member of `v` (and of `env_vars` below a model service's path) holds "[redacted]".
void checkHidden(const Json& v, bool scoped, const std::string& shown) {
  if (v.is_array()) {
    for (const auto& e : v) checkHidden(e, scoped, shown);
    return;
  }
  if (!v.is_object()) return;
  for (auto it = v.begin(); it != v.end(); ++it) {
    if (zerv::traceRedactKey(it.key())) {
      ZERV_FUZZ_CHECK(redacted(it.value()), "member " + it.key() + " shown:\n" + shown);
    } else if (scoped && it.key() == "env_vars") {
      if (it.value().is_object()) {
        for (const auto& m : it.value()) ZERV_FUZZ_CHECK(redacted(m), "a variable's value shown:\n" + shown);
      } else {
        ZERV_FUZZ_CHECK(it.value().is_null() || redacted(it.value()), "env_vars shown:\n" + shown);
      }
    } else {
      checkHidden(it.value(), scoped, shown);
    }
  }
}

bool tooDeep(const base::Result<Json>& r) {
  return !r && r.error().message() == base::json::detail::kMaxDepthError;
}

// Whether a JSON string in `body` (from one quote to the next) reads as the name of a hidden member.
// Every pair of neighbouring quotes is tried, so the answer does not depend on where the body breaks;
// a hidden name holds no quote, escaped or not.
bool namesHidden(std::string_view body, bool scoped) {
  std::size_t open = body.find('"');
  while (open != std::string_view::npos) {
    const std::size_t close = body.find('"', open + 1);
    if (close == std::string_view::npos) break;
    const auto s = base::json::parse(body.substr(open, close - open + 1));
    if (s && s->is_string()) {
      const auto& name = s->get_ref<const std::string&>();
      if (zerv::traceRedactKey(name) || (scoped && base::json::detail::foldName(name) == "env_vars")) return true;
    }
    open = close;
  }
  return false;
}

void checkBody(std::string_view body, std::string_view url, bool scoped) {
  const std::string shown = tracedBody(url, body);
  const auto read = base::json::parse(body);
  if (read) {
    // Cut after 4096 bytes, the text no longer reads as JSON; the planted secret below covers it.
    if (shown.size() > 4096) return;
    auto again = base::json::parse(shown);
    ZERV_FUZZ_CHECK(again, "a JSON body traced as no JSON:\n" + shown);
    checkHidden(*again, scoped, shown);
  } else if (tooDeep(read)) {
    const std::string want = "[nested too deep: " + std::to_string(body.size()) + " bytes]";
    ZERV_FUZZ_CHECK(shown == want, "a body nested too deep shown:\n" + shown.substr(0, 200));
  } else if (!body.empty()) {
    const std::string bySize = "[redacted: " + std::to_string(body.size()) + " bytes]";
    ZERV_FUZZ_CHECK(shown == bySize || shown == zerv::truncate(body), "an unreadable body changed:\n" + shown);
    ZERV_FUZZ_CHECK(shown == bySize || !namesHidden(body, scoped),
                    "an unreadable body naming a hidden member shown:\n" + shown.substr(0, 200));
  }
}

// The planted secret never shows when the input does not hold it itself.
void checkPlanted(const std::string& planted, std::string_view input) {
  const auto read = base::json::parse(planted);
  if (read) {
    Json rest = *read;
    rest.begin().value() = "";
    if (base::json::dump(rest).find(kPlanted) != std::string::npos) return;  // the input holds it too
  } else if (input.find(kPlanted) != std::string_view::npos) {
    return;
  }
  const std::string shown = tracedBody(kPlainURL, planted);
  ZERV_FUZZ_CHECK(shown.find(kPlanted) == std::string::npos, "the planted secret shown:\n" + shown);
}

}  // namespace

ZERV_FUZZ_TARGET(trace) {
  checkBody(input, kPlainURL, false);
  checkBody(input, kScopedURL, true);

  // A hidden member in front of whatever the input holds, in a whole object or one cut short, and
  // under a name the reader folds to a hidden one (K as the Kelvin sign).
  for (std::string_view name : {R"("token")", R"("TO\u212Aen")"}) {
    const std::string head = "{" + std::string(name) + R"(:")" + std::string(kPlanted) + R"(","x":)" + std::string(input);
    checkPlanted(head + "}", input);
    checkPlanted(head, input);
  }
}
