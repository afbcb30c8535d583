// Reads the server's answer lines into the work records of the query they answer.
#ifndef LUMORECO_PROTOCOL_ANSWER_PARSER_H
#define LUMORECO_PROTOCOL_ANSWER_PARSER_H

#include <cstdint>

#include "common/WorkRecord.h"

namespace lumoreco {

// What an answer left of the records it answered.
enum AnswerSummary : int32_t {
    kAnswerLeftRetries = 0,  // at least one record is at RECO_STATUS_RETRY
    kAnswerSettledAll = 1,   // no record is left at RECO_STATUS_RETRY
    kAnswerMissing = 2,      // no answer: for a null text or null records nothing changed; for an
                             // empty text every record is set to RECO_STATUS_NO_ANSWER
};

// The match evidence of one recognised record (answer field 10), which the work record has no
// room for: the decision's score, 0 to 1 (-1 when the answer gave none), and how it settled
// (empty when the answer gave none).
struct AnswerEvidence {
    double score = -1.0;
    char settledBy[32] = {};
};

// Reads the answer lines into the records, and with evidence (null, or one per record) each
// recognised record's evidence. The text is changed in place.
AnswerSummary ParseAnswer(char* answerText, RECO_ITEM* items, int32_t count,
                          AnswerEvidence* evidence = nullptr);

}  // namespace lumoreco

#endif
