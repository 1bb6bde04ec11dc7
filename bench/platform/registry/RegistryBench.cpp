// The registry's enumeration of one key holding many values, and the cost of
// one value written (its transaction and what follows it).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/registry/Registry.h"

namespace {

namespace fs = std::filesystem;
using namespace platform::registry;

// Times a full enumeration and single writes through Key against a throwaway database. Both
// benchmarks build a TempRegistry before opening kKey, because its constructor sets
// QUENFOR_REGISTRY and calls reset(). Key is declared after it and so is destroyed first, ahead of
// the folder's removal. An unexpected result aborts the process instead of giving a figure.
const char* const kKey = "Software\\Quenfor\\Many";

// A fresh database in a temporary folder for the benchmark's lifetime.
class TempRegistry {
 public:
  TempRegistry() {
    std::string tmpl = (fs::temp_directory_path() / "quenfor-regbench-XXXXXX").string();
    // mkdtemp replaces the X's in place, so it needs a writable string, and dir_ is copied only
    // afterwards.
    if (!mkdtemp(tmpl.data())) std::abort();
    dir_ = tmpl;
    setenv("QUENFOR_REGISTRY", (dir_ + "/registry.db").c_str(), 1);
    reset();
  }
  ~TempRegistry() {
    reset();
    fs::remove_all(dir_);
  }

 private:
  std::string dir_;
};

void BM_EnumerateValues(benchmark::State& state) {
  TempRegistry registry;
  const int count = int(state.range(0));
  Key key;
  if (key.open(Root::CurrentUser, kKey, true) != ERROR_SUCCESS) std::abort();
  for (int i = 0; i < count; ++i)
    if (key.setString("Value" + std::to_string(i), "data " + std::to_string(i)) != ERROR_SUCCESS)
      std::abort();
  for (auto _ : state) {
    DWORD seen = 0;
    for (DWORD i = 0;; ++i) {
      char name[64];
      char data[64];
      // Passed by address, so the sizes are set to the full 64 bytes again before each call.
      DWORD nameSize = sizeof name, dataSize = sizeof data, type = 0;
      const LONG rc = key.enumValue(i, name, &nameSize, &type, data, &dataSize);
      // The only normal way out: 1000 values take 1001 calls.
      if (rc == ERROR_NO_MORE_ITEMS) break;
      if (rc != ERROR_SUCCESS) std::abort();
      ++seen;
    }
    if (seen != DWORD(count)) std::abort();
    benchmark::DoNotOptimize(seen);
  }
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_EnumerateValues)->Arg(1000)->Arg(4000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_WriteValue(benchmark::State& state) {
  TempRegistry registry;
  Key key;
  if (key.open(Root::CurrentUser, kKey, true) != ERROR_SUCCESS) std::abort();
  const std::string data(std::size_t(state.range(0)), 'x');
  int i = 0;
  // Names cycle from Value0 to Value63: the first 64 writes add values, later ones overwrite them,
  // so the key stops growing.
  for (auto _ : state)
    if (key.setString("Value" + std::to_string(i++ % 64), data) != ERROR_SUCCESS) std::abort();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WriteValue)->Arg(16)->Arg(4096)->Unit(benchmark::kMicrosecond);

}  // namespace
