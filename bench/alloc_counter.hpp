#pragma once

#include <cstddef>

// Allocations made through the global operator new so far, on any thread.
// Linking alloc_counter.cpp into a program replaces the global operator new.
size_t allocation_count();
