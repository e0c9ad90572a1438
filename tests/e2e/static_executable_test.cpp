// The provider as it ships: one static executable that needs nothing of the host it runs on, no
// shared library and no name service module of the host's C library.
#include <elf.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "testing/driver/plugin_driver.hpp"
#include "testing/fake_platform.hpp"
#include "tests/e2e/provider_binary.hpp"

#ifndef ZERV_E2E_STATIC_PROVIDER
#define ZERV_E2E_STATIC_PROVIDER 0
#endif

namespace zervtest {
namespace {

constexpr const char* kNotStatic =
    "this build does not link the provider statically (no curl source, or a sanitizer build)";

struct Linkage {
  std::string error;  // not an ELF file, or one this reader cannot follow
  bool interpreter = false;
  std::vector<std::string> needed = {};
};

template <class Ehdr, class Phdr, class Dyn>
Linkage linkageOf(const std::vector<char>& f) {
  Linkage out;
  auto at = [&](std::size_t off, std::size_t len) { return off <= f.size() && len <= f.size() - off; };
  if (!at(0, sizeof(Ehdr))) return {"truncated header"};
  Ehdr eh;
  std::memcpy(&eh, f.data(), sizeof eh);
  std::vector<Phdr> ph(eh.e_phnum);
  for (std::size_t i = 0; i < ph.size(); ++i) {
    const std::size_t off = eh.e_phoff + i * eh.e_phentsize;
    if (!at(off, sizeof(Phdr))) return {"truncated program headers"};
    std::memcpy(&ph[i], f.data() + off, sizeof(Phdr));
  }
  auto fileOffset = [&](std::uint64_t vaddr) -> std::uint64_t {
    for (const auto& p : ph) {
      if (p.p_type == PT_LOAD && vaddr >= p.p_vaddr && vaddr < p.p_vaddr + p.p_filesz) {
        return vaddr - p.p_vaddr + p.p_offset;
      }
    }
    return f.size();
  };
  for (const auto& p : ph) {
    if (p.p_type == PT_INTERP) out.interpreter = true;
    if (p.p_type != PT_DYNAMIC) continue;
    std::vector<std::uint64_t> names;
    std::uint64_t strtab = 0;
    for (std::size_t off = p.p_offset; at(off, sizeof(Dyn)) && off + sizeof(Dyn) <= p.p_offset + p.p_filesz;
         off += sizeof(Dyn)) {
      Dyn d;
      std::memcpy(&d, f.data() + off, sizeof d);
      if (d.d_tag == DT_NULL) break;
      if (d.d_tag == DT_NEEDED) names.push_back(d.d_un.d_val);
      if (d.d_tag == DT_STRTAB) strtab = d.d_un.d_ptr;
    }
    const std::uint64_t base = fileOffset(strtab);
    for (auto n : names) {
      if (!at(base + n, 1)) return {"a NEEDED name outside the file"};
      out.needed.emplace_back(f.data() + base + n);
    }
  }
  return out;
}

Linkage linkageOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> f((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (f.size() < EI_NIDENT || std::memcmp(f.data(), ELFMAG, SELFMAG) != 0) return {"not an ELF file"};
  if (f[EI_CLASS] == ELFCLASS64) return linkageOf<Elf64_Ehdr, Elf64_Phdr, Elf64_Dyn>(f);
  if (f[EI_CLASS] == ELFCLASS32) return linkageOf<Elf32_Ehdr, Elf32_Phdr, Elf32_Dyn>(f);
  return {"unknown ELF class"};
}

std::string joined(const std::vector<std::string>& v) {
  std::string s;
  for (const auto& x : v) s += (s.empty() ? "" : " ") + x;
  return s;
}

TEST(StaticExecutable, TheProviderNeedsNoSharedLibrary) {
  // The reader itself, on this dynamically linked test program: it must see what it looks for.
  const Linkage self = linkageOf(std::filesystem::read_symlink("/proc/self/exe").string());
  ASSERT_EQ(self.error, "");
  EXPECT_TRUE(self.interpreter);
  EXPECT_NE(joined(self.needed).find("libc.so"), std::string::npos) << joined(self.needed);

  if (!ZERV_E2E_STATIC_PROVIDER) GTEST_SKIP() << kNotStatic;
  const std::string bin = providerBinary();
  if (bin.empty()) GTEST_SKIP() << "terraform-provider-zerv not built";
  const Linkage l = linkageOf(bin);
  ASSERT_EQ(l.error, "");
  EXPECT_FALSE(l.interpreter) << "the program asks for a dynamic loader";
  EXPECT_TRUE(l.needed.empty()) << "NEEDED: " << joined(l.needed);
}

// A name /etc/hosts gives a loopback address (other than "localhost", which curl answers itself),
// preferring 127.0.0.1 where the fake platform listens; "" when there is none.
std::pair<std::string, std::string> loopbackHostName() {
  std::ifstream in("/etc/hosts");
  std::pair<std::string, std::string> found;
  for (std::string line; std::getline(in, line);) {
    line = line.substr(0, line.find('#'));
    std::istringstream words(line);
    std::string addr, name;
    if (!(words >> addr) || addr.rfind("127.", 0) != 0) continue;
    while (words >> name) {
      if (name == "localhost" || name.rfind("localhost.", 0) == 0 || name.starts_with("ip6-")) continue;
      if (addr == "127.0.0.1") return {name, addr};
      if (found.first.empty()) found = {name, addr};
    }
  }
  return found;
}

// The C library of a static program would still use the host's name service set-up (nscd, NSS
// modules built for the host's own C library) for every lookup. The provider resolves through c-ares
// instead: traced at its system calls while it reaches the platform under a name of /etc/hosts, it
// reads the file itself, sends no DNS query (the file answered) and never asks nscd nor loads a module.
TEST(StaticExecutable, ResolvesNamesWithoutTheHostsNameService) {
  if (!ZERV_E2E_STATIC_PROVIDER) GTEST_SKIP() << kNotStatic;
  const std::string bin = providerBinary();
  if (bin.empty()) GTEST_SKIP() << "terraform-provider-zerv not built";
  const char* straceBin = "/usr/bin/strace";
  if (!std::filesystem::exists(straceBin) || std::system("/usr/bin/strace -qq -o /dev/null true") != 0) {
    GTEST_SKIP() << "strace is not installed or cannot trace here";
  }
  const auto [name, addr] = loopbackHostName();
  if (name.empty()) GTEST_SKIP() << "/etc/hosts names no loopback address but localhost";

  std::string dir = (std::filesystem::temp_directory_path() / "zerv-static-XXXXXX").string();
  ASSERT_NE(::mkdtemp(dir.data()), nullptr);
  const std::string log = dir + "/trace", wrapper = dir + "/provider";
  {
    std::ofstream w(wrapper);
    w << "#!/bin/sh\nexec " << straceBin << " -f -qq -o '" << log << "' -e trace=open,openat,connect '" << bin
      << "' \"$@\"\n";
  }
  std::filesystem::permissions(wrapper, std::filesystem::perms::owner_all);

  FakePlatform platform;
  {
    Terraform tf(Terraform::Options{.binary = wrapper, .env = {{"no_proxy", name}, {"NO_PROXY", name}}});
    const std::string url = "http://" + name + ":" + std::to_string(platform.server().port());
    const auto provider = nlohmann::json{{"api_url", url}, {"token", "t"}}.dump();
    auto d = tf.refresh(Configuration{.provider = provider, .data = {{"zerv_region", "r", R"({"id": "r-us"})"}}});
    // The name was resolved (whatever the platform then said); where it means 127.0.0.1 the platform
    // was reached, elsewhere on the loopback nothing listens.
    EXPECT_EQ(d.toString().find("resolve"), std::string::npos) << d.toString() << "\n" << tf.pluginLogs();
    if (addr == "127.0.0.1") {
      EXPECT_FALSE(platform.server().requests().empty());
    }
  }

  std::ifstream in(log);
  std::stringstream trace;
  trace << in.rdbuf();
  const std::string t = trace.str();
  EXPECT_NE(t.find("\"/etc/hosts\""), std::string::npos) << "no lookup was traced:\n" << t;
  EXPECT_EQ(t.find("htons(53)"), std::string::npos) << t;
  EXPECT_EQ(t.find("nscd"), std::string::npos) << t;
  EXPECT_EQ(t.find("libnss_"), std::string::npos) << t;
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace zervtest
