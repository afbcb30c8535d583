#include "testkit/Environment.h"

#include <stdlib.h>

#include <utility>

namespace lumoreco::testkit {

ScopedVariable::ScopedVariable(std::string name) : name_(std::move(name)) {
    const char* old = ::getenv(name_.c_str());
    hadValue_ = old != nullptr;
    if (hadValue_) oldValue_ = old;
}

ScopedVariable::ScopedVariable(std::string name, const std::string& value) : ScopedVariable(std::move(name)) {
    ::setenv(name_.c_str(), value.c_str(), 1);
}

ScopedVariable::~ScopedVariable() {
    if (hadValue_) {
        ::setenv(name_.c_str(), oldValue_.c_str(), 1);
    } else {
        ::unsetenv(name_.c_str());
    }
}

}  // namespace lumoreco::testkit
