#include "internal/provider/project_resource.hpp"

#include <gtest/gtest.h>

namespace provider {
namespace {

using framework::Type;
using framework::Value;

types::List strings(std::vector<std::string> v) {
  Value::Elements e;
  for (auto& s : v) e.push_back(Value::StringVal(s));
  return types::ListValueMust(Type::String(), e);
}

TEST(ProjectMapping, ConfiguredEmptyValuesReadBackAsConfigured) {
  projectModel m;
  m.Command = strings({});
  m.Args = types::ListNull(Type::String());
  m.Ports = types::ListValueMust(Type::Number(), {});
  m.Handler = types::StringValue("");
  m.Description = types::StringNull();
  zerv::Project p;
  p.ID = "p1";
  p.Name = "api";
  p.ServiceType = "caas";
  framework::Diagnostics d;
  m.fromAPI(p, d);
  ASSERT_FALSE(d.hasError());
  EXPECT_TRUE(known(m.Command));
  EXPECT_TRUE(m.Command.elements().empty());
  EXPECT_TRUE(m.Args.isNull());
  EXPECT_TRUE(known(m.Ports));
  EXPECT_EQ(m.Handler.valueString(), "");
  EXPECT_TRUE(m.Description.isNull());
  EXPECT_TRUE(m.Filename.isNull());
  // The trigger reads back "http" when the project reports none.
  triggerModel t;
  d.append(m.Trigger.as(t, {}));
  EXPECT_EQ(t.Type.valueString(), "http");
  EXPECT_TRUE(m.ScaleSchedule.elements().empty() && known(m.ScaleSchedule));
}

TEST(ProjectMapping, ConfigInputSendsOnlyDifferences) {
  framework::Diagnostics d;
  projectModel m;
  m.Handler = types::StringValue("main.run");
  m.Command = types::ListNull(Type::String());
  m.Args = types::ListNull(Type::String());
  m.Ports = types::ListValueMust(Type::Number(), {Value::NumberIntVal(81), Value::NumberIntVal(80)});
  m.Resources = types::ObjectNull(resourcesAttrTypes());
  m.Scale = types::ObjectNull(scaleAttrTypes());
  m.ScaleSchedule = types::ListValueMust(Type::Object(scheduleRowAttrTypes()), {});
  m.Trigger = types::ObjectValueMust(triggerAttrTypes(), {{"type", Value::StringVal("schedule")},
                                                           {"schedule", Value::StringVal("0 9 * * *")},
                                                           {"timezone", Value::StringVal("")},
                                                           {"effective_timezone", Value::Unknown(Type::String())},
                                                           {"queue", Value::Null(Type::String())}});
  zerv::ProjectConfig prior;
  prior.Handler = "main.run";
  prior.Command = {"run"};
  prior.Ports.values = {80, 81};
  prior.Schedule = "0 9 * * *";
  prior.ScheduleTimezone = "UTC";
  prior.ScaleSchedule = {{"0  9 * * *", 1}};
  auto in = m.configInput(&prior, d);
  ASSERT_FALSE(d.hasError());
  EXPECT_FALSE(in.Handler);
  ASSERT_TRUE(in.Command);
  EXPECT_TRUE(in.Command->empty());
  EXPECT_FALSE(in.Args);
  ASSERT_TRUE(in.Ports);
  EXPECT_EQ(*in.Ports, (std::vector<int>{81, 80}));
  ASSERT_TRUE(in.ScaleSchedule);
  EXPECT_TRUE(in.ScaleSchedule->empty());
  EXPECT_EQ(in.TriggerType, "schedule");
  EXPECT_EQ(in.Schedule, "0 9 * * *");  // a change of type carries its schedule
  EXPECT_EQ(in.ScheduleTimezone, "");

  auto fresh = m.configInput(nullptr, d);
  EXPECT_FALSE(fresh.ScheduleTimezone);  // no empty zone on create
  EXPECT_FALSE(fresh.ScaleSchedule);
  EXPECT_EQ(fresh.Handler, "main.run");
}

TEST(ProjectMapping, ScheduleRowsSkipUnknownRows) {
  framework::Diagnostics d;
  Type row = Type::Object(scheduleRowAttrTypes());
  auto list = types::ListValueMust(
      row, {Value::ObjectVal(row, {{"cron", Value::StringVal("0  9 * * 1-5")}, {"min_scale", Value::NumberIntVal(2)}}),
            Value::ObjectVal(row, {{"cron", Value::Unknown(Type::String())}, {"min_scale", Value::NumberIntVal(3)}})});
  auto rows = scheduleRows(list, d);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].Cron, "0 9 * * 1-5");
  EXPECT_TRUE(known(scheduleList({}, d)));
}

}  // namespace
}  // namespace provider
