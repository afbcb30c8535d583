// Makes one chosen allocation fail: the next nothrow array allocation of exactly `size` bytes
// gives null, once. The library takes its query bodies that way, so a test can make a query
// builder find no memory without exhausting anything.
#ifndef LUMORECO_TESTS_INTERFACE_ALLOCATION_FAULT_H
#define LUMORECO_TESTS_INTERFACE_ALLOCATION_FAULT_H

#include <cstddef>

namespace lumoreco::testkit {

void FailNextNothrowArray(std::size_t size);
// Forgets the fault; true when it struck since it was armed.
bool DisarmAllocationFault();

}  // namespace lumoreco::testkit

#endif
