// The real Terraform CLI for acceptance tests: `terraform` from PATH run against the built provider in a
// private temporary folder, offline.
//
// Each TerraformCLI owns a folder with
//   mirror/   a filesystem mirror holding the provider binary at
//             registry.terraform.io/ostrel/zerv/<version>/<os>_<arch>/
//   home/     HOME of every run (nothing of the user's own set-up is read)
//   data/     TF_DATA_DIR
//   cli.tfrc  TF_CLI_CONFIG_FILE: a provider_installation block naming only that mirror
//   work/     the working directory: the configuration files the test writes, the state and lock file
// and removes it when destroyed. ZERV_* variables of the test process are not passed on; `env` adds
// variables (ZERV_TOKEN, TF_LOG, ...) to every run.
#pragma once

#include <sys/types.h>

#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace zervtest {

class TerraformCLI {
 public:
  using Env = std::vector<std::pair<std::string, std::string>>;

  struct Options {
    std::string providerBinary = {};  // the built terraform-provider-zerv
    Env env = {};
    bool mirror = true;  // false: no provider_installation block (Terraform's implied local mirrors)
  };

  struct Run {
    int exit = -1;  // exit status; -1 when killed after the time limit
    std::string out, err;
    std::string text() const { return out + err; }  // both streams, for messages and searches
  };

  // The terraform binary on PATH, "" when there is none.
  static std::string binary();
  // The reason to skip when the suite cannot run here, "" when it can.
  static std::string skipReason(const std::string& providerBinary);

  explicit TerraformCLI(Options options);
  ~TerraformCLI();
  TerraformCLI(const TerraformCLI&) = delete;
  TerraformCLI& operator=(const TerraformCLI&) = delete;

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path workDir() const { return root_ / "work"; }
  std::filesystem::path homeDir() const { return root_ / "home"; }

  // Writes a file of the working directory (main.tf, modules/x/main.tf, ...), making its folder; "" removes it.
  void write(const std::string& name, const std::string& text) const;
  std::string read(const std::string& name) const;  // "" when absent

  // The terraform block and a provider block for the fake platform at `apiURL` (token "t",
  // poll_interval "10ms"); `extra` goes inside the provider block.
  static std::string preamble(const std::string& apiURL, const std::string& extra = "");
  // The terraform block only (required_providers), for configurations without a provider block.
  static std::string requiredProviders();

  // Runs `terraform <args...>` in the working directory with "-no-color" added after the subcommand
  // where Terraform accepts it, and "-input=false" for the commands that take it. `env` is added to the
  // options' variables for this run only.
  Run run(std::vector<std::string> args, const Env& env = {},
          std::chrono::seconds limit = std::chrono::seconds(240)) const;
  // Interrupts the run in progress, from another thread (a fake platform's route), as Ctrl-C in a
  // terminal does: SIGINT to terraform and the plugins it started. Nothing while no run is in progress.
  void interrupt() const;

  // Shorthands; each returns the run.
  Run init() const;
  Run validate() const;
  Run plan(std::vector<std::string> extra = {}) const;
  Run apply(std::vector<std::string> extra = {}) const;  // -auto-approve
  Run destroy(std::vector<std::string> extra = {}) const;  // -auto-approve
  // `plan -detailed-exitcode`: 0 no changes, 1 error, 2 changes.
  Run planDetailed(std::vector<std::string> extra = {}) const;

  // The version of the terraform binary as {major, minor, patch} (`terraform version -json`, read once
  // per process); {0, 0, 0} when it cannot be read.
  std::array<int, 3> version() const;

  // `terraform show -json` of the state (or of a saved plan file): parsed, null on failure.
  nlohmann::json showJSON(const std::string& planFile = "") const;
  // The attribute values of the resource or data source at `address` in the state, null when absent.
  nlohmann::json values(const std::string& address) const;
  // The raw state file (terraform.tfstate) as text, "" when absent.
  std::string stateFile() const { return read("terraform.tfstate"); }

 private:
  Options options_;
  std::filesystem::path root_;
  mutable std::atomic<pid_t> running_{-1};  // the process group of the run in progress
};

}  // namespace zervtest
