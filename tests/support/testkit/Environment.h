// Environment variables a test changes for a while and must leave as it found them.
#ifndef LUMORECO_TESTKIT_ENVIRONMENT_H
#define LUMORECO_TESTKIT_ENVIRONMENT_H

#include <string>

namespace lumoreco::testkit {

// Remembers a variable and puts it back when this object goes: its old value, or unset when it
// had none. In between the test may set or unset it as it likes.
class ScopedVariable {
public:
    explicit ScopedVariable(std::string name);
    // Remembers the variable, then sets it to value.
    ScopedVariable(std::string name, const std::string& value);
    ~ScopedVariable();
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    std::string name_;
    bool hadValue_ = false;
    std::string oldValue_;
};

}  // namespace lumoreco::testkit

#endif
