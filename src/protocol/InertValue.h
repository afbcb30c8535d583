// Values taken from files (tag texts, file names) go into a query line as they are, but they must
// not be able to end the line or open a field of their own: the server splits lines at "%0D%0A"
// and finds fields by "%09<name>=". Such a sequence inside a value goes out with its "%" written
// as "%25", which no server reads as a marker; everything else of the value is left alone.
#ifndef LUMORECO_PROTOCOL_INERT_VALUE_H
#define LUMORECO_PROTOCOL_INERT_VALUE_H

#include <cstddef>

namespace lumoreco {

// Room that is always enough for the inert form of a value of valueSize bytes: a marker grows by
// at most two bytes for every three it holds, so twice the size is plenty.
constexpr size_t InertValueSize(size_t valueSize) { return 2 * valueSize; }

// The value (zero-terminated, or ending at valueSize bytes) into out of outSize bytes, with every
// "%" that opens "%0D%0A" or "%09" + letters + "=" written as "%25". Always zero-terminated;
// returns the length written. With outSize of at least InertValueSize(valueSize) nothing is cut.
size_t MakeInertValue(const char* value, size_t valueSize, char* out, size_t outSize);

}  // namespace lumoreco

#endif
