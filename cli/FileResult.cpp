#include "FileResult.h"

namespace lumoreco::cli {

const char* SettlementName(Settlement s) {
    switch (s) {
        case Settlement::kSignature:
            return "signature";
        case Settlement::kFingerprint:
            return "fingerprint";
        case Settlement::kStoredFingerprint:
            return "stored fingerprint";
        case Settlement::kNotFound:
            return "not found";
        case Settlement::kFailed:
            return "failed";
    }
    return "failed";
}

}  // namespace lumoreco::cli
