// zerv_runtime: the manifest id that decides between an update and a replacement.
#include "internal/provider/runtime_resource.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace provider {
namespace {

TEST(RuntimeManifestID, YAMLAndJSONGiveTheirTopLevelID) {
  struct Case {
    const char* manifest;
    const char* id;
  } cases[] = {
      {"apiVersion: zerv/v1\nid: my-rt\nname: Mine\n", "my-rt"},
      {"id:   spaced   \nname: x\n", "spaced"},
      {"id: \"quoted\"\n", "quoted"},
      {"run:\n  id: nested\nid: top\n", "top"},
      // JSON indented with tabs, which a YAML reader refuses.
      {"{\n\t\"id\": \"tabbed\",\n\t\"name\": \"x\"\n}", "tabbed"},
      {"  \n{\"id\": \" padded \", \"run\": {\"id\": \"inner\"}}", "padded"},
      // Nothing to read: the empty id.
      {"", ""},
      {"{\"id\": ", ""},
      {"{\"id\": 7}", ""},
      {"id: [unclosed\n", ""},
      {"- id: in-a-list\n", ""},
      {"name: no id\n", ""},
      {"id:\n  nested: map\n", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(manifestID(c.manifest), c.id) << c.manifest;
  // A NUL byte ends no document: the text after it is read too, and two documents are not one.
  using namespace std::string_literals;
  const std::string nul[] = {"{\"id\": \"a\"}\0{\"id\": \"b\"}"s, "{\"id\": \"a\"}\0"s, "id: a\0id: b\n"s,
                             "{\"id\": \"a\"} {\"id\": \"b\"}"s};
  for (const auto& text : nul) EXPECT_EQ(manifestID(text), "") << text;
}

// The known beginning of a manifest still unknown at plan settles its id only where no text that may
// follow can change it.
TEST(RuntimeManifestID, TheKnownBeginningSettlesTheIDOnlyOnceItsEntryIsComplete) {
  struct Case {
    const char* prefix;
    std::optional<std::string> id;
  } cases[] = {
      // YAML: a top-level line begun after the id's entry ends it.
      {"id: rt1\nimage: ", "rt1"},
      {"apiVersion: zerv/v1\nid: rt2\nname: Second\nimage:", "rt2"},
      {"id: rt1\r\nimage: ", "rt1"},
      {"id:\n  on-the-next-line\nname: x", "on-the-next-line"},
      {"description: |\n  id: inside a block\nid: rt3\nname", "rt3"},
      {"id: rt1\n---\n", "rt1"},
      // YAML: the entry may still go on.
      {"id: ", std::nullopt},
      {"id: rt", std::nullopt},
      {"id: rt1", std::nullopt},
      {"id: rt1\n", std::nullopt},
      {"id: rt1\n  continued", std::nullopt},  // a plain scalar over two lines: "rt1 continued"
      {"id: rt1\n\n", std::nullopt},
      {"id: rt1\n# a comment\n", std::nullopt},
      {"id: \"rt1\nname: x", std::nullopt},  // inside a quoted scalar
      {"name: x\nimage: ", std::nullopt},      // the id may come later
      {"run:\n  id: nested\nname: x", std::nullopt},
      {"id: [rt1,\nx", std::nullopt},
      // JSON: a comma or the end of the top-level object ends the members before it.
      {"{", std::nullopt},  // what jsonencode of an object with an unknown value gives
      {"{\"id\": \"rt1\", \"image\": \"", "rt1"},
      {"  {\n\t\"name\": \"x\",\n\t\"id\": \"rt2\",", "rt2"},
      {"{\"id\": \"rt1\"}", "rt1"},
      {"{\"id\": \"rt1\"", std::nullopt},
      {"{\"id\": \"rt1", std::nullopt},
      {"{\"id\": \"a,b\", \"x\"", "a,b"},
      {"{\"id\": \"a\\\",\", \"x\"", "a\","},
      {"{\"run\": {\"id\": \"inner\", \"x\": 1}, \"image\": \"", std::nullopt},
      {"{\"versions\": [\"a\", \"b\"], \"id\": \"rt4\", ", "rt4"},
      {"{\"id\": 7, \"x\": ", std::nullopt},
      // Nothing known.
      {"", std::nullopt},
      {" \n\t", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(manifestIDOfPrefix(c.prefix), c.id) << c.prefix;
}

}  // namespace
}  // namespace provider
