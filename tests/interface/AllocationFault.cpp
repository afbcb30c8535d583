#include "AllocationFault.h"

#include <new>

namespace {
std::size_t g_failSize = 0;
bool g_armed = false;
bool g_struck = false;
}  // namespace

namespace lumoreco::testkit {

void FailNextNothrowArray(std::size_t size) {
    g_failSize = size;
    g_armed = true;
    g_struck = false;
}

bool DisarmAllocationFault() {
    const bool struck = g_struck;
    g_armed = false;
    g_struck = false;
    return struck;
}

}  // namespace lumoreco::testkit

// Replaces the program's nothrow array allocation. Everything but the armed fault goes to the
// ordinary array allocation, so the matching delete[] (and a sanitizer's bookkeeping) stays as
// it would be.
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    if (g_armed && size == g_failSize) {
        g_armed = false;
        g_struck = true;
        return nullptr;
    }
    try {
        return ::operator new[](size);
    } catch (...) {
        return nullptr;
    }
}
