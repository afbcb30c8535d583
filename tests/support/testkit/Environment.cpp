/*
 * Sets and removes variables of this process, and puts one back at the end of a scope. The guard
 * reads the old state when it is built; its destructor sets or unsets accordingly, overriding
 * whatever the test did in between.
 */
#include "testkit/Environment.h"

#include <stdlib.h>

#include <utility>

namespace lumoreco::testkit {

void SetVariable(const std::string& name, const std::string& value) {
#if defined(_WIN32)
    // Changes the C runtime's copy and the process environment, which the Windows calls read.
    ::_putenv_s(name.c_str(), value.c_str());
#else
    ::setenv(name.c_str(), value.c_str(), 1);
#endif
}

void UnsetVariable(const std::string& name) {
#if defined(_WIN32)
    ::_putenv_s(name.c_str(), "");
#else
    ::unsetenv(name.c_str());
#endif
}

ScopedVariable::ScopedVariable(std::string name) : name_(std::move(name)) {
    const char* old = ::getenv(name_.c_str());
    // A variable set to the empty text still gives a non-null pointer, so it counts as having a
    // value.
    hadValue_ = old != nullptr;
    // Copied, because a later setenv may invalidate getenv's pointer.
    if (hadValue_) oldValue_ = old;
}

ScopedVariable::ScopedVariable(std::string name, const std::string& value) : ScopedVariable(std::move(name)) {
    SetVariable(name_, value);
}

ScopedVariable::~ScopedVariable() {
    if (hadValue_) {
        SetVariable(name_, oldValue_);
    } else {
        UnsetVariable(name_);
    }
}

}  // namespace lumoreco::testkit
