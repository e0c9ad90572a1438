// The envelope decoders read the common answers straight from the text and the rest through the tree
// of the whole answer. Both ways must give the same target, paging and error: every case runs both
// and compares them, and checks which way the answer took.
#include <gtest/gtest.h>

#include "cli/pkg/zerv/types.hpp"

namespace zerv {
namespace {

using base::json::marshal;

// Has one member for each kind of decoding to compare: a string, a number, an optional, an ID that
// may be a number, a free JSON value and a raw object.
struct Item {
  std::string name;
  int n = 0;
  std::optional<std::string> note;
  FlexID ref;
  Json any;
  RawObject extra;
  friend bool operator==(const Item&, const Item&) = default;
  static constexpr std::string_view jsonName = "Item";
  static constexpr auto jsonFields() {
    using base::json::field;
    return std::tuple{field("name", &Item::name), field("n", &Item::n),     field("note", &Item::note),
                      field("ref", &Item::ref),   field("any", &Item::any), field("extra", &Item::extra)};
  }
};

// If one of these types lost its streaming decoder, the build would stop here instead of the cases
// below failing one by one.
static_assert(base::json::detail::streams<Item>());
static_assert(base::json::detail::streams<Project>());
static_assert(base::json::detail::streams<Deployment>());

// Whether decodeData takes the answer straight from the text.
template <class T>
bool dataStreams(std::string_view body, T target) {
  using detail::DataScan;
  // The target is a copy, so this trial run leaves the caller's value alone. kDecoded means that
  // the record was read from data during the scan; kWhole means that the top-level object is
  // itself the record and needs a second pass, which can still fail and leave the answer to the
  // tree.
  const DataScan scan = detail::streamData(body, &target, &detail::streamInto<T>);
  return scan == DataScan::kDecoded ||
         (scan == DataScan::kWhole && detail::streamWhole(body, &target, &detail::streamInto<T>));
}

// Decodes one body both ways from the same starting value. The targets are compared after a
// failure as well, so an attempt at streaming that is given up must not leave half-read members
// behind that the tree would not have set.
template <class T>
void expectDataAgrees(std::string_view body, const T& start, bool streams) {
  T tree = start;
  T got = start;
  const base::Error treeErr = detail::decodeDataTree(body, tree);
  const base::Error err = decodeData(body, got);
  EXPECT_EQ(err.message(), treeErr.message());
  EXPECT_EQ(marshal(got), marshal(tree));
  EXPECT_EQ(dataStreams(body, start), streams);
}

// The list counterpart of expectDataAgrees, which also compares the paging.
template <class T>
void expectListAgrees(std::string_view body, bool withPage, bool streams) {
  // The tree decoder and streamList get trimmed text, while decodeList gets the body as it came,
  // so blanks around the answer are covered too.
  const std::string_view trimmed = detail::trimSpace(body);
  const std::vector<T> start(1);  // tells a target left alone from one replaced by an empty list
  // The values are not zero, so paging that was left alone can be told from paging that was reset.
  const Page startPage{.CurrentPage = 1, .LastPage = 1, .PerPage = 50, .Total = 1};
  std::vector<T> tree = start;
  std::vector<T> got = start;
  Page treePage = startPage;
  Page gotPage = startPage;
  // A null page stands for a caller that does not want paging.
  const base::Error treeErr = detail::decodeListTree(trimmed, tree, withPage ? &treePage : nullptr);
  const base::Error err = decodeList(body, got, withPage ? &gotPage : nullptr);
  EXPECT_EQ(err.message(), treeErr.message());
  EXPECT_EQ(base::json::dump(base::json::encode(got)), base::json::dump(base::json::encode(tree)));
  EXPECT_EQ(marshal(gotPage), marshal(treePage));

  // A separate run into fresh targets, made only to learn which way the answer takes; what it
  // decodes is not compared.
  std::vector<T> items;
  Page page = startPage;
  bool hasData = false;
  EXPECT_EQ(detail::streamList(trimmed, &items, &detail::streamItems<T>, withPage ? &page : nullptr, hasData),
            streams);
}

struct Case {
  std::string_view body;
  bool streams;  // read straight from the text
};

TEST(Envelope, DataAgreesWithTheTree) {
  // The order of members matters here. With id before data, the whole answer is known to be the
  // record in time and is streamed; with id after a data object, the answer goes through the tree.
  // A name beside data without an id changes nothing. Inside the record, names may differ in case,
  // but a top-level Data or ID in another case needs the tree, as do repeated members, wrong types
  // and broken text.
  const Case cases[] = {
      {R"({"data":{"name":"a","n":1}})", true},
      {" \n{ \"meta\" : {\"x\":[1,{}]} ,\t\"data\" : {\"name\" : \"a\\u00e9\\\"q\\\\\\n\\ud83d\\ude00\"} }\r\n", true},
      {R"({"data":{},"name":"outer"})", true},
      {R"({"data":{"ref":4.20,"any":{"k":[1.50,1e3,-0,12345678901234567890123]},"extra":{"a":{"b":[1.50]},"c":null}}})",
       true},
      {R"({"data":{"note":null,"n":null,"name":"x"}})", true},
      {R"({"data":{"NAME":"folded","Note":"n"}})", true},
      // The whole answer is the record.
      {R"({"id":"p1","name":"top","data":{"name":"inner"}})", true},
      {R"({"data":[1],"name":"b"})", true},
      {R"({"data":null,"name":"b"})", true},
      {R"({"name":"no data"})", true},
      {R"({"data":"x","name":"b","id":"p"})", true},
      // Through the tree.
      {R"({"data":{"name":"inner"},"id":"p1","name":"top"})", false},
      {R"({"data":{"name":"a"},"data":{"name":"b"}})", false},
      {R"({"data":[1],"data":{"name":"b"}})", false},
      {R"({"Data":{"name":"a"},"name":"b"})", false},
      {R"({"data":{"name":"a"},"ID":"x"})", false},
      {R"({"data":{"name":"a","name":"b"}})", false},
      {R"({"data":{"n":"x","name":"a"}})", false},
      {R"({"data":{"n":1.5}})", false},
      {R"({"data":{"name":"a"}} x)", false},
      {R"({"data":{"name":"a"})", false},
      {R"({"data":{"name":"a"},})", false},
      {R"([{"name":"a"}])", false},
      {"null", false},
      {"", false},
  };
  // Starting from filled members shows whether a missing or null member keeps, clears or merges
  // the old value, for example whether note stays "kept" and whether extra still holds "old". Both
  // ways must do the same.
  Item prefilled;
  prefilled.name = "old";
  prefilled.n = 7;
  prefilled.note = "kept";
  prefilled.extra["old"] = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    expectDataAgrees(c.body, Item{}, c.streams);
    expectDataAgrees(c.body, prefilled, c.streams);
  }
}

TEST(Envelope, ListAgreesWithTheTree) {
  // Wrong types in paging are treated by place: a per_page of "x" at the top level is ignored and
  // the answer still streams, while a total of "x" inside meta sends it through the tree. In the
  // same way, a repeated total at the top level streams, but a repeated data or meta does not.
  // Data that is null or an object instead of a list streams as well.
  const Case cases[] = {
      {R"([{"name":"a"},{"name":"b","ref":7}])", true},
      {" [ ] ", true},
      {R"({"data":[{"name":"a"}],"meta":{"current_page":2,"total":9}})", true},
      {R"({"meta":{"last_page":3},"data":[]})", true},
      {R"({"data":null,"meta":{"total":3}})", true},
      {R"({"data":{"name":"x"},"meta":null})", true},
      {R"({"links":{"next":null},"data":[{"any":[1.50,{"z":1e3}],"extra":{"r":{"s":[2.50]}}}]})", true},
      {"{\n  \"data\" : [ {\"name\":\"tab\\t\\u0041\"} ,{} ] ,\n  \"total\" : 5\n}\n", true},
      // Paging from the top level, decoded as the tree decodes it (type errors there are ignored).
      {R"({"total":5,"data":[{"name":"a"}],"current_page":2,"per_page":"x"})", true},
      {R"({"data":[],"total":1,"total":2})", true},
      {R"({"data":[],"TOTAL":4,"total":3})", true},
      {R"({"data":[],"meta":null,"last_page":8})", true},
      // Through the tree.
      {R"({"DATA":[{"name":"a"}]})", false},
      {R"({"Meta":{"total":1},"data":[]})", false},
      {R"({"data":[],"data":[{"name":"a"}]})", false},
      {R"({"meta":{"total":1},"meta":{"total":2},"data":[]})", false},
      {R"({"meta":"x","data":[{"name":"a"}]})", false},
      {R"({"meta":{"total":"x"},"data":[{"name":"a"}]})", false},
      {R"({"data":[{"name":"a"},{"n":"x"}],"meta":{"total":2}})", false},
      {R"([{"name":"a"},{"name":1}])", false},
      {"\xEF\xBB\xBF[{\"name\":\"a\"}]", false},
      {R"([{"name":"a"}] x)", false},
      {R"({"data":[{"name":"a"}],"meta":{})", false},
      {R"("text")", false},
      {"null", false},
      {"7", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    expectListAgrees<Item>(c.body, true, c.streams);
    // The expected way is the same without paging, so a bad meta sends the answer through the tree
    // even when the caller does not ask for the page.
    expectListAgrees<Item>(c.body, false, c.streams);
  }
}

// Records whose codecs reshape the wire members (the configuration, versions, deployments).
TEST(Envelope, RecordsWithTheirOwnCodecsAgree) {
  // The first case mixes strings, numbers, a boolean and an object among env_vars, and gives
  // created_by once as an object and once as plain text. An empty array passes as a config and
  // still streams, while [1], a text or a member of the wrong type goes through the tree.
  const Case projects[] = {
      {R"({"data":{"id":"p1","name":"shop","config":{"handler":"h","ports":["8080",443],)"
       R"("env_vars":{"B":"2","A":1.50,"C":true,"D":{"x":[1]}},"memory_mb":512,"custom":{"keep":[1.50,null]}},)"
       R"("region":{"id":"eu","name":"EU"},"latest_version":{"id":"v3","number":3,)"
       R"("config_snapshot":{"image":"i","n":1e3},"created_by":{"id":12,"name":"ann"}},)"
       R"("latest_deployment":{"status":"active","version":{"id":"v2","label":"two","created_by":"ann"}},)"
       R"("created_at":"2024-01-02T03:04:05Z"}})",
       true},
      {R"({"data":{"id":"p1","config":null,"latest_version":null}})", true},
      {R"({"data":{"id":"p1","config":[]}})", true},
      {R"({"data":{"id":"p1","config":{"env_vars":[],"ports":null}}})", true},
      {R"({"id":"p1","name":"bare","config":{"image":"img"}})", true},
      {R"({"data":{"id":"p1","config":"x"}})", false},
      {R"({"data":{"id":"p1","config":[1]}})", false},
      {R"({"data":{"id":"p1","config":{"memory_mb":"big"}}})", false},
      {R"({"data":{"id":"p1","latest_version":{"number":"3"}}})", false},
  };
  // Image and Raw both hold the old image, so a decoder that renewed only one of them would differ
  // from the tree.
  Project prefilled;
  prefilled.Name = "old";
  prefilled.Config.Image = "old-image";
  prefilled.Config.Raw["image"] = "old-image";
  for (const Case& c : projects) {
    SCOPED_TRACE(c.body);
    expectDataAgrees(c.body, Project{}, c.streams);
    expectDataAgrees(c.body, prefilled, c.streams);
  }

  // A version given as plain text and a time that cannot be parsed both fall to the tree. The
  // rollout case nests raw values such as 1e3 and null several levels deep, where their text must
  // survive.
  const Case deployments[] = {
      {R"({"data":[{"id":"d1","status":"active","deploy_config":{"image":"i","n":1.50},"knative_ready":true,)"
       R"("version":{"id":"v1","label":"one"},"created_at":"2024-05-06T07:00:00Z",)"
       R"("rollout":{"id":"r1","options":{"steps":[1e3,{"a":null}]},"traffic":{"candidate":10,"stable":90},)"
       R"("events":[{"at":"t","type":"start","traffic":10}]}},{"id":"d2","deploy_config":null}],)"
       R"("meta":{"current_page":1,"last_page":2,"per_page":2,"total":3}})",
       true},
      {R"([{"id":"d1","deploy_config":[]}])", true},
      {R"({"data":[{"id":"d1","version":"v1"}]})", false},
      {R"({"data":[{"id":"d1","ready_at":"yesterday"}]})", false},
  };
  for (const Case& c : deployments) {
    SCOPED_TRACE(c.body);
    expectListAgrees<Deployment>(c.body, true, c.streams);
  }
}

}  // namespace
}  // namespace zerv
