#pragma once

#include <cstdint>

// Allocations made through operator new since the program started.
uint64_t allocation_count();
