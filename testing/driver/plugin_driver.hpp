// A Terraform stand-in for tests: starts a provider binary exactly as Terraform does, speaks protocol 6
// to it over mutual TLS, and drives validate, plan, apply, refresh, import and destroy from a small
// configuration written in the test, applying Terraform's own checks (with Terraform's texts) to every
// answer.
//
// Layers, each usable alone:
//   PluginProcess   one plugin process: environment, magic cookie, client certificate, handshake line,
//                   gRPC channel, Shutdown / kill as Terraform closes a plugin.
//   Schema          Terraform's view of a resource schema (decoded from GetProviderSchema).
//   proposedNewState, assertPlanValid, assertObjectCompatible
//                   Terraform's value logic (objchange), as free functions.
//   Terraform       the commands, keeping state between them like a state file.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "cli/pkg/base/error.hpp"
#include "internal/framework/diagnostics.hpp"
#include "internal/framework/path.hpp"
#include "internal/framework/proto/grpc_controller.grpc.pb.h"
#include "internal/framework/proto/tfplugin6.grpc.pb.h"
#include "internal/framework/value.hpp"

namespace zervtest {

using framework::Diagnostics;
using framework::Path;
using framework::Type;
using framework::Value;

// ---------------------------------------------------------------------------------------------
// The plugin process

struct Handshake {
  int coreVersion = 0;
  int appVersion = 0;
  std::string network = {};   // "unix" or "tcp"
  std::string address = {};   // socket path or host:port
  std::string protocol = {};  // "grpc"
  std::string serverCertDer = {};  // empty without TLS
};

// Parses the first stdout line of a plugin as go-plugin's client does, with its error texts.
base::Result<Handshake> parseHandshakeLine(std::string_view line);

struct PluginOptions {
  std::string binary = {};
  // Extra environment (name, value); applied after Terraform's own variables.
  std::vector<std::pair<std::string, std::string>> env = {};
  bool setMagicCookie = true;
  bool autoMTLS = true;  // false: as with TF_DISABLE_PLUGIN_TLS
  std::string protocolVersions = "5,6";
  std::chrono::milliseconds startTimeout{20000};
  // Arguments after the program name.
  std::vector<std::string> args = {};
  // Managed debug mode, as a developer runs "provider -debug" and Terraform attaches through
  // TF_REATTACH_PROVIDERS: no cookie, no TLS, the reattach setting read from stdout instead of the
  // handshake line. Closing interrupts the process (SIGINT) instead of calling Shutdown.
  bool debugMode = false;
};

// The attach data of TF_REATTACH_PROVIDERS for one provider.
struct ReattachConfig {
  std::string providerAddress = {};
  std::string protocol = {};
  int protocolVersion = 0;
  long pid = 0;
  bool test = false;
  std::string network = {};
  std::string address = {};
};

// Parses the value of TF_REATTACH_PROVIDERS (one provider), checking what Terraform relies on.
base::Result<ReattachConfig> parseReattachProviders(std::string_view json);

class PluginProcess {
 public:
  // Starts the binary, reads and checks the handshake line and connects. Errors carry go-plugin's
  // texts ("Unrecognized remote plugin message: ...", "plugin exited before we could connect", ...).
  static base::Result<std::unique_ptr<PluginProcess>> start(const PluginOptions& options);
  ~PluginProcess();
  PluginProcess(const PluginProcess&) = delete;
  PluginProcess& operator=(const PluginProcess&) = delete;

  tfplugin6::Provider::Stub& provider() { return *provider_; }
  plugin::GRPCController::Stub& controller() { return *controller_; }
  const std::shared_ptr<grpc::Channel>& channel() const { return channel_; }
  const Handshake& handshake() const { return handshake_; }
  const ReattachConfig& reattach() const { return reattach_; }
  pid_t pid() const { return pid_; }
  std::string stderrText() const;
  std::string laterStdout() const;

  struct Exit {
    bool exited = false;    // the process ended on its own after Shutdown
    bool killed = false;    // it had to be killed after the grace
    int status = -1;        // exit status when exited
    std::chrono::milliseconds took{0};
  };
  // Closes the plugin as Terraform does: GRPCController/Shutdown (reply ignored), drop the connection,
  // wait up to 2 s for the process to exit (longer in builds that check for leaks at exit), then SIGKILL.
  // Safe to call twice.
  Exit close();
  // Sends a signal to the plugin process.
  void signal(int sig);
  // Waits up to `timeout` for the process to exit by itself; the exit status, or nullopt.
  std::optional<int> waitExit(std::chrono::milliseconds timeout);

 private:
  PluginProcess() = default;
  void drain(int fd, std::string* into);

  pid_t pid_ = -1;
  int stdoutFd_ = -1;
  int stderrFd_ = -1;
  Handshake handshake_;
  ReattachConfig reattach_;
  bool debug_ = false;
  std::shared_ptr<grpc::Channel> channel_;
  std::unique_ptr<tfplugin6::Provider::Stub> provider_;
  std::unique_ptr<plugin::GRPCController::Stub> controller_;
  mutable std::mutex mu_;
  std::string stderr_ = {};
  std::string stdout_ = {};
  std::thread stdoutThread_, stderrThread_;
  std::optional<Exit> exit_;
  std::optional<int> status_;
};

// ---------------------------------------------------------------------------------------------
// Terraform's view of schemas

enum class Nesting { Single, List, Set, Map, Group };

struct SchemaObject;

struct SchemaAttribute {
  std::string name = {};
  Type type = {};  // for nested attributes: the implied type
  bool required = false;
  bool optional = false;
  bool computed = false;
  bool sensitive = false;
  bool writeOnly = false;
  bool deprecated = false;
  std::shared_ptr<SchemaObject> nested = {};  // nested attributes
};

struct SchemaBlock;

struct SchemaNestedBlock {
  std::string name = {};
  Nesting nesting = Nesting::Single;
  std::int64_t minItems = 0;
  std::int64_t maxItems = 0;
  std::shared_ptr<SchemaBlock> block = {};
};

struct SchemaObject {
  Nesting nesting = Nesting::Single;
  std::vector<SchemaAttribute> attributes = {};
  Type objectType() const;  // the object type of one element
};

struct SchemaBlock {
  std::vector<SchemaAttribute> attributes = {};
  std::vector<SchemaNestedBlock> blocks = {};
  Type impliedType() const;
  const SchemaAttribute* attribute(std::string_view name) const;
  const SchemaNestedBlock* block(std::string_view name) const;
};

struct Schema {
  std::int64_t version = 0;
  SchemaBlock block = {};
};

// Decodes a protocol schema, checking Terraform's schema rules (error: what Terraform reports).
base::Result<Schema> decodeSchema(const tfplugin6::Schema& proto);

struct ProviderSchemas {
  Schema provider = {};
  std::map<std::string, Schema> resources = {};
  std::map<std::string, Schema> dataSources = {};
  bool planDestroy = false;
  bool getProviderSchemaOptional = false;
};

// ---------------------------------------------------------------------------------------------
// Terraform's value logic

// The proposed new state Terraform sends to PlanResourceChange (prior null on create, config null on
// destroy).
Value proposedNewState(const SchemaBlock& schema, const Value& prior, const Value& config);

// An object of the block's type with null attributes and empty block collections.
Value allBlockAttributesNull(const SchemaBlock& schema);

// Terraform's plan validity rules; each error is "{path}: {message}" as Terraform formats it.
std::vector<std::string> assertPlanValid(const SchemaBlock& schema, const Value& prior, const Value& config,
                                         const Value& planned);

// Terraform's compatibility rules of a later value (final plan, apply result) with a planned one.
std::vector<std::string> assertObjectCompatible(const SchemaBlock& schema, const Value& planned, const Value& actual);

// Paths of write-only attributes that hold a non-null value.
std::vector<Path> nonNullWriteOnlyPaths(const SchemaBlock& schema, const Value& v);

// "(path): message" with the path in Terraform's form; only the message at the root.
std::string formatPathError(const Path& path, const std::string& message);

// ---------------------------------------------------------------------------------------------
// The configuration a test writes

// Attribute values are JSON. A string "${unknown}" is an unknown value of the attribute's type; a
// string "${TYPE.NAME.ATTR...}" (or "${data.TYPE.NAME.ATTR}") refers to another resource's value: unknown
// while that is unknown (during plan), its value once known. Attributes left out are null; nested
// LIST/SET/MAP blocks left out are empty.
struct ResourceBlock {
  std::string type = {};
  std::string name = {};
  std::string body = "{}";
  std::string address() const { return type + "." + name; }
};

struct Configuration {
  std::string provider = "{}";
  std::vector<ResourceBlock> resources = {};
  std::vector<ResourceBlock> data = {};
};

enum class Action { NoOp, Create, Read, Update, DeleteThenCreate, CreateThenDelete, Delete };
std::string actionName(Action a);

struct Change {
  std::string address = {};
  std::string type = {};
  Action action = Action::NoOp;
  Value before = {};
  Value after = {};
  std::string plannedPrivate = {};
  std::vector<Path> requiresReplace = {};
};

struct Plan {
  std::vector<Change> changes = {};
  Diagnostics diagnostics = {};
  const Change* find(std::string_view address) const;
  // True when no resource changes.
  bool empty() const;
};

struct Instance {
  std::string type = {};
  std::string stateJSON = {};  // attributes as stored in a state file
  std::int64_t schemaVersion = 0;
  std::string privateData = {};
  bool tainted = false;
};

struct RPCCall {
  std::string rpc = {};      // e.g. "PlanResourceChange"
  std::string subject = {};  // type name or address, when there is one
};

class Terraform {
 public:
  struct Options {
    std::string binary = {};
    std::string providerSource = "registry.terraform.io/ostrel/zerv";
    std::string terraformVersion = "1.15.9";
    bool writeOnlyAttributesAllowed = true;
    std::vector<std::pair<std::string, std::string>> env = {};
  };
  explicit Terraform(Options options);

  Diagnostics validate(const Configuration& config);
  struct PlanOptions {
    bool refresh = true;
    bool destroy = false;
  };
  Plan plan(const Configuration& config, PlanOptions options);
  Plan plan(const Configuration& config) { return plan(config, PlanOptions{}); }
  // plan, then apply in a new process (re-planning each change and checking the final plan).
  Diagnostics apply(const Configuration& config);
  Diagnostics refresh(const Configuration& config);
  // terraform import ADDRESS ID: the address must be a resource of `config`.
  Diagnostics importResource(const Configuration& config, const std::string& address, const std::string& id);
  Diagnostics destroy(const Configuration& config);

  // The state, as a state file holds it.
  std::map<std::string, Instance>& state() { return state_; }
  // The current state value of a resource (null when absent), decoded with the provider's schema.
  Value stateValue(const std::string& address);
  // Data source values read by the last command.
  const std::map<std::string, Value>& dataValues() const { return data_; }
  // Every RPC sent, in order.
  std::vector<RPCCall> calls() const;
  void clearCalls();
  // The schemas of the last schema fetch.
  const ProviderSchemas& schemas();
  // Stderr of every plugin process started so far.
  std::string pluginLogs() const;

  // The provider as Terraform writes it in messages.
  std::string providerQuoted() const;          // "registry.terraform.io/ostrel/zerv" (with quotes)
  std::string resolvedProviderQuoted() const;  // "provider[\"registry.terraform.io/ostrel/zerv\"]"

 // One plugin process of a command (internal).
  struct Walk;

 private:
  base::Result<std::unique_ptr<PluginProcess>> startProcess(Diagnostics& diags);
  bool loadSchemas(Diagnostics& diags);
  bool configureProvider(Walk& w, const Configuration& config, Diagnostics& diags);
  Plan planWalk(const Configuration& config, PlanOptions options);

  Options options_;
  std::optional<ProviderSchemas> schemas_;
  std::map<std::string, Instance> state_;
  std::map<std::string, Value> data_;
  mutable std::mutex mu_;
  std::vector<RPCCall> calls_ = {};
  std::string logs_ = {};

  friend struct Walk;
};

}  // namespace zervtest
