// Carries one query body to the recognition server through the player's request manager and
// leaves the decoded answer in the same buffer.
#ifndef LUMORECO_PROTOCOL_QUERY_TRANSPORT_H
#define LUMORECO_PROTOCOL_QUERY_TRANSPORT_H

#include <cstdint>

#include "protocol/QueryContext.h"

namespace lumoreco {

// What became of one exchange.
enum class Exchange {
    kAnswered,  // the request went out and an answer came back
    kEmpty,     // the request went out and no byte of answer came back
    kNotSent,   // the request did not go out, or its answer could not be handled
};

// body holds the zero-terminated query on entry and the zero-terminated answer (or the empty
// text) on return; capacity is the buffer's size (at least 1). The query goes to the context's
// server address and records statistics 4 and 5 into the context.
Exchange SendQuery(const QueryContext& context, char* body, uint32_t capacity);

}  // namespace lumoreco

#endif
