// Throughput of the per-packet work of an update: seven-bit packing, the CRC
// and the whole code packet assembly, for a full 4096-byte packet.
#include "bench/BenchInput.h"
#include "sysex/SysExCodec.h"
#include "sysex/SysExMessages.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace
{
// The buffers are made outside the timed loop, so only the packing is measured. DoNotOptimize
// keeps the compiler from dropping a call whose result is unused.
void BM_Convert87 (benchmark::State& state)
{
    auto input = randomBytes ((size_t) state.range (0));
    // Room for one extra byte per seven, started groups included: 4096 bytes get 4096 + 585 + 1 =
    // 4682.
    std::vector<unsigned char> output (input.size() + input.size() / 7 + 1);
    for (auto _ : state)
        benchmark::DoNotOptimize (Convert87 (output.data(), input.data(), (int) input.size()));
    state.SetBytesProcessed ((int64_t) state.iterations() * state.range (0));
}

void BM_CalcCrc32 (benchmark::State& state)
{
    auto input = randomBytes ((size_t) state.range (0));
    for (auto _ : state)
        benchmark::DoNotOptimize (CalcCrc32 (input.data(), (int) input.size()));
    state.SetBytesProcessed ((int64_t) state.iterations() * state.range (0));
}

void BM_AssembleCodePacket (benchmark::State& state)
{
    auto input = randomBytes (4096);
    // Far larger than the 4096 bytes that go in, and reused on each pass.
    std::vector<unsigned char> body (65536);
    for (auto _ : state)
        benchmark::DoNotOptimize (assembleCodePacket (body.data(), 0x2A, 0x0F0000, 4096, input.data()));
    // Counts the payload, not the assembled message.
    state.SetBytesProcessed ((int64_t) state.iterations() * 4096);
}
} // namespace

// Each Arg is a separate run, its value read through state.range (0).
BENCHMARK (BM_Convert87)->Arg (4096)->Arg (16383);
BENCHMARK (BM_CalcCrc32)->Arg (4096)->Arg (16383);
BENCHMARK (BM_AssembleCodePacket);
