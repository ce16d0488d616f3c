// Base64 of output payloads: the table-driven encoder in src/bridge against OpenSSL's.

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <random>
#include <string>
#include <vector>

#include "bridge/base64.h"

namespace {

std::vector<uint8_t> random_bytes(size_t n) {
  // A fixed seed gives both benchmarks the same input bytes on every run.
  std::mt19937 rng(7);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

void BM_Base64Ours(benchmark::State& state) {
  const auto in = random_bytes(static_cast<size_t>(state.range(0)));
  // The output is sized once, outside the timed loop, so only the encoding is measured.
  std::string out(bridge::base64_encoded_size(in.size()), '\0');
  for (auto _ : state) {
    bridge::base64_encode_to(in, out.data());
    benchmark::DoNotOptimize(out.data());
  }
  // Throughput is counted against the input size, not the longer encoded output.
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

void BM_Base64OpenSsl(benchmark::State& state) {
  const auto in = random_bytes(static_cast<size_t>(state.range(0)));
  // One byte more than the encoded size, for the NUL that EVP_EncodeBlock writes after the text.
  std::vector<unsigned char> out(bridge::base64_encoded_size(in.size()) + 1);
  for (auto _ : state) {
    EVP_EncodeBlock(out.data(), in.data(), static_cast<int>(in.size()));
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

BENCHMARK(BM_Base64Ours)->Arg(4096)->Arg(65536)->Arg(1 << 20);
BENCHMARK(BM_Base64OpenSsl)->Arg(4096)->Arg(65536)->Arg(1 << 20);

}  // namespace

BENCHMARK_MAIN();
