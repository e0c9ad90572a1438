/*
 * Checks the calls that read, attach, change and detach a project's bindings, and the rules by
 * which a reference picks one attachment. The fixture tests register a reply for a method and path
 * on the test server, make the call, and then compare the decoded result, the error or the request
 * that last() recorded. A later registration for the same method and path takes the place of the
 * earlier one, so the order of the steps inside a test matters. The PickAttachment tests need no
 * server: they run on lists built in place.
 */
#include "cli/pkg/zerv/binding_attachments.hpp"

#include <gtest/gtest.h>

#include "cli/pkg/zerv/areas_test_support.hpp"
#include "cli/pkg/zerv/lookup_test_rows.hpp"

namespace zerv {
namespace {

using zervtest::Reply;
using AttachmentsTest = APITest;

TEST_F(AttachmentsTest, ViewQueryAndLenientAvailable) {
  // "available" is an object here where a list is expected. It reads as empty, and the rest of the
  // answer, such as the secret, still decodes.
  server.on("GET", "/api/projects/p1/bindings", Reply::json(200, R"({"available":{"x":1},"secret":"s"})"));
  auto view = GetProjectBindings(client, ctx, "p1");
  ASSERT_TRUE(view) << view.error().message();
  EXPECT_EQ(last().query, "");
  EXPECT_TRUE(view->Attachments.empty());
  EXPECT_TRUE(view->Available.empty());
  EXPECT_EQ(view->Secret, "s");

  // With an environment named, the path stays the same and only the query tells the two calls
  // apart.
  server.on("GET", "/api/projects/p1/bindings",
            Reply::json(200, R"({"data":[{"id":"a1","binding_id":"b1"}],"available":[{"id":"b2","name":"db"}]})"));
  view = ProjectEnvironmentBindings(client, ctx, "p1", "staging");
  ASSERT_TRUE(view);
  EXPECT_EQ(last().query, "environment=staging");
  ASSERT_EQ(view->Available.size(), 1u);
  EXPECT_EQ(view->Available[0].Name, "db");

  // The leniency ends at the shape of "available": once it is a list its records must decode, and
  // an ID of 5.5 fails the whole call.
  server.on("GET", "/api/projects/p1/bindings", Reply::json(200, R"({"available":[{"id":5.5}]})"));
  EXPECT_FALSE(GetProjectBindings(client, ctx, "p1"));
  // The project ID is checked as a path segment, so the slash in "p/1" gives InvalidIDError rather
  // than the decoding error of the answer still registered above.
  EXPECT_TRUE(base::as<InvalidIDError>(GetProjectBindings(client, ctx, "p/1").error()));
}

TEST_F(AttachmentsTest, ErrorsMapByEnvironmentOnlyWhenOneIsNamed) {
  // One route answers by query: "gone" gets a 404 with a code, "denied" a 403, and everything
  // else, both "old" and the call without an environment, a 404 without a code.
  server.on("GET", "/api/projects/p1/bindings", [](const zervtest::RecordedRequest& r) {
    if (r.query == "environment=gone") return Reply::json(404, R"({"message":"x","code":"environment_not_found"})");
    if (r.query == "environment=denied") return Reply::json(403, R"({"message":"no"})");
    return Reply::json(404, R"({"message":"x"})");
  });
  auto gone = ProjectEnvironmentBindings(client, ctx, "p1", "gone");
  ASSERT_NE(base::as<NotFoundError>(gone.error()), nullptr);
  EXPECT_EQ(base::as<NotFoundError>(gone.error())->Kind, "environment");
  // A 404 without the environment code, on a request that names an environment, reads as the
  // feature not being supported.
  EXPECT_TRUE(base::is(ProjectEnvironmentBindings(client, ctx, "p1", "old").error(), ErrNotSupported));
  EXPECT_TRUE(statusIs(ProjectEnvironmentBindings(client, ctx, "p1", "denied").error(), 403));
  // The same bare 404 without an environment stays an ordinary not found error.
  auto plain = GetProjectBindings(client, ctx, "p1");
  EXPECT_TRUE(IsNotFound(plain.error()));
  EXPECT_FALSE(base::is(plain.error(), ErrNotSupported));

  // Both attach calls get the same coded 404. Only the input that names an environment turns it
  // into NotFoundError.
  server.on("POST", "/api/projects/p1/bindings", Reply::json(404, R"({"message":"x","code":"environment_not_found"})"));
  EXPECT_NE(base::as<NotFoundError>(AttachBinding(client, ctx, "p1", {.BindingID = "b1", .Environment = "gone"}).error()),
            nullptr);
  EXPECT_EQ(base::as<NotFoundError>(AttachBinding(client, ctx, "p1", {.BindingID = "b1"}).error()), nullptr);
}

TEST(PickAttachment, Rows) {
  // The shared rows, by the attachment's ID and the binding's name.
  lookuptest::checkRows(lookuptest::sharedRows(), [](const auto& records, const std::string& ref) {
    std::vector<BindingAttachment> list;
    for (const auto& r : records) {
      // The "b-" prefix keeps the binding ID different from the attachment ID: a record with ID
      // "x" is attached to binding "b-x".
      list.push_back({.ID = r.id, .BindingID = "b-" + r.id, .Binding = Binding{.ID = "b-" + r.id, .Name = r.name, .Attachments = {}}});
    }
    return lookuptest::outcomeOf(PickAttachment(list, ref), &BindingAttachment::ID);
  });
  Binding cache{.ID = "b1", .Name = "Cache", .Attachments = {}}, db{.ID = "b5", .Name = "db", .Attachments = {}};
  // Att1 nests no binding, b1 is attached to an environment (a2) and after it to the own workload
  // (a3), and b5 is attached to two environments only.
  std::vector<BindingAttachment> list{
      {.ID = "Att1", .BindingID = "b0"},
      {.ID = "a2", .BindingID = "b1", .EnvironmentID = "e1", .Binding = cache},
      {.ID = "a3", .BindingID = "b1", .Binding = cache},
      {.ID = "a4", .BindingID = "b5", .EnvironmentID = "e1", .Environment = "staging", .Binding = db},
      {.ID = "a5", .BindingID = "b5", .EnvironmentID = "e2", .Environment = "dev", .Binding = db},
  };
  struct Case {
    const char* ref;
    const char* want;  // nullptr: an error
    const char* error;
  };
  // An attachment ID matches only as written ("att1" misses Att1), while a binding's ID and name
  // also match without regard to case ("B1" and "cache" give a3). The reference is not trimmed, so
  // " b1" finds nothing.
  for (const Case& tc : {
           Case{"Att1", "Att1", ""},
           Case{"att1", nullptr, "attached binding \"att1\" not found"},
           Case{"a2", "a2", ""},
           // The attachment of the project's own workload wins over one of an environment listed earlier.
           Case{"b1", "a3", ""},
           Case{"B1", "a3", ""},
           Case{"cache", "a3", ""},
           Case{"Cache", "a3", ""},
           // Only environments hold the binding: one of them is not guessed.
           Case{"db", nullptr, "attached binding \"db\" is ambiguous: it matches several attachments (db in staging "
                              "(a4), db in dev (a5)); use the exact name or the attachment ID"},
           Case{" b1", nullptr, "attached binding \" b1\" not found"}}) {
    auto a = PickAttachment(list, tc.ref);
    if (!tc.want) {
      ASSERT_FALSE(a) << tc.ref;
      EXPECT_EQ(a.error().message(), tc.error);
    } else {
      ASSERT_TRUE(a) << tc.ref << ": " << a.error().message();
      EXPECT_EQ(a->ID, tc.want) << tc.ref;
    }
  }
  // Of one environment's view, its attachment.
  auto staging = PickAttachment({list[3]}, "db");
  ASSERT_TRUE(staging) << staging.error().message();
  EXPECT_EQ(staging->ID, "a4");
  // The fallbacks in turn: e1 has no name, so its ID stands in; a name without an environment ID
  // still means production; without a nested project the project ID is shown.
  EXPECT_EQ(list[1].EnvironmentName(), "e1");
  EXPECT_EQ((BindingAttachment{.Environment = "staging"}).EnvironmentName(), "production");
  EXPECT_EQ((BindingAttachment{.ProjectID = "p1"}).ProjectName(), "p1");
  EXPECT_TRUE((BindingAttachment{.CredentialMode = "dynamic"}).Dynamic());
}

// Two bindings whose names differ only in letter case, one attached to the project's own workload and
// the other to an environment: the exact name decides over the whole list, whichever side an
// attachment is on, and a spelling that matches both only without regard to case names neither.
TEST(PickAttachment, ExactNameOfAnEnvironmentBeatsAFoldedOneOfProduction) {
  const BindingAttachment prod{.ID = "a1", .BindingID = "b1", .Binding = Binding{.ID = "b1", .Name = "DB", .Attachments = {}}};
  const BindingAttachment staging{.ID = "a9", .BindingID = "b9", .EnvironmentID = "e1", .Environment = "staging",
                                  .Binding = Binding{.ID = "b9", .Name = "db", .Attachments = {}}};
  struct Case {
    const char* ref;
    const char* want;  // nullptr: an error
    const char* error;
  };
  for (const auto& list : {std::vector<BindingAttachment>{prod, staging}, std::vector<BindingAttachment>{staging, prod}}) {
    const bool prodFirst = list.front().ID == "a1";
    SCOPED_TRACE(prodFirst ? "production listed first" : "staging listed first");
    // The error lists the candidates in the order of the list, so the expected text changes with
    // it.
    const std::string several = prodFirst ? "DB in production (a1), db in staging (a9)"
                                          : "db in staging (a9), DB in production (a1)";
    const std::string ambiguous = "attached binding \"Db\" is ambiguous: it matches several attachments without "
                                  "regard to case (" + several + "); use the exact name or the attachment ID";
    // Case keeps bare pointers, so the ambiguous text is held in a string that outlives this loop.
    for (const Case& tc : {Case{"db", "a9", ""}, Case{"DB", "a1", ""}, Case{"b9", "a9", ""}, Case{"B9", "a9", ""},
                           Case{"Db", nullptr, ambiguous.c_str()}}) {
      auto a = PickAttachment(list, tc.ref);
      if (!tc.want) {
        ASSERT_FALSE(a) << tc.ref << ": found " << a->ID;
        EXPECT_EQ(a.error().message(), tc.error);
      } else {
        ASSERT_TRUE(a) << tc.ref << ": " << a.error().message();
        EXPECT_EQ(a->ID, tc.want) << tc.ref;
      }
    }
  }
  // One binding attached to its project's own workload and to an environment, either listed first: the
  // own workload's, by every spelling that names the binding.
  const Binding db{.ID = "b5", .Name = "db", .Attachments = {}};
  const BindingAttachment own{.ID = "a5", .BindingID = "b5", .Binding = db};
  const BindingAttachment env{.ID = "a6", .BindingID = "b5", .EnvironmentID = "e1", .Environment = "staging", .Binding = db};
  for (const auto& list : {std::vector<BindingAttachment>{own, env}, std::vector<BindingAttachment>{env, own}}) {
    // "DB" and "B5" match only under case folding, yet nothing is ambiguous: both attachments
    // belong to the one binding b5.
    for (const char* ref : {"db", "DB", "b5", "B5"}) {
      auto a = PickAttachment(list, ref);
      ASSERT_TRUE(a) << ref << ": " << a.error().message();
      EXPECT_EQ(a->ID, "a5") << ref;
    }
    // The attachment's own ID is the way to reach the environment's attachment in a list that also
    // holds the own workload's.
    auto byID = PickAttachment(list, "a6");
    ASSERT_TRUE(byID) << byID.error().message();
    EXPECT_EQ(byID->ID, "a6");
  }
}

TEST_F(AttachmentsTest, FindReportsTheReference) {
  // The answer nests no binding, so "B1" can only match through binding_id, without regard to
  // case.
  server.on("GET", "/api/projects/p1/bindings", Reply::json(200, R"({"data":[{"id":"a1","binding_id":"b1"}]})"));
  auto a = FindAttachment(client, ctx, "p1", "B1");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->ID, "a1");
  auto none = FindEnvironmentAttachment(client, ctx, "p1", "staging", "zz");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), R"(attached binding "zz" not found)");
}

TEST_F(AttachmentsTest, WritesSendTheirBodies) {
  server.on("POST", "/api/projects/p1/bindings", Reply::json(201, R"({"data":{"id":"a1","env_prefix":"DB_"}})"));
  AttachBindingInput in{.Binding = CreateBindingInput{.Name = "db", .Type = "postgres", .RegionID = "r1"},
                        .EnvPrefix = "DB_", .Credentials = "dynamic"};
  auto a = AttachBinding(client, ctx, "p1", in);
  ASSERT_TRUE(a) << a.error().message();
  // The region set in the input does not travel in the nested binding, and the empty plan,
  // settings and values are left out.
  EXPECT_EQ(last().body, R"({"binding":{"name":"db","type":"postgres"},"env_prefix":"DB_","credentials":"dynamic"})");
  EXPECT_EQ(in.Binding->RegionID, "r1");  // the caller's input is unchanged

  // An attachment ID with a slash is escaped to a%2F1, whereas a project ID with one is refused.
  server.on("PATCH", "/api/projects/p1/bindings/a%2F1", Reply::json(200, R"({"data":{"id":"a/1"}})"));
  // An empty prefix is still sent as a key, and each of the two changes sends its own key alone.
  ASSERT_TRUE(UpdateAttachment(client, ctx, "p1", "a/1", ""));
  EXPECT_EQ(last().body, R"({"env_prefix":""})");
  ASSERT_TRUE(SetAttachmentCredentials(client, ctx, "p1", "a/1", "dynamic"));
  EXPECT_EQ(last().body, R"({"credentials":"dynamic"})");

  server.on("DELETE", "/api/projects/p1/bindings/a1", Reply::json(204, ""));
  EXPECT_FALSE(DetachBinding(client, ctx, "p1", "a1"));
  // No reply is registered for a2, and the call reports not found.
  EXPECT_TRUE(IsNotFound(DetachBinding(client, ctx, "p1", "a2")));
}

}  // namespace
}  // namespace zerv
