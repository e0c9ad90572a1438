// The framework's test provider "fwtest": a provider written against the framework layer exactly as the
// real resources are, with every feature the layer offers. Remote objects live as JSON files in a store
// folder (provider attribute `store_dir`, else the environment variable FWTEST_STORE_DIR, else memory),
// so that they survive the several plugin processes of one Terraform command and a test can change them
// "outside Terraform".
//
// Provider block: store_dir (O), token (O, S).
//
// Resource fwtest_thing (import by id; ModifyPlan; ValidateConfig; config validator Conflicting(amount, ports)):
//   id            C, UseStateForUnknown
//   name          R, RequiresReplace, LengthBetween(1, 30), RegexMatches(^[a-z][-a-z0-9]*$)
//   size          O+C, default 3, Between(1, 100)
//   mode          O+C, default "fast", OneOf(fast, slow)
//   tags          O map(string), KeysAre(RegexMatches ^[a-z]+$)
//   ports         O list(int64), SizeAtMost(3), ValueInt64sAre(Between(1, 65535))
//   amount        O float64, Between(0, 1000000)
//   secret_wo     O, S, write-only
//   secret_version O int64: a change sends secret_wo again (the written version is kept in private state)
//   secret_hash   C, UseStateForUnknown: a digest of the last secret written
//   status        C: a new value on every write ("known after apply" whenever the thing changes)
//   revision      C: counts writes
//   settings      O single nested { label R, level O+C default 1, ref C UseNonNullStateForUnknown }
//   rules         O list nested { port R Between(1, 65535), protocol O+C default "tcp" }
//   labels        O set(string), SizeAtMost(5), ValueStringsAre(OneOf red, green, blue)
//   zone          O+C, RequiresReplaceIfConfigured then UseStateForUnknown; "zone-a" when not configured
//   legacy        O, deprecated ("Use name instead.")
//   endpoints     O map nested { url R RegexMatches(^https?://\S+$), weight O+C default 1 }
// Names with special behaviour: "fail-after-save-*" (Create saves the state, then fails: tainted),
// "slow-*" (Create waits until the call is cancelled), "protected-*" (destroy is refused in ModifyPlan).
// ValidateConfig: rules[i].port 22 is an error on that path; secret_version without secret_wo a warning.
//
// Resource fwtest_plain: id C, value R. No import (the framework's "not implemented" answer).
//
// Data source fwtest_thing (same type name as the resource): name R; id, size, status, tags C.
#pragma once

#include <memory>

#include "internal/framework/provider.hpp"

namespace fwtest {

std::unique_ptr<framework::Provider> NewProvider();

}  // namespace fwtest
