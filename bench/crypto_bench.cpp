// Throughput of the off-site envelope and of object-name derivation.
// Target: AES-256-GCM sealing and opening at 1 GB/s or more on a machine
// with AES-NI, so that encryption never bounds a backup.
//
//   build/release/bench/bench_crypto_bench
#include <benchmark/benchmark.h>

#include <array>
#include <string>
#include <vector>

#include "crypto/CryptoPrimitives.h"
#include "crypto/VorpCrypto.h"
#include "crypto/VorpKeyMaterial.h"

namespace {

using tessaly::VorpCrypto;
using tessaly::VorpKeyMaterial::generate;

constexpr size_t kBufferBytes = size_t{64} << 20;

std::vector<uint8_t> buffer() {
  std::vector<uint8_t> b(kBufferBytes);
  for (size_t i = 0; i < b.size(); ++i) b[i] = uint8_t(i * 2654435761u >> 24);
  return b;
}

void BM_Seal64MiB(benchmark::State& state) {
  const VorpCrypto crypto(generate(), {});
  const auto plaintext = buffer();
  for (auto _ : state) {
    auto envelope = crypto.seal(plaintext);
    benchmark::DoNotOptimize(envelope.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBufferBytes));
}
BENCHMARK(BM_Seal64MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Open64MiB(benchmark::State& state) {
  const VorpCrypto crypto(generate(), {});
  const auto envelope = crypto.seal(buffer());
  for (auto _ : state) {
    auto plaintext = crypto.open(envelope);
    benchmark::DoNotOptimize(plaintext.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBufferBytes));
}
BENCHMARK(BM_Open64MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

// A large upload seals its file in parts of 16 MiB; the allocator reuses
// memory of that size, so this is the steady state of a backup.
void BM_Seal16MiBPart(benchmark::State& state) {
  const VorpCrypto crypto(generate(), {});
  auto plaintext = buffer();
  plaintext.resize(size_t{16} << 20);
  for (auto _ : state) {
    auto envelope = crypto.seal(plaintext);
    benchmark::DoNotOptimize(envelope.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(plaintext.size()));
}
BENCHMARK(BM_Seal16MiBPart)->Unit(benchmark::kMillisecond)->UseRealTime();

// The cipher alone over buffers that already exist: what AES-256-GCM costs
// apart from allocating the envelope.
void BM_CipherOnly64MiB(benchmark::State& state) {
  const auto key = generate();
  const auto plaintext = buffer();
  std::vector<uint8_t> ciphertext(plaintext.size());
  std::array<uint8_t, 12> nonce{};
  std::array<uint8_t, 16> tag{};
  const std::array<uint8_t, 5> header{'Q', 'X', 'E', '1', 1};
  for (auto _ : state) {
    tessaly::CryptoPrimitives::aes256GcmSeal(key.bytes(), nonce, header, plaintext, ciphertext, tag);
    benchmark::DoNotOptimize(tag.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBufferBytes));
}
BENCHMARK(BM_CipherOnly64MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

// Baseline: obtaining and zero-filling 64 MiB of fresh memory, which every
// 64 MiB seal or open must do for its result (glibc maps buffers this large
// anew each time).
void BM_FreshBuffer64MiB(benchmark::State& state) {
  for (auto _ : state) {
    std::vector<uint8_t> fresh(kBufferBytes);
    benchmark::DoNotOptimize(fresh.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBufferBytes));
}
BENCHMARK(BM_FreshBuffer64MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

// An envelope under a legacy key: the current key fails first, so the cost
// is about two passes.
void BM_OpenLegacy64MiB(benchmark::State& state) {
  const auto oldKey = generate();
  const VorpCrypto crypto(generate(), {oldKey});
  const auto envelope = VorpCrypto(oldKey, {}).seal(buffer());
  for (auto _ : state) {
    auto plaintext = crypto.open(envelope);
    benchmark::DoNotOptimize(plaintext.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBufferBytes));
}
BENCHMARK(BM_OpenLegacy64MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

// HMAC-SHA256 name of a typical logical key.
void BM_RemoteKey(benchmark::State& state) {
  const VorpCrypto crypto(generate(), {});
  const std::string logical = "alice/vorp.db";
  for (auto _ : state) benchmark::DoNotOptimize(crypto.remoteKey(logical, "tessaly"));
  state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_RemoteKey);

// Two HKDF-SHA256 derivations (content and name key) per context.
void BM_DeriveKeys(benchmark::State& state) {
  const auto master = generate();
  for (auto _ : state) {
    VorpCrypto crypto(master, {});
    benchmark::DoNotOptimize(&crypto);
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_DeriveKeys);

}  // namespace

BENCHMARK_MAIN();
