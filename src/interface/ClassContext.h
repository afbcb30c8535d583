// The one recognition context behind the class's static operations, made when the library is
// loaded. Its calls are not to overlap.
#ifndef LUMORECO_INTERFACE_CLASS_CONTEXT_H
#define LUMORECO_INTERFACE_CLASS_CONTEXT_H

#include "interface/RecognitionContext.h"

namespace lumoreco {

RecognitionContext& ClassContext();

}  // namespace lumoreco

#endif
