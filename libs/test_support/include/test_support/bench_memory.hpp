#pragma once

// The process's resident memory in KiB (from /proc/self/statm), 0 when it
// cannot be read. Benchmarks report growth across a run with it.
long benchResidentKib();
