// Reads the server's answer lines into the work records of the query they answer.
#ifndef LUMORECO_PROTOCOL_ANSWER_PARSER_H
#define LUMORECO_PROTOCOL_ANSWER_PARSER_H

#include <cstdint>

#include "records/RecoItem.h"

namespace lumoreco {

// 1: no record is left at RECO_STATUS_RETRY; 0: at least one is; 2: no answer (null text or
// records: nothing changed; empty text: every record set to RECO_STATUS_NO_ANSWER). The text is
// changed in place.
int32_t ParseAnswer(char* answerText, RECO_ITEM* items, int32_t count);

}  // namespace lumoreco

#endif
