#include "cli/pkg/zerv/trace.hpp"

#include <gtest/gtest.h>

#include <mutex>

#include "cli/pkg/zerv/git.hpp"
#include "testing/fake_server.hpp"

namespace zerv {
namespace {

using base::json::Json;

TEST(Trace, RedactJSON) {
  struct Case {
    std::string body;
    std::string want;
  };
  const Case cases[] = {
      {R"({"password":"p","name":"n","nested":[{"token":"t","keep":1}]})",
       R"({"name":"n","nested":[{"keep":1,"token":"[redacted]"}],"password":"[redacted]"})"},
      {R"({"env":{"A":"secret"},"Token":"t","PassWord":"p","tokens":"shown"})",
       R"({"PassWord":"[redacted]","Token":"[redacted]","env":"[redacted]","tokens":"shown"})"},
      {R"({"link_token":"lt","secrets":null,"values":[1,2]})",
       R"({"link_token":"[redacted]","secrets":"[redacted]","values":"[redacted]"})"},
      {R"([{"kubeconfig":{"a":1}},2])", R"([{"kubeconfig":"[redacted]"},2])"},
      {"not json", "not json"},
      {"(12 bytes of image/png)", "(12 bytes of image/png)"},
  };
  for (const auto& c : cases) EXPECT_EQ(RedactJSON(c.body), c.want) << c.body;

  std::string big(10000, 'a');
  std::string cut(4096, 'a');
  cut.append("… (10000 bytes)");
  EXPECT_EQ(RedactJSON(big), cut);
  EXPECT_EQ(truncate(std::string(4096, 'b')), std::string(4096, 'b'));
}

// The trace reads a body as the client does: a stray byte that is no UTF-8 reads as U+FFFD and the
// hidden members stay hidden; a body nested deeper than the client reads shows only its size.
TEST(Trace, RedactJSONReadsAsTheClientDoes) {
  auto nested = [](std::size_t levels, std::string_view inner) {
    return std::string(levels, '[') + std::string(inner) + std::string(levels, ']');
  };
  const std::string deep = R"({"token":"deep-secret","x":)" + nested(600, "1") + "}";
  const std::string huge = R"({"token":"deep-secret","x":)" + nested(40000, "") + "}";
  struct Case {
    std::string name, body, want;
  };
  const Case cases[] = {
      {"invalid byte in another value", "{\"user\":\"u\xff\",\"token\":\"abc-secret\"}",
       "{\"token\":\"[redacted]\",\"user\":\"u\xEF\xBF\xBD\"}"},
      {"invalid byte in a name", "{\"\xc3(\":1,\"password\":\"pw-secret\"}",
       "{\"password\":\"[redacted]\",\"\xEF\xBF\xBD(\":1}"},
      {"invalid byte in the hidden value", "{\"refresh_token\":\"abc-secret\xfe\"}", R"({"refresh_token":"[redacted]"})"},
      {"escaped name", R"({"\u0074oken":"abc-secret"})", R"({"token":"[redacted]"})"},
      {"512 levels read", nested(511, R"({"token":"abc-secret"})"),
       nested(511, R"({"token":"[redacted]"})")},
      {"513 levels", nested(512, R"({"token":"abc-secret"})"),
       "[nested too deep: " + std::to_string(512 * 2 + 22) + " bytes]"},
      {"600 levels", deep, "[nested too deep: " + std::to_string(deep.size()) + " bytes]"},
      {"40000 levels", huge, "[nested too deep: " + std::to_string(huge.size()) + " bytes]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string got = RedactJSON(c.body);
    EXPECT_EQ(got, c.want);
    EXPECT_EQ(got.find("secret"), std::string::npos) << got;
  }
}

TEST(Trace, SecretPathsEscapedOrNot) {
  for (const char* p : {"/api/projects/p1/secrets/DB_URL", "/api/projects/p1/secrets/DB_URL/value",
                        "/api/projects/p1/environments/staging/secrets/DB_URL", "/x/bindings/b/credentials",
                        "/api/models/hub-token", "/api/workflows/app/signing-key", "/api/observability/alert-channels",
                        "/api/observability/alert-channels/c1", "/api/sandboxes/s/terminal", "/api/sandboxes/s/exec/ws",
                        "/api/projects/p/deployments/d/exec", "/api/knative-regions/r/kubeconfig",
                        "/api/api-consumers/c1/keys", "/api/api-keys/k1/rotate",
                        // escaped segments and separators
                        "/api/projects/p1/secrets/a%2Fb", "/api/projects/p1/%73ecrets/K",
                        "/api/projects%2Fp1%2Fsecrets%2FK", "/api/projects/p1/secrets/K/"}) {
    EXPECT_TRUE(secretBody(p)) << p;
  }
  for (const char* p : {"/api/projects/p1", "/api/projects/p1/secrets", "/api/projects/p1/secrets/K/other",
                        "/api/myprojects/p1/secrets", "/api/models/hub-tokens",
                        "/api/api-consumers/c1", "/api/api-keys/k1", "/api/api-keys/k1/revoke"}) {
    EXPECT_FALSE(secretBody(p)) << p;
  }
}

TEST(Trace, Headers) {
  base::http::Header h;
  h.add("X-B", "2");
  h.add("Authorization", "Bearer abc.def");
  h.add("Cookie", "a=b");
  h.add("Set-Cookie", "c=d");
  h.add("Accept", "application/json");
  h.add("X-B", "3");
  EXPECT_EQ(traceHeaders(">", h),
            "> Accept: application/json\n> Authorization: Bearer [redacted]\n> Cookie: [redacted]\n"
            "> Set-Cookie: [redacted]\n> X-B: 2, 3\n");
  EXPECT_EQ(redactAuth("abc"), "[redacted]");
  EXPECT_EQ(redactAuth(" abc"), "[redacted]");
  EXPECT_EQ(redactAuth("Basic dXNlcg=="), "Basic [redacted]");
}

// A client whose trace lands in a string.
struct Traced {
  zervtest::FakeServer server;
  std::mutex mu;
  std::string out;
  Client client = make();

  Client make() {
    Options o;
    o.APIURL = server.url();
    o.Token = "tok-secret";
    o.UserAgent = "ua";
    o.Debug = [this](std::string_view s) {
      std::lock_guard lock(mu);
      out.append(s);
    };
    return Client::New(o)->withSleep([](base::Duration) {});
  }
};

TEST(Trace, RequestAndAnswerLinesThroughTheClient) {
  Traced t;
  t.server.on("PUT", "/api/projects/p1/secrets/DB_URL", zervtest::Reply::json(200, R"({"value":"s3cret"})"));
  t.server.on("POST", "/api/login", zervtest::Reply::json(200, R"({"token":"abc","user":"u"})"));

  request put{.Method = "PUT", .Path = "/projects/p1/secrets/DB_URL", .Body = Json{{"value", "s3cret"}}};
  ASSERT_FALSE(t.client.do_(base::Context(), put));
  request env{.Method = "PUT", .Path = "/projects/p1/environments/staging/secrets/DB_URL", .Body = Json{{"v", "x"}}};
  t.server.on("PUT", "/api/projects/p1/environments/staging/secrets/DB_URL", zervtest::Reply::json(204, ""));
  ASSERT_FALSE(t.client.do_(base::Context(), env));
  request login{.Method = "POST", .Path = "/login", .Body = Json{{"password", "pw"}, {"email", "e"}}};
  ASSERT_FALSE(t.client.do_(base::Context(), login));

  const std::string& out = t.out;
  EXPECT_EQ(out.find("s3cret"), std::string::npos) << out;
  EXPECT_EQ(out.find("tok-secret"), std::string::npos) << out;
  EXPECT_EQ(out.find("pw\""), std::string::npos) << out;
  EXPECT_NE(out.find("> PUT " + t.server.url() + "/api/projects/p1/secrets/DB_URL\n"), std::string::npos) << out;
  EXPECT_NE(out.find("> Authorization: Bearer [redacted]\n"), std::string::npos) << out;
  EXPECT_NE(out.find("> [redacted: 18 bytes]\n"), std::string::npos) << out;
  EXPECT_NE(out.find("< [redacted: 18 bytes]\n"), std::string::npos) << out;
  EXPECT_NE(out.find("> [redacted: 9 bytes]\n"), std::string::npos) << out;
  EXPECT_NE(out.find(R"(> {"email":"e","password":"[redacted]"})"), std::string::npos) << out;
  EXPECT_NE(out.find(R"(< {"token":"[redacted]","user":"u"})"), std::string::npos) << out;
  EXPECT_NE(out.find("< 200 OK ("), std::string::npos) << out;
  EXPECT_NE(out.find("< 204 No Content ("), std::string::npos) << out;
}

// A body the client cannot read (cut short, malformed, a number out of range) shows as text only when
// no secret-bearing name occurs in it, in whatever spelling the reader would take as that name;
// otherwise it shows only its size.
TEST(Trace, UnreadableBodiesShowNoSecret) {
  const std::string plain = "http://127.0.0.1:1/api/login";
  const std::string scoped = "http://127.0.0.1:1/api/model-services/s1";
  const std::string secret = "http://127.0.0.1:1/api/projects/p1/secrets/K";
  struct Case {
    std::string name, url, body;
    bool shown;  // the body shows as text; else only its size
  };
  const Case cases[] = {
      {"login answer cut short", plain, R"({"token":"tok-secret","user":)", false},
      {"trailing comma", plain, R"({"user":"u","token":"tok-secret",})", false},
      {"number out of range", plain, R"({"data":{"plain_token":"pt-secret","n":1e400}})", false},
      {"name escaped and folded", plain, R"({"TO\u212Aen":"tok-secret")", false},
      {"name in a text", plain, "refresh_token: rt-secret", false},
      {"variables cut short on a model service", scoped, R"({"env_vars":{"HF_KEY":"hv-secret"},)", false},
      {"secret path", secret, R"({"value":"s-secret")", false},
      {"variables cut short elsewhere", plain, R"({"env_vars":{"HF_KEY":"hv-shown"},)", true},
      {"no secret name", plain, R"({"name":"n","tokens":1,"n":1e400)", true},
      {"a text", plain, "502 Bad Gateway", true},
      {"a summary", scoped, "(12 bytes streamed)", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Traced t;
    traceResponse(t.client, base::http::Response{.status = 200, .header = {}, .body = {}}, c.url, c.body, {});
    const std::string want = c.shown ? c.body : "[redacted: " + std::to_string(c.body.size()) + " bytes]";
    EXPECT_EQ(t.out.substr(t.out.find('\n') + 1), "< " + want + "\n");
    EXPECT_EQ(t.out.find("-secret"), std::string::npos) << t.out;
  }
}

// The variables that a project's previews get are hidden as the project's own are, in a change of the
// git settings and in every git view that carries them.
TEST(Trace, GitPreviewVariablesAreHidden) {
  Traced t;
  const std::string view = R"({"data":{"remote_url":"https://git","settings":{"deploy_branch":"main",)"
                           R"("preview_env":{"STRIPE_KEY":"sk-secret"}}}})";
  t.server.on("PUT", "/api/projects/p1/git", zervtest::Reply::json(200, view));
  t.server.on("GET", "/api/projects/p1/git", zervtest::Reply::json(200, view));
  GitSettingsInput in;
  in.PreviewEnv = std::map<std::string, std::string>{{"STRIPE_KEY", "sk-secret"}};
  auto updated = UpdateGit(t.client, base::Context(), "p1", in);
  ASSERT_TRUE(updated) << updated.error().message();
  EXPECT_EQ(updated->Settings.PreviewEnv.at("STRIPE_KEY"), "sk-secret");
  auto read = GetGit(t.client, base::Context(), "p1");
  ASSERT_TRUE(read) << read.error().message();

  const std::string& out = t.out;
  EXPECT_EQ(out.find("sk-secret"), std::string::npos) << out;
  EXPECT_NE(out.find(R"(> {"preview_env":"[redacted]"})"), std::string::npos) << out;
  const std::string shown = R"(< {"data":{"remote_url":"https://git","settings":{"deploy_branch":"main",)"
                            R"("preview_env":"[redacted]"}}})";
  std::size_t answers = 0;
  for (std::size_t at = out.find(shown); at != std::string::npos; at = out.find(shown, at + 1)) ++answers;
  EXPECT_EQ(answers, 2u) << out;
}

// A model service's variables, stored encrypted, show in the trace by name only, in the service's own
// calls and in the bindings that carry it; the variables of other objects stay visible.
TEST(Trace, ModelServiceVariablesKeepTheirNames) {
  Traced t;
  const std::string service = R"({"id":"s1","name":"llm","env_vars":{"HF_KEY":"hv-secret","MODE":"fast"}})";
  t.server.on("PATCH", "/api/model-services/s1", zervtest::Reply::json(200, service));
  t.server.on("GET", "/api/model-services", zervtest::Reply::json(200, "{\"data\":[" + service + "]}"));
  t.server.on("GET", "/api/projects/p1/models",
              zervtest::Reply::json(200, R"({"data":[{"id":"b1","service":)" + service + "}]}"));
  t.server.on("PATCH", "/api/projects/p1/environments/staging",
              zervtest::Reply::json(200, R"({"overrides":{"env_vars":{"LOG":"debug"}}})"));

  request patch{.Method = "PATCH", .Path = "/model-services/s1",
                .Body = Json{{"env_vars", {{"HF_KEY", "hv-secret"}}}, {"image", nullptr}}};
  ASSERT_FALSE(t.client.do_(base::Context(), patch));
  ASSERT_FALSE(t.client.do_(base::Context(), request{.Path = "/model-services"}));
  ASSERT_FALSE(t.client.do_(base::Context(), request{.Path = "/projects/p1/models"}));
  request env{.Method = "PATCH", .Path = "/projects/p1/environments/staging",
              .Body = Json{{"overrides", {{"env_vars", {{"LOG", "debug"}}}}}}};
  ASSERT_FALSE(t.client.do_(base::Context(), env));

  const std::string& out = t.out;
  EXPECT_EQ(out.find("hv-secret"), std::string::npos) << out;
  EXPECT_EQ(out.find("fast"), std::string::npos) << out;
  EXPECT_NE(out.find(R"(> {"env_vars":{"HF_KEY":"[redacted]"},"image":null})"), std::string::npos) << out;
  EXPECT_NE(out.find(R"(< {"env_vars":{"HF_KEY":"[redacted]","MODE":"[redacted]"},"id":"s1","name":"llm"})"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find(R"("LOG":"debug")"), std::string::npos) << out;

  for (const char* p : {"/api/model-services", "/api/model-services/s1", "/api/model-services/s1/deploy",
                        "/api/model-services/s1/stop", "/api/model-services/s%2F1", "/api/projects/p1/models/b1"}) {
    EXPECT_EQ(scopedRedactKeys(p), std::vector<std::string_view>{"env_vars"}) << p;
  }
  for (const char* p : {"/api/model-services/s1/logs", "/api/model-services/s1/invoke", "/api/projects/p1",
                        "/api/projects/p1/environments/staging", "/api/models/m1"}) {
    EXPECT_TRUE(scopedRedactKeys(p).empty()) << p;
  }
}

TEST(Trace, GetWithoutBodyAndRawBodies) {
  Traced t;
  t.server.on("GET", "/api/ping", zervtest::Reply{.status = 200, .headers = {}, .body = "", .delay = {}});
  ASSERT_FALSE(t.client.do_(base::Context(), request{.Path = "/ping"}));
  // Request line and header lines only, then the answer line and its headers.
  auto answer = t.out.find("< 200 OK");
  ASSERT_NE(answer, std::string::npos);
  std::string requestPart = t.out.substr(0, answer);
  EXPECT_TRUE(requestPart.starts_with("> GET " + t.server.url() + "/api/ping\n")) << t.out;
  for (std::size_t pos = 0; pos < requestPart.size();) {
    auto nl = requestPart.find('\n', pos);
    std::string line = requestPart.substr(pos, nl - pos);
    EXPECT_TRUE(line.starts_with("> ")) << line;
    if (line != requestPart.substr(0, requestPart.find('\n'))) {
      EXPECT_NE(line.find(": "), std::string::npos) << line;
    }
    pos = nl + 1;
  }

  t.out.clear();
  t.server.on("POST", "/api/upload", zervtest::Reply::json(200, "{}"));
  request raw{.Method = "POST", .Path = "/upload", .RawBody = std::string(12, 'x'), .ContentType = "image/png"};
  ASSERT_FALSE(t.client.do_(base::Context(), raw));
  EXPECT_NE(t.out.find("> (12 bytes of image/png)\n"), std::string::npos) << t.out;

  t.out.clear();
  Download d{.W = [](std::string_view) { return base::Error(); }};
  t.server.on("GET", "/api/file", zervtest::Reply{.status = 200, .headers = {}, .body = "abcdef", .delay = {}});
  ASSERT_FALSE(t.client.do_(base::Context(), request{.Path = "/file"}, d));
  EXPECT_NE(t.out.find("< (6 bytes streamed)\n"), std::string::npos) << t.out;
}

TEST(Trace, TransportFailureWritesOneErrorLine) {
  std::string out;
  Options o;
  o.APIURL = "http://u:secretpw@127.0.0.1:1";  // nothing listens there
  o.Retries = -1;
  o.Debug = [&](std::string_view s) { out.append(s); };
  auto c = Client::New(o);
  ASSERT_TRUE(c);
  auto err = c->do_(base::Context(), request{.Path = "/x"});
  ASSERT_TRUE(base::as<NetworkError>(err)) << err.message();
  EXPECT_NE(out.find("\n< error after "), std::string::npos) << out;
  EXPECT_EQ(out.find("< 2"), std::string::npos) << out;
  // The password of the URL's user information is neither traced nor put into the error.
  EXPECT_NE(out.find("> GET http://u:xxxxx@127.0.0.1:1/api/x\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("secretpw"), std::string::npos) << out;
  EXPECT_EQ(err.message().find("secretpw"), std::string::npos) << err.message();
}

TEST(Trace, NoWriterNoTrace) {
  zervtest::FakeServer server;
  server.on("GET", "/api/x", zervtest::Reply::json(200, "{}"));
  Options o;
  o.APIURL = server.url();
  auto c = Client::New(o);
  ASSERT_TRUE(c);
  EXPECT_FALSE(c->debug());
  tracef(*c, "{}", "nothing happens");
  EXPECT_FALSE(c->do_(base::Context(), request{.Path = "/x"}));
}

}  // namespace
}  // namespace zerv
