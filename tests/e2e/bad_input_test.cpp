// Bad input from the host (malformed msgpack, unknown type names, values of the wrong schema) is
// answered with a diagnostic and status OK, never a crash; the process keeps serving.
#include <gtest/gtest.h>

#include <thread>

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>

#include "internal/framework/msgpack.hpp"
#include "testing/driver/plugin_driver.hpp"

namespace zervtest {
namespace {

#ifdef ZERV_E2E_TERRAFORM_PROVIDER_FWTEST
// Each test drives a freshly started provider process over gRPC. The fixture's SetUp launches it,
// fetches the schema once and picks one resource type from it, which the tests then name in
// hand-built protobuf requests. The bad-input tests pass each reply through expectErrorDiag and
// finish with expectAlive, so a process that dies after its last answer is noticed too. The last
// test sends valid calls instead: schema requests in parallel, then a stop. TearDown closes the
// process and expects it to exit.
const char* kProvider = ZERV_E2E_TERRAFORM_PROVIDER_FWTEST;
#else
// A null path makes SetUp skip, so the file still compiles and reports when the provider was not
// built.
const char* kProvider = nullptr;
#endif

class BadInput : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip or a failed ASSERT returns from SetUp here; GoogleTest then leaves out the test body
    // but still runs TearDown, so proc may be null there.
    if (!kProvider) GTEST_SKIP() << "test provider not built";
    auto p = PluginProcess::start(PluginOptions{.binary = kProvider});
    ASSERT_TRUE(p) << p.error().message();
    proc = std::move(*p);
    grpc::ClientContext ctx;
    ASSERT_TRUE(proc->provider().GetProviderSchema(&ctx, tfplugin6::GetProviderSchema::Request(), &schema).ok());
    // begin() below is dereferenced, so an empty map has to stop the test first.
    ASSERT_GT(schema.resource_schemas_size(), 0);
    // Protobuf maps have no fixed iteration order, so this may be any of the provider's resource
    // types; the tests must not depend on which one it is.
    resourceType = schema.resource_schemas().begin()->first;
    auto s = decodeSchema(schema.resource_schemas().begin()->second);
    ASSERT_TRUE(s) << s.error().message();
    resourceSchema = *s;
  }
  void TearDown() override {
    if (proc) {
      EXPECT_TRUE(proc->close().exited) << proc->stderrText();
    }
  }

  // The process still answers.
  void expectAlive() {
    grpc::ClientContext ctx;
    tfplugin6::GetProviderSchema::Response r;
    auto st = proc->provider().GetProviderSchema(&ctx, tfplugin6::GetProviderSchema::Request(), &r);
    EXPECT_TRUE(st.ok()) << st.error_message() << "\n" << proc->stderrText();
  }

  // Works for every response type that has a diagnostics() list. The RPC is made in the argument
  // list and resp is bound by reference, so the body sees the filled response. Both halves matter:
  // a crash or a gRPC-level failure shows in the status, while a reply with warnings alone has OK
  // status but still fails the second check.
  template <class Resp>
  void expectErrorDiag(const grpc::Status& st, const Resp& resp, const char* what) {
    SCOPED_TRACE(what);
    EXPECT_TRUE(st.ok()) << st.error_message();
    bool hasError = false;
    for (const auto& d : resp.diagnostics()) hasError = hasError || d.severity() == tfplugin6::Diagnostic::ERROR;
    EXPECT_TRUE(hasError) << resp.DebugString();
  }

  // Null until SetUp has started the process, which is what TearDown tests.
  std::unique_ptr<PluginProcess> proc;
  tfplugin6::GetProviderSchema::Response schema;
  std::string resourceType;
  // Decoded form of the schema of resourceType; the two have to stay a pair.
  Schema resourceSchema;
};

TEST_F(BadInput, MalformedMsgpackIsADiagnostic) {
  // Four ways to be malformed: 0xc1 is a byte msgpack never uses; 0x85 promises five map entries
  // but the data ends after the key "id"; 0xdd announces an array of 4294967295 elements with none
  // following, which must not lead to a huge allocation; and 100000 times 0x91 nests one-element
  // arrays that deep, which would exhaust the stack of a decoder recursing without a limit.
  for (const std::string& bytes : {std::string("\xc1"), std::string("\x85\xa2id"), std::string("\xdd\xff\xff\xff\xff"),
                                   std::string(100000, '\x91')}) {
    {
      // gRPC allows a ClientContext to serve one call only, hence a block with its own context for
      // each RPC.
      grpc::ClientContext ctx;
      tfplugin6::ValidateResourceConfig::Request req;
      req.set_type_name(resourceType);
      req.mutable_config()->set_msgpack(bytes);
      tfplugin6::ValidateResourceConfig::Response resp;
      expectErrorDiag(proc->provider().ValidateResourceConfig(&ctx, req, &resp), resp, "ValidateResourceConfig");
    }
    {
      grpc::ClientContext ctx;
      tfplugin6::PlanResourceChange::Request req;
      req.set_type_name(resourceType);
      // 0xc0 is msgpack nil: no prior object, so this is the plan of a create and only the
      // proposed state and the configuration are malformed.
      req.mutable_prior_state()->set_msgpack(std::string("\xc0", 1));
      req.mutable_proposed_new_state()->set_msgpack(bytes);
      req.mutable_config()->set_msgpack(bytes);
      tfplugin6::PlanResourceChange::Response resp;
      expectErrorDiag(proc->provider().PlanResourceChange(&ctx, req, &resp), resp, "PlanResourceChange");
    }
    {
      grpc::ClientContext ctx;
      tfplugin6::ApplyResourceChange::Request req;
      req.set_type_name(resourceType);
      req.mutable_prior_state()->set_msgpack(bytes);
      req.mutable_planned_state()->set_msgpack(bytes);
      req.mutable_config()->set_msgpack(bytes);
      tfplugin6::ApplyResourceChange::Response resp;
      expectErrorDiag(proc->provider().ApplyResourceChange(&ctx, req, &resp), resp, "ApplyResourceChange");
    }
    {
      grpc::ClientContext ctx;
      tfplugin6::ReadResource::Request req;
      req.set_type_name(resourceType);
      req.mutable_current_state()->set_msgpack(bytes);
      tfplugin6::ReadResource::Response resp;
      expectErrorDiag(proc->provider().ReadResource(&ctx, req, &resp), resp, "ReadResource");
    }
    {
      grpc::ClientContext ctx;
      tfplugin6::ConfigureProvider::Request req;
      // The provider's own configuration has no type name, so the bytes are the whole request.
      req.mutable_config()->set_msgpack(bytes);
      tfplugin6::ConfigureProvider::Response resp;
      expectErrorDiag(proc->provider().ConfigureProvider(&ctx, req, &resp), resp, "ConfigureProvider");
    }
  }
  {
    grpc::ClientContext ctx;
    tfplugin6::UpgradeResourceState::Request req;
    req.set_type_name(resourceType);
    // Stored state arrives as JSON rather than msgpack, so this call needs its own kind of broken
    // text, and once is enough outside the loop.
    req.mutable_raw_state()->set_json("{not json");
    tfplugin6::UpgradeResourceState::Response resp;
    expectErrorDiag(proc->provider().UpgradeResourceState(&ctx, req, &resp), resp, "UpgradeResourceState");
  }
  expectAlive();
}

TEST_F(BadInput, UnknownTypeNameIsADiagnostic) {
  Type t = resourceSchema.block.impliedType();
  // Encoded with the type the block implies, so that the type name is what the provider has to
  // object to, not the value.
  std::string nullObj = *framework::encodeMsgpack(allBlockAttributesNull(resourceSchema.block), t);
  {
    grpc::ClientContext ctx;
    tfplugin6::ValidateResourceConfig::Request req;
    req.set_type_name("fwtest_no_such_thing");
    req.mutable_config()->set_msgpack(nullObj);
    tfplugin6::ValidateResourceConfig::Response resp;
    expectErrorDiag(proc->provider().ValidateResourceConfig(&ctx, req, &resp), resp, "ValidateResourceConfig");
  }
  {
    grpc::ClientContext ctx;
    tfplugin6::PlanResourceChange::Request req;
    req.set_type_name("fwtest_no_such_thing");
    req.mutable_prior_state()->set_msgpack(std::string("\xc0", 1));
    req.mutable_proposed_new_state()->set_msgpack(nullObj);
    req.mutable_config()->set_msgpack(nullObj);
    tfplugin6::PlanResourceChange::Response resp;
    expectErrorDiag(proc->provider().PlanResourceChange(&ctx, req, &resp), resp, "PlanResourceChange");
  }
  {
    grpc::ClientContext ctx;
    tfplugin6::ImportResourceState::Request req;
    req.set_type_name("fwtest_no_such_thing");
    // Import carries just a type name and an id, so there is no value to encode.
    req.set_id("x");
    tfplugin6::ImportResourceState::Response resp;
    expectErrorDiag(proc->provider().ImportResourceState(&ctx, req, &resp), resp, "ImportResourceState");
  }
  {
    grpc::ClientContext ctx;
    tfplugin6::ReadDataSource::Request req;
    req.set_type_name("fwtest_no_such_thing");
    req.mutable_config()->set_msgpack(std::string("\xc0", 1));
    tfplugin6::ReadDataSource::Response resp;
    expectErrorDiag(proc->provider().ReadDataSource(&ctx, req, &resp), resp, "ReadDataSource");
  }
  expectAlive();
}

TEST_F(BadInput, ValueOfAnotherSchemaIsADiagnostic) {
  // An object with one attribute the schema does not have, and one missing.
  Value wrong = Value::ObjectVal({{"not_an_attribute", Value::StringVal("x")}});
  // Encoding with the value's own type gives well-formed msgpack; the mismatch appears only when
  // it is held against the resource's schema.
  std::string bytes = *framework::encodeMsgpack(wrong, wrong.type());
  grpc::ClientContext ctx;
  tfplugin6::PlanResourceChange::Request req;
  req.set_type_name(resourceType);
  req.mutable_prior_state()->set_msgpack(std::string("\xc0", 1));
  req.mutable_proposed_new_state()->set_msgpack(bytes);
  req.mutable_config()->set_msgpack(bytes);
  tfplugin6::PlanResourceChange::Response resp;
  expectErrorDiag(proc->provider().PlanResourceChange(&ctx, req, &resp), resp, "PlanResourceChange");
  // A dynamic value whose type JSON names no type.
  grpc::ClientContext ctx2;
  tfplugin6::ValidateResourceConfig::Request vreq;
  vreq.set_type_name(resourceType);
  // Nine bytes: 0x92 opens an array of two, 0xc4 0x05 a binary of five bytes holding "xyz" with
  // its quotes, and 0xc0 is a nil value. The explicit length must be kept in step with the
  // literal.
  vreq.mutable_config()->set_msgpack(std::string("\x92\xc4\x05\"xyz\"\xc0", 9));
  tfplugin6::ValidateResourceConfig::Response vresp;
  expectErrorDiag(proc->provider().ValidateResourceConfig(&ctx2, vreq, &vresp), vresp, "ValidateResourceConfig");
  expectAlive();
}

TEST_F(BadInput, ParallelCallsAndStopProvider) {
  // Ten schema calls at once, as Terraform's parallelism does; all answer the same.
  std::vector<std::thread> threads;
  // Sized before the threads start and never resized, so each thread can write its own element
  // without a lock. A failed call leaves its element empty, which the comparisons below bring to
  // light.
  std::vector<tfplugin6::GetProviderSchema::Response> answers(10);
  for (int i = 0; i < 10; ++i) {
    // i is captured by value because the loop goes on changing it while the threads run.
    threads.emplace_back([&, i] {
      grpc::ClientContext ctx;
      tfplugin6::GetProviderSchema::Response r;
      if (proc->provider().GetProviderSchema(&ctx, tfplugin6::GetProviderSchema::Request(), &r).ok()) {
        answers[static_cast<std::size_t>(i)] = r;
      }
    });
  }
  for (auto& t : threads) t.join();
  // Equal messages have equal deterministic encodings (map entries ordered by key).
  auto encoded = [](const google::protobuf::MessageLite& m) {
    std::string out;
    {
      // The streams live in an inner scope because their destructors hand back unused buffer
      // space; out has its final length only after both are gone.
      google::protobuf::io::StringOutputStream s(&out);
      google::protobuf::io::CodedOutputStream c(&s);
      c.SetSerializationDeterministic(true);
      m.SerializeToCodedStream(&c);
    }
    return out;
  };
  for (const auto& a : answers) EXPECT_EQ(encoded(a), encoded(answers[0]));
  // If all ten calls failed, ten empty answers would compare equal; this check rules that out.
  EXPECT_GT(answers[0].resource_schemas_size(), 0);
  grpc::ClientContext ctx;
  tfplugin6::StopProvider::Response stop;
  ASSERT_TRUE(proc->provider().StopProvider(&ctx, tfplugin6::StopProvider::Request(), &stop).ok());
  // StopProvider reports failure in a string of its own instead of diagnostics; empty means
  // success.
  EXPECT_EQ(stop.error(), "");
}

}  // namespace
}  // namespace zervtest
