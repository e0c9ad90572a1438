// A fuzz target: one function over an input of bytes that must neither crash nor break the invariant it
// checks. scripts/fuzz.sh builds each target file into a libFuzzer binary (clang); the normal suite
// builds all of them into one replay test (GCC) that runs every target over its committed corpus,
// fuzz/corpus/<target>/.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace zervfuzz {

using Target = void (*)(std::string_view input);
bool registerTarget(const char* name, Target target);

// Breaks off the run with a message: the fuzzer records the input, the replay test fails.
[[noreturn]] inline void violated(const char* what, const std::string& detail) {
  std::fprintf(stderr, "fuzz invariant violated: %s\n%s\n", what, detail.c_str());
  std::abort();
}

}  // namespace zervfuzz

#define ZERV_FUZZ_CHECK(cond, detail) \
  do {                                \
    if (!(cond)) ::zervfuzz::violated(#cond, (detail)); \
  } while (0)

#ifdef ZERV_FUZZ_LIBFUZZER
#define ZERV_FUZZ_ENTRY(name)                                                          \
  extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) { \
    zervFuzz_##name(std::string_view(reinterpret_cast<const char*>(data), size));       \
    return 0;                                                                          \
  }
#else
#define ZERV_FUZZ_ENTRY(name) \
  namespace {                 \
  const bool zervFuzzRegistered_##name = ::zervfuzz::registerTarget(#name, zervFuzz_##name); \
  }
#endif

#define ZERV_FUZZ_TARGET(name)                        \
  static void zervFuzz_##name(std::string_view input); \
  ZERV_FUZZ_ENTRY(name)                                \
  static void zervFuzz_##name(std::string_view input)
