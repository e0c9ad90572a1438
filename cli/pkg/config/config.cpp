/*
 * Keeps the command line's named server contexts in a YAML file and works out which server and
 * token a command uses. Loading finds the path, reads the file and turns its nodes into a File; a
 * missing file yields an empty one. Changes to contexts stay in memory until Save, which encodes
 * them, reads the encoding back to compare, and only then replaces the file through a temporary
 * one. Resolving lays environment variables over the chosen context without changing the File.
 * Failures come back as error values, with YAML exceptions caught where documents are parsed.
 */
#include "cli/pkg/config/config.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <fmt/format.h>
#include <yaml-cpp/yaml.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "cli/pkg/base/text.hpp"
#include "cli/pkg/zerv/client.hpp"

namespace config {

namespace {

// An unset variable and an empty one look the same to the callers, which treat both as not given.
std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

// The text of an errno value, starting in lower case like the rest of the messages.
std::string errnoText(int err) {
  std::string s = std::strerror(err);
  // A text whose second letter is also a capital is taken to start with an acronym and is left
  // alone; "Permission denied" becomes "permission denied".
  if (s.size() > 1 && std::isupper(static_cast<unsigned char>(s[0])) && !std::isupper(static_cast<unsigned char>(s[1]))) {
    s[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
  }
  return s;
}

// "open /x: permission denied"
base::Error osError(std::string_view op, std::string_view path, int err) {
  return base::newError(fmt::format("{} {}: {}", op, path, errnoText(err)));
}

// "/a/b" gives "/a", "/a" gives "/" and "a" gives ".". Both "/" and "." give themselves, which is
// what ends the recursion in makeDirs.
std::string dirOf(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string baseOf(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// mkdir -p with mode 0700 for the directories it creates.
base::Error makeDirs(const std::string& dir) {
  struct stat st {};
  // stat follows symbolic links, so a link to a directory is accepted as one.
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return osError("mkdir", dir, ENOTDIR);
  }
  // Only a path that does not exist is worth creating; any other failure, such as a denied search,
  // is reported as it is.
  if (errno != ENOENT) return osError("stat", dir, errno);
  std::string parent = dirOf(dir);
  if (parent != dir) {
    if (auto err = makeDirs(parent)) return err;
  }
  // Another process may create the directory between the stat and this call, so EEXIST is not a
  // failure.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return osError("mkdir", dir, errno);
  return {};
}

// A file that does not exist is no error here: the result is empty text with missing set, which
// lets the caller tell it from a file that exists but is empty.
base::Result<std::string> readFile(const std::string& path, bool& missing) {
  missing = false;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) {
      missing = true;
      return std::string();
    }
    return base::fail(osError("open", path, errno));
  }
  std::string data;
  char buf[8192];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved first, because close may overwrite errno.
      int e = errno;
      ::close(fd);
      return base::fail(osError("read", path, e));
    }
    if (n == 0) break;
    data.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return data;
}

// ---- YAML reading ----

std::string kindName(const YAML::Node& n) {
  switch (n.Type()) {
    case YAML::NodeType::Map: return "!!map";
    case YAML::NodeType::Sequence: return "!!seq";
    default: return "!!str";
  }
}

base::Error typeMismatch(const YAML::Node& n, std::string_view into) {
  // yaml-cpp counts lines from zero.
  return base::newError(fmt::format("line {}: cannot unmarshal {} into {}", n.Mark().line + 1, kindName(n), into));
}

// An absent key and an explicit null both give empty text. Other scalars are taken as their raw
// text whatever they look like, so a token written as 123 reads as "123". The test for an absent
// node has to come first, since asking an invalid node for its type throws.
base::Error readString(const YAML::Node& n, std::string& out) {
  if (!n || n.IsNull()) {
    out.clear();
    return {};
  }
  if (!n.IsScalar()) return typeMismatch(n, "string");
  out = n.Scalar();
  return {};
}

base::Error readBool(const YAML::Node& n, bool& out) {
  if (!n || n.IsNull()) {
    out = false;
    return {};
  }
  bool v = false;
  // yaml-cpp's conversion takes words such as yes and on besides true. It fills a local, so out
  // keeps its value on a mismatch.
  if (!n.IsScalar() || !YAML::convert<bool>::decode(n, v)) return typeMismatch(n, "bool");
  out = v;
  return {};
}

// A YAML timestamp: RFC 3339 (fraction optional), "2006-01-02 15:04:05" (UTC) or a date.
base::Error readTime(const YAML::Node& n, std::optional<base::Time>& out) {
  if (!n || n.IsNull()) {
    out.reset();
    return {};
  }
  if (!n.IsScalar()) return typeMismatch(n, "time.Time");
  std::string s = n.Scalar();
  auto t = base::ParseRFC3339(s);
  if (!t) {
    std::string alt = s;
    // A bare date becomes midnight UTC: "2024-05-01" turns into "2024-05-01T00:00:00Z".
    if (alt.size() == 10) {
      alt += "T00:00:00Z";
    } else if (alt.size() > 10 && (alt[10] == ' ' || alt[10] == 't')) {
      alt[10] = 'T';
      // The search starts at 19, just past the seconds, so the hyphens of the date are not taken
      // for a zone offset. "2024-05-01 10:20:30" has no zone and becomes "2024-05-01T10:20:30Z".
      auto zone = alt.find_first_of("Zz+-", 19);
      if (zone == std::string::npos) alt += 'Z';
    }
    t = base::ParseRFC3339(alt);
  }
  if (!t) {
    return base::newError(
        fmt::format("line {}: cannot unmarshal !!str {} into time.Time", n.Mark().line + 1, base::quote(s)));
  }
  out = *t;
  return {};
}

base::Error readContext(const YAML::Node& n, Context& c) {
  // Clears what the caller passed in, so a name with a null value becomes a context with all
  // fields empty. Keys not read below are ignored.
  c = Context{};
  if (!n || n.IsNull()) return {};
  if (!n.IsMap()) return typeMismatch(n, "config.Context");
  if (auto err = readString(n["api_url"], c.APIURL)) return err;
  if (auto err = readString(n["token"], c.Token)) return err;
  if (auto err = readString(n["token_id"], c.TokenID)) return err;
  if (auto err = readTime(n["token_expires_at"], c.TokenExpiresAt)) return err;
  if (auto err = readString(n["user"], c.User)) return err;
  return {};
}

// Shared by LoadFrom and checkWritable, so a file is verified by the same rules that will later
// load it. An empty document leaves f untouched. On an error f may be partly filled and should be
// dropped.
base::Error readFileNode(const YAML::Node& root, File& f) {
  if (!root || root.IsNull()) return {};
  if (!root.IsMap()) return typeMismatch(root, "config.File");
  if (auto err = readString(root["current_context"], f.CurrentContext)) return err;
  if (auto err = readBool(root["update_check"], f.UpdateCheck)) return err;
  YAML::Node ctxs = root["contexts"];
  if (ctxs && !ctxs.IsNull()) {
    if (!ctxs.IsMap()) return typeMismatch(ctxs, "map[string]*config.Context");
    for (const auto& kv : ctxs) {
      std::string name;
      if (auto err = readString(kv.first, name)) return err;
      Context c;
      if (auto err = readContext(kv.second, c)) return err;
      // If a name turns up twice, the later entry replaces the earlier one.
      f.Contexts.insert_or_assign(std::move(name), std::move(c));
    }
  }
  return {};
}

// ---- YAML writing ----

// Plain scalars that a YAML reader would take for something other than this text are quoted.
void writeString(YAML::Emitter& out, const std::string& s) {
  std::string lower;
  // The words below are matched in any letter case, so "True" and "NO" are quoted too.
  for (char c : s) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  static const char* const special[] = {"null", "~", "true", "false", "yes", "no", "on", "off", "y", "n"};
  // The empty check comes first because the later ones read the first and last characters. The
  // test is deliberately broad: "1abc" would be read as text anyway, and quoting it does no harm.
  bool quote = s.empty() || std::isdigit(static_cast<unsigned char>(s[0])) || s[0] == '-' || s[0] == '+' ||
               s[0] == '.' || std::isspace(static_cast<unsigned char>(s[0])) ||
               std::isspace(static_cast<unsigned char>(s.back()));
  for (const char* w : special) quote = quote || lower == w;
  if (quote) out << YAML::DoubleQuoted;
  out << s;
}

// Leaves out empty fields, which readFileNode turns back into the same empty values; api_url is
// written even when empty. A new field has to be added here, in readContext and in sameContext, or
// Save would lose it without noticing.
std::string encodeFile(const File& f) {
  YAML::Emitter out;
  out.SetIndent(4);
  out << YAML::BeginMap;
  if (!f.CurrentContext.empty()) {
    out << YAML::Key << "current_context" << YAML::Value;
    writeString(out, f.CurrentContext);
  }
  if (!f.Contexts.empty()) {
    out << YAML::Key << "contexts" << YAML::Value << YAML::BeginMap;
    for (const auto& [name, c] : f.Contexts) {
      out << YAML::Key;
      writeString(out, name);
      out << YAML::Value << YAML::BeginMap;
      out << YAML::Key << "api_url" << YAML::Value;
      writeString(out, c.APIURL);
      if (!c.Token.empty()) {
        out << YAML::Key << "token" << YAML::Value;
        writeString(out, c.Token);
      }
      if (!c.TokenID.empty()) {
        out << YAML::Key << "token_id" << YAML::Value;
        writeString(out, c.TokenID);
      }
      if (c.TokenExpiresAt) {
        // Fractions of a second are written too, because checkWritable compares the time read back
        // with the one in memory.
        out << YAML::Key << "token_expires_at" << YAML::Value << base::FormatRFC3339Nano(*c.TokenExpiresAt);
      }
      if (!c.User.empty()) {
        out << YAML::Key << "user" << YAML::Value;
        writeString(out, c.User);
      }
      out << YAML::EndMap;
    }
    out << YAML::EndMap;
  }
  if (f.UpdateCheck) out << YAML::Key << "update_check" << YAML::Value << true;
  out << YAML::EndMap;
  std::string text = out.c_str();
  if (text == "{}" || text.empty()) return "{}\n";
  text += '\n';
  return text;
}

bool validUTF8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    char32_t r = 0;
    std::size_t n = base::utf8::decode(s.substr(i), r);
    // A real U+FFFD in the text decodes with length 3 and is accepted; only a bad byte gives
    // length 1.
    if (r == base::utf8::kRuneError && n == 1) return false;
    i += n;
  }
  return true;
}

bool sameContext(const Context& a, const Context& b) {
  // Comparing has_value first ensures that b's time is dereferenced only when both sides have one.
  return a.APIURL == b.APIURL && a.Token == b.Token && a.TokenID == b.TokenID && a.User == b.User &&
         a.TokenExpiresAt.has_value() == b.TokenExpiresAt.has_value() &&
         (!a.TokenExpiresAt || *a.TokenExpiresAt == *b.TokenExpiresAt);
}

// Refuses a file whose texts YAML cannot carry (YAML text is UTF-8: other bytes would be replaced) or
// whose written form would not read back as the same contexts (a name escaped past the length a YAML
// key may have, ...). The values themselves are never part of the message: tokens are secrets.
base::Error checkWritable(const File& f, const std::string& data) {
  if (!validUTF8(f.CurrentContext)) return base::newError("current_context is not valid UTF-8");
  for (const auto& [name, c] : f.Contexts) {
    if (!validUTF8(name)) return base::newError(fmt::format("context name {} is not valid UTF-8", base::quote(name)));
    const std::pair<const char*, const std::string*> texts[] = {
        {"api_url", &c.APIURL}, {"token", &c.Token}, {"token_id", &c.TokenID}, {"user", &c.User}};
    for (const auto& [key, text] : texts) {
      if (!validUTF8(*text)) return base::newError(fmt::format("context {}: {} is not valid UTF-8", base::quote(name), key));
    }
  }
  // Parses the text about to be written and compares it with f below. Parse failures are collected
  // rather than returned at once, so that the context at fault can be looked for.
  File back;
  std::string parseError;
  try {
    if (auto err = readFileNode(YAML::Load(data), back)) parseError = err.message();
  } catch (const YAML::Exception& e) {
    parseError = e.what();
  }
  if (!parseError.empty()) {
    // Name the context that breaks the file, when one alone does.
    for (const auto& [name, c] : f.Contexts) {
      // Each context is encoded in a file of its own, without current_context, so a failure here
      // can come only from that context.
      File one;
      one.Contexts.emplace(name, c);
      try {
        YAML::Load(encodeFile(one));
      } catch (const YAML::Exception&) {
        return base::newError(fmt::format("context {} does not read back as written", base::quote(name)));
      }
    }
    return base::newError(fmt::format("the written file does not read back: {}", parseError));
  }
  if (back.CurrentContext != f.CurrentContext) return base::newError("current_context does not read back as written");
  for (const auto& [name, c] : f.Contexts) {
    auto it = back.Contexts.find(name);
    if (it == back.Contexts.end() || !sameContext(it->second, c)) {
      return base::newError(fmt::format("context {} does not read back as written", base::quote(name)));
    }
  }
  // Every context of f has been found by now, so equal counts also rule out extra ones.
  if (back.Contexts.size() != f.Contexts.size() || back.UpdateCheck != f.UpdateCheck) {
    return base::newError("the written file does not read back as written");
  }
  return {};
}

// Writes all of data to fd.
bool writeAll(int fd, const std::string& data, int& err) {
  // write may take only part of the data, so the loop goes on from what was accepted. A call
  // interrupted by a signal is repeated.
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

// The moment of expiry itself already counts as expired. A token without an expiry time is never
// expired.
bool Context::TokenExpired(const base::Time& now) const { return TokenExpiresAt && !now.before(*TokenExpiresAt); }

bool Context::Serves(std::string_view apiURL) const {
  // Identical texts match even when neither can be normalized. Otherwise both must normalize, and
  // an address that fails to do so matches nothing else.
  if (APIURL == apiURL) return true;
  auto own = zerv::NormalizeAPIURL(APIURL);
  auto other = zerv::NormalizeAPIURL(apiURL);
  return own && other && own->String() == other->String();
}

// Gives the context only if the resolved token and address are still exactly the ones stored in it
// and the token has an ID; a different ZERV_TOKEN, for instance, gives null. The pointer leads
// into this Resolved and must not outlive it.
const Context* Resolved::LoginToken() const {
  if (!Context || Context->TokenID.empty()) return nullptr;
  if (Token != Context->Token || APIURL != Context->APIURL) return nullptr;
  return &*Context;
}

std::vector<std::string> File::Names() const {
  std::vector<std::string> names;
  names.reserve(Contexts.size());
  for (const auto& [name, c] : Contexts) names.push_back(name);
  return names;
}

// Adds or replaces the context and also makes it the current one.
void File::Set(const std::string& name, Context ctx) {
  Contexts.insert_or_assign(name, std::move(ctx));
  CurrentContext = name;
}

base::Error File::Remove(const std::string& name) {
  auto it = Contexts.find(name);
  if (it == Contexts.end()) return base::newError(fmt::format("context {} does not exist", base::quote(name)));
  Contexts.erase(it);
  // Removing the current context moves the choice to the first one left in the map, or to none, so
  // that current_context does not keep the removed name.
  if (CurrentContext == name) CurrentContext = Contexts.empty() ? std::string() : Contexts.begin()->first;
  return {};
}

base::Error File::Use(const std::string& name) {
  if (!Contexts.contains(name)) {
    std::string known;
    for (const auto& n : Names()) {
      if (!known.empty()) known += ", ";
      known += n;
    }
    return base::newError(fmt::format("context {} does not exist (known: {})", base::quote(name), known));
  }
  CurrentContext = name;
  return {};
}

// The name is taken from the argument, then ZERV_CONTEXT, then current_context. With no name and
// no variables set, the result is empty rather than an error, so callers must be ready for an
// empty address.
base::Result<Resolved> File::Resolve(std::string_view name) const {
  std::string chosen(name);
  if (chosen.empty()) chosen = env("ZERV_CONTEXT");
  if (chosen.empty()) chosen = CurrentContext;
  Resolved r;
  r.Name = chosen;
  const std::string envURL = env("ZERV_API_URL");
  if (!chosen.empty()) {
    auto it = Contexts.find(chosen);
    if (it == Contexts.end()) {
      // An unknown name is tolerated when ZERV_API_URL supplies the address; r.Name then still
      // holds that name, but r.Context is unset.
      if (envURL.empty()) {
        return base::fail(base::newError(fmt::format(
            "context {} does not exist; run `zerv login` or `zerv context ls`", base::quote(chosen))));
      }
    } else {
      r.Context = it->second;
      r.APIURL = it->second.APIURL;
      r.Token = it->second.Token;
    }
  }
  if (!envURL.empty()) {
    // The context's token belongs to the context's server only.
    if (r.Context && !r.Context->Serves(envURL)) r.Token.clear();
    r.APIURL = envURL;
    r.FromEnv = true;
  }
  // Comes after the token may have been cleared, so a token given in the environment is kept for
  // whichever server was chosen.
  if (std::string envToken = env("ZERV_TOKEN"); !envToken.empty()) {
    r.Token = std::move(envToken);
    r.FromEnv = true;
  }
  return r;
}

base::Error File::Save() {
  // A File that was not loaded from a path gets the default one here and keeps it for later saves.
  if (path_.empty()) {
    auto p = Path();
    if (!p) return p.error();
    path_ = *p;
  }
  const std::string dir = dirOf(path_);
  if (auto err = makeDirs(dir)) return base::wrap(err, fmt::format("create {}", dir));
  std::string data;
  try {
    data = encodeFile(*this);
  } catch (const std::exception& e) {
    return base::newError(fmt::format("encode config: {}", e.what()));
  }
  // Runs before the temporary file is created, so a refused File leaves the existing one as it
  // was.
  if (auto err = checkWritable(*this, data)) return base::wrap(err, "encode config");

  // A fresh file that nobody else can have opened or pre-created: mkstemp opens it with O_EXCL and
  // mode 0600, next to the target so that the rename stays on one file system.
  std::string tmp = dir + "/." + baseOf(path_) + ".tmp-XXXXXX";
  int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) return base::wrap(osError("open", tmp, errno), fmt::format("write {}", tmp));
  // Common clean-up for the steps below. The error argument is built before the call, so errno is
  // read before close and unlink can change it.
  auto fail = [&](base::Error err) {
    if (fd >= 0) ::close(fd);
    ::unlink(tmp.c_str());
    return err;
  };
  if (::fchmod(fd, 0600) != 0) return fail(osError("chmod", tmp, errno));
  int werr = 0;
  if (!writeAll(fd, data, werr)) return fail(base::wrap(osError("write", tmp, werr), fmt::format("write {}", tmp)));
  // The data must reach the disk before the rename; otherwise a crash could leave the final name
  // on an incomplete file.
  if (::fsync(fd) != 0) return fail(base::wrap(osError("sync", tmp, errno), fmt::format("write {}", tmp)));
  int closeRes = ::close(fd);
  // Marks the descriptor as gone before the result is checked, so that fail does not close it a
  // second time.
  fd = -1;
  if (closeRes != 0) return fail(base::wrap(osError("close", tmp, errno), fmt::format("write {}", tmp)));
  // rename swaps the file in one step: a reader opens either the old content or the new, not a
  // half-written file.
  if (::rename(tmp.c_str(), path_.c_str()) != 0) {
    return fail(base::wrap(osError("rename", tmp, errno), fmt::format("write {}", path_)));
  }
  return {};
}

// ZERV_CONFIG names the file itself and is used unchanged. Otherwise the file lies under
// XDG_CONFIG_HOME, which must be absolute, or under .config in HOME: with HOME=/home/u that is
// /home/u/.config/zerv/config.yaml.
base::Result<std::string> Path() {
  if (std::string p = env("ZERV_CONFIG"); !p.empty()) return p;
  std::string dir = env("XDG_CONFIG_HOME");
  if (dir.empty()) {
    std::string home = env("HOME");
    if (home.empty()) {
      return base::fail(base::newError("locate the config directory: neither $XDG_CONFIG_HOME nor $HOME are defined"));
    }
    dir = home + "/.config";
  } else if (dir.front() != '/') {
    return base::fail(base::newError("locate the config directory: path in $XDG_CONFIG_HOME is relative"));
  }
  return dir + "/zerv/config.yaml";
}

base::Result<File> Load() {
  auto p = Path();
  if (!p) return base::fail(p.error());
  return LoadFrom(*p);
}

base::Result<File> LoadFrom(std::string path) {
  File f;
  // Set before reading, so that even the empty File returned for a missing path saves to that same
  // place.
  f.path_ = path;
  bool missing = false;
  auto data = readFile(path, missing);
  if (!data) return base::fail(base::wrap(data.error(), fmt::format("read {}", path)));
  if (missing) return f;
  // YAML::Load reports bad syntax by throwing, while values of the wrong kind come back as errors;
  // both end up as a "parse" error with the path.
  try {
    YAML::Node root = YAML::Load(*data);
    if (auto err = readFileNode(root, f)) return base::fail(base::wrap(err, fmt::format("parse {}", path)));
  } catch (const YAML::Exception& e) {
    return base::fail(base::newError(fmt::format("parse {}: {}", path, e.what())));
  }
  return f;
}

}  // namespace config
