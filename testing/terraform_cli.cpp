/*
 * Runs terraform as a child process in a private temporary folder and collects its output and exit
 * status. The constructor lays out that folder and writes a CLI configuration that points
 * Terraform at a local copy of the provider. Tests write configuration files, then call shorthands
 * that all end in run(), which builds arguments and environment, forks, drains both pipes under a
 * deadline and reaps the child. Results come back through terraform itself (showJSON) or straight
 * from the state file (values). While a run is going, its process group id is kept in running_, so
 * that interrupt() can be called from another thread.
 */
#include "testing/terraform_cli.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace zervtest {
namespace fs = std::filesystem;
namespace {

// Used for the mirror folder, the binary's file name and the version constraint in
// requiredProviders(). These have to agree, or init finds no matching provider in the mirror.
constexpr const char* kVersion = "0.7.13";

// Terraform uses Go's architecture names, so the machine name from uname is mapped: x86_64 gives
// linux_amd64, armv7l gives linux_arm. A machine without a mapping keeps its own name.
std::string platformDir() {
  utsname u{};
  uname(&u);
  std::string m = u.machine;
  std::string arch = m == "x86_64" ? "amd64" : m == "aarch64" ? "arm64" : (m.starts_with("armv") ? "arm" : m);
  return "linux_" + arch;
}

// Unset and empty variables both come back as "", since a std::string cannot be built from a null
// pointer.
std::string envOf(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// Turns text into a quoted HCL literal that Terraform reads back unchanged: a"${b} becomes
// "a\"$${b}", with the outer quotes included. A lone $ or % stays as it is.
std::string hclString(const std::string& s) {
  std::string out = "\"";
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '"' || c == '\\') out.push_back('\\');
    // "${" and "%{" start templates: doubling the sign escapes them.
    if ((c == '$' || c == '%') && i + 1 < s.size() && s[i + 1] == '{') out.push_back(c);
    out.push_back(c);
  }
  return out + "\"";
}

void writeFile(const fs::path& p, const std::string& text) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f << text;
  // A failed open is caught here too, because the insertion leaves the stream's failure state set.
  if (!f) throw std::runtime_error("cannot write " + p.string());
}

}  // namespace

// Takes the first executable match in PATH order, as a shell would, but skips empty entries, which
// a shell reads as the current directory. The search uses the test process's PATH, not one given
// in the options.
std::string TerraformCLI::binary() {
  std::string path = envOf("PATH");
  std::stringstream ss(path);
  std::string dir;
  while (std::getline(ss, dir, ':')) {
    if (dir.empty()) continue;
    fs::path candidate = fs::path(dir) / "terraform";
    if (access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return "";
}

std::string TerraformCLI::skipReason(const std::string& providerBinary) {
  if (providerBinary.empty() || !fs::exists(providerBinary)) return "terraform-provider-zerv is not built";
  if (binary().empty()) return "no terraform CLI on PATH (this suite needs Terraform 1.11 or later)";
  return "";
}

TerraformCLI::TerraformCLI(Options options) : options_(std::move(options)) {
  // mkdtemp overwrites the X's in place, so it needs this writable string, which afterwards holds
  // the real path.
  std::string tmpl = (fs::temp_directory_path() / "zerv-tf-XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp: " + std::string(std::strerror(errno)));
  root_ = tmpl;
  for (const char* d : {"home", "data", "work"}) fs::create_directories(root_ / d);
  std::string config;
  if (options_.mirror) {
    fs::path dest = root_ / "mirror" / "registry.terraform.io" / "ostrel" / "zerv" / kVersion / platformDir();
    fs::create_directories(dest);
    fs::path bin = dest / (std::string("terraform-provider-zerv_v") + kVersion);
    std::error_code ec;
    // A hard link saves copying the binary for each instance. It fails when the temporary folder
    // is on another file system, and then the file is copied.
    fs::create_hard_link(options_.providerBinary, bin, ec);
    if (ec) fs::copy_file(options_.providerBinary, bin, fs::copy_options::overwrite_existing);
    // With no "direct" block beside the mirror, Terraform has no other installation method and
    // does not turn to the registry.
    config = "provider_installation {\n  filesystem_mirror {\n    path    = " +
             hclString((root_ / "mirror").string()) + "\n    include = [\"registry.terraform.io/ostrel/zerv\"]\n  }\n}\n";
  }
  // Written even when empty, so that TF_CLI_CONFIG_FILE names an existing file in the runs without
  // a mirror too.
  writeFile(root_ / "cli.tfrc", config);
}

TerraformCLI::~TerraformCLI() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  fs::remove_all(root_, ec);
}

void TerraformCLI::write(const std::string& name, const std::string& text) const {
  if (text.empty()) {
    std::error_code ec;
    fs::remove(workDir() / name, ec);
    return;
  }
  const fs::path p = workDir() / name;
  fs::create_directories(p.parent_path());  // a module's files go into a folder of their own
  writeFile(p, text);
}

std::string TerraformCLI::read(const std::string& name) const {
  std::ifstream f(workDir() / name, std::ios::binary);
  if (!f) return "";
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

std::string TerraformCLI::requiredProviders() {
  return "terraform {\n  required_providers {\n    zerv = {\n      source  = \"ostrel/zerv\"\n      version = \"" +
         std::string(kVersion) + "\"\n    }\n  }\n}\n";
}

// `extra` is inserted as it stands, right before the closing brace, so it has to be valid HCL and
// end with a line break when it is not empty.
std::string TerraformCLI::preamble(const std::string& apiURL, const std::string& extra) {
  return requiredProviders() + "provider \"zerv\" {\n  api_url       = " + hclString(apiURL) +
         "\n  token         = \"t\"\n  poll_interval = \"10ms\"\n" + extra + "}\n";
}

// Does not throw when the process cannot be started: a pipe or fork failure gives exit -1 with the
// reason in err, and a missing binary shows up as exit 127 from the child.
TerraformCLI::Run TerraformCLI::run(std::vector<std::string> args, const Env& env, std::chrono::seconds limit) const {
  static const std::set<std::string> noColor = {"init",    "validate", "plan",   "apply", "destroy",
                                                "import",  "show",     "refresh", "output"};
  static const std::set<std::string> noInput = {"init", "plan", "apply", "destroy", "import", "refresh"};
  std::vector<std::string> argv = {binary()};
  // Flags go right after the subcommand because Terraform stops reading options at the first
  // positional argument. {"apply", "-auto-approve"} runs as apply -no-color -input=false
  // -auto-approve.
  if (!args.empty()) {
    argv.push_back(args.front());
    if (noColor.contains(args.front())) argv.push_back("-no-color");
    if (noInput.contains(args.front())) argv.push_back("-input=false");
    argv.insert(argv.end(), args.begin() + 1, args.end());
  }

  // The environment: nothing of the test process's Terraform or platform set-up, only what a run needs.
  Env vars = {{"PATH", envOf("PATH")},
              {"HOME", homeDir().string()},
              {"TMPDIR", fs::temp_directory_path().string()},
              {"LANG", "C.UTF-8"},
              {"TF_CLI_CONFIG_FILE", (root_ / "cli.tfrc").string()},
              {"TF_DATA_DIR", (root_ / "data").string()},
              {"TF_IN_AUTOMATION", "1"},
              {"CHECKPOINT_DISABLE", "1"},
              {"ZERV_CONFIG", (homeDir() / "no-zerv-config.yaml").string()}};
  // Replaces an existing entry instead of appending, since with a name listed twice it is up to
  // the reader which value counts.
  auto set = [&vars](const std::string& k, const std::string& v) {
    auto it = std::find_if(vars.begin(), vars.end(), [&](const auto& p) { return p.first == k; });
    if (it != vars.end()) it->second = v;
    else vars.emplace_back(k, v);
  };
  // The settings of a checking build's sanitizers pass through, so that a provider Terraform starts
  // writes its reports where the run collects them (Terraform hands its environment to its plugins).
  for (const char* k : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"}) {
    if (const char* v = std::getenv(k)) set(k, v);
  }
  // Later calls win: a variable given for this run overrides the options, which override the
  // defaults above.
  for (const auto& [k, v] : options_.env) set(k, v);
  for (const auto& [k, v] : env) set(k, v);
  std::vector<std::string> envText;
  for (const auto& [k, v] : vars) envText.push_back(k + "=" + v);

  // These arrays point into the strings of argv and envText, so neither may change before execve.
  // Everything is built before the fork because another thread could hold the allocator's lock at
  // that moment, and the child must not allocate.
  std::vector<char*> cargv, cenv;
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  for (auto& e : envText) cenv.push_back(e.data());
  cenv.push_back(nullptr);

  Run result;
  int outPipe[2], errPipe[2];
  // O_CLOEXEC keeps the pipe ends out of children started by other threads, where a stray write
  // end would hold back the end of file. The copies that dup2 makes do not carry the flag.
  if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) {
    result.err = std::string("pipe: ") + std::strerror(errno);
    return result;
  }
  std::string dir = workDir().string();
  pid_t pid = fork();
  if (pid == 0) {
    // A process group of its own lets kill(-pid) reach terraform and its plugins without hitting
    // the test process.
    setpgid(0, 0);
    dup2(outPipe[1], 1);
    dup2(errPipe[1], 2);
    int devnull = open("/dev/null", O_RDONLY);
    if (devnull >= 0) dup2(devnull, 0);
    if (chdir(dir.c_str()) != 0) _exit(126);
    execve(cargv[0], cargv.data(), cenv.data());
    _exit(127);
  }
  // The parent has to drop its write ends, or the reads below would never see the end of file.
  close(outPipe[1]);
  close(errPipe[1]);
  if (pid > 0) running_ = pid;
  if (pid < 0) {
    close(outPipe[0]);
    close(errPipe[0]);
    result.err = std::string("fork: ") + std::strerror(errno);
    return result;
  }

  auto deadline = std::chrono::steady_clock::now() + limit;
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open = 2;
  bool killed = false;
  // Ends when both streams are closed, not when terraform exits, so a plugin still holding a pipe
  // keeps it going until the deadline. Draining both together keeps the child from blocking on a
  // full pipe.
  while (open > 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      kill(-pid, SIGKILL);
      killed = true;
      break;
    }
    int n = poll(fds, 2, static_cast<int>(std::min<long long>(left.count(), 1000)));
    if (n < 0 && errno == EINTR) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[65536];
      ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
      if (got > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(got));
      } else if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) {
        close(fds[i].fd);
        // poll ignores negative descriptors, so a finished stream drops out while the other goes
        // on.
        fds[i].fd = -1;
        --open;
      }
    }
  }
  for (auto& f : fds)
    if (f.fd >= 0) close(f.fd);
  // Before terraform is reaped: until then its process group cannot be another's.
  running_ = -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Plugins the run started but left behind (they belong to its process group).
  kill(-pid, SIGKILL);
  // A run that a signal ended also gives -1; the note added to err marks the ones stopped by the
  // time limit.
  result.exit = killed ? -1 : (WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  if (killed) result.err += "\n[terraform killed after " + std::to_string(limit.count()) + " s]";
  return result;
}

void TerraformCLI::interrupt() const {
  // The value is loaded once, so the one tested is the one used. Without the test, the idle value
  // -1 would be negated to 1 and the signal sent to process 1.
  if (pid_t pid = running_.load(); pid > 0) kill(-pid, SIGINT);
}

TerraformCLI::Run TerraformCLI::init() const { return run({"init"}); }
TerraformCLI::Run TerraformCLI::validate() const { return run({"validate"}); }

TerraformCLI::Run TerraformCLI::plan(std::vector<std::string> extra) const {
  // The subcommand has to come first, since run() picks the common flags by args.front().
  extra.insert(extra.begin(), "plan");
  return run(std::move(extra));
}

TerraformCLI::Run TerraformCLI::apply(std::vector<std::string> extra) const {
  extra.insert(extra.begin(), {"apply", "-auto-approve"});
  return run(std::move(extra));
}

TerraformCLI::Run TerraformCLI::destroy(std::vector<std::string> extra) const {
  extra.insert(extra.begin(), {"destroy", "-auto-approve"});
  return run(std::move(extra));
}

TerraformCLI::Run TerraformCLI::planDetailed(std::vector<std::string> extra) const {
  extra.insert(extra.begin(), {"plan", "-detailed-exitcode"});
  return run(std::move(extra));
}

std::array<int, 3> TerraformCLI::version() const {
  // Set by the first call in the process, whichever instance makes it, and shared by all of them.
  // A failed read is kept as {0, 0, 0} and not tried again.
  static const std::array<int, 3> v = [this] {
    std::array<int, 3> out{0, 0, 0};
    Run r = run({"version", "-json"});
    auto j = nlohmann::json::parse(r.out, nullptr, false);
    if (r.exit != 0 || j.is_discarded() || !j.is_object()) return out;
    // "1.11.4", possibly with a suffix such as "-beta1".
    std::stringstream ss(j.value("terraform_version", ""));
    // "1.11.4-beta1" gives 1, 11 and 4 and stops at the dash; "1.11" leaves the patch at 0.
    for (int& part : out) {
      if (!(ss >> part)) return std::array<int, 3>{0, 0, 0};
      if (ss.peek() != '.') break;
      ss.get();
    }
    return out;
  }();
  return v;
}

nlohmann::json TerraformCLI::showJSON(const std::string& planFile) const {
  std::vector<std::string> args = {"show", "-json"};
  if (!planFile.empty()) args.push_back(planFile);
  Run r = run(args);
  if (r.exit != 0) return nullptr;
  // Only stdout is parsed, so warnings on stderr do no harm. The false argument makes bad JSON a
  // discarded value instead of an exception.
  auto j = nlohmann::json::parse(r.out, nullptr, false);
  return j.is_discarded() ? nlohmann::json() : j;
}

nlohmann::json TerraformCLI::values(const std::string& address) const {
  auto j = nlohmann::json::parse(stateFile(), nullptr, false);
  if (j.is_discarded() || !j.contains("resources")) return nullptr;
  // address: [module.m.]...[data.]type.name[index] (module calls without an index)
  std::string addr = address, mode = "managed", module;
  // Collects the module path in the form the state uses: module.a.module.b.t.n leaves module
  // "module.a.module.b" and addr "t.n". The 7 is the length of "module.".
  while (addr.starts_with("module.")) {
    auto end = addr.find('.', 7);
    if (end == std::string::npos) return nullptr;
    module += (module.empty() ? "" : ".") + addr.substr(0, end);
    addr = addr.substr(end + 1);
  }
  if (addr.starts_with("data.")) {
    mode = "data";
    addr = addr.substr(5);
  }
  std::string index;
  if (auto b = addr.find('['); b != std::string::npos) {
    // Drops the brackets but keeps the quotes, so ["a"] and [0] become "a" with its quotes and 0,
    // the same form the key gets below.
    index = addr.substr(b + 1, addr.size() - b - 2);
    addr = addr.substr(0, b);
  }
  auto dot = addr.find('.');
  if (dot == std::string::npos) return nullptr;
  std::string type = addr.substr(0, dot), name = addr.substr(dot + 1);
  for (const auto& r : j["resources"]) {
    if (r.value("mode", "") != mode || r.value("type", "") != type || r.value("name", "") != name) continue;
    if (r.value("module", "") != module) continue;
    for (const auto& inst : r["instances"]) {
      // Stays empty for an instance without an index, so an address without brackets does not
      // match instances made by count or for_each.
      std::string key;
      if (inst.contains("index_key")) key = inst["index_key"].is_string() ? "\"" + inst["index_key"].get<std::string>() + "\"" : inst["index_key"].dump();
      if (key == index) return inst.value("attributes", nlohmann::json());
    }
  }
  return nullptr;
}

}  // namespace zervtest
