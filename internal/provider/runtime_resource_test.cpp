// zerv_runtime: the manifest id that decides between an update and a replacement.
#include "internal/provider/runtime_resource.hpp"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace provider
