// The clock claims are stamped with. Apart from the learning rules, since the answering service
// stamps the claims it queues and links no database.
#include <chrono>

#include "catalogue/SignatureLearning.h"

namespace lumoreco::server {

int64_t ClaimClockNow() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace lumoreco::server
