#pragma once

#include <cstdint>

// Allocations made through operator new since the program started.
uint64_t allocation_count();

// Bytes held by blocks from operator new (as the heap sizes them), and the
// most held at once since the last reset_peak_bytes().
int64_t live_bytes();
int64_t peak_bytes();
void reset_peak_bytes();
