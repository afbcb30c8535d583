// Carries one query body to the recognition server through the player's request manager and
// leaves the decoded answer in the same buffer.
#ifndef LUMORECO_PROTOCOL_QUERY_TRANSPORT_H
#define LUMORECO_PROTOCOL_QUERY_TRANSPORT_H

#include <cstdint>

namespace lumoreco {

// body holds the zero-terminated query on entry and the zero-terminated answer (or the empty
// text) on return; capacity is the buffer's size (at least 1). Records statistics 4 and 5.
void SendQuery(char* body, uint32_t capacity);

}  // namespace lumoreco

#endif
