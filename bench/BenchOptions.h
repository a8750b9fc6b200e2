#pragma once

// Options of the benchmark program beyond Google Benchmark's own, read in main() before it sees the arguments.
namespace BenchOptions
{
// Length of the audio the whole-processor benchmarks play (--seconds=N; 60 unless given).
inline int programmeSeconds = 60;
} // namespace BenchOptions
