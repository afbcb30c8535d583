// Environment variables a test changes for a while and must leave as it found them.
#ifndef LUMORECO_TESTKIT_ENVIRONMENT_H
#define LUMORECO_TESTKIT_ENVIRONMENT_H

#include <string>

namespace lumoreco::testkit {

// The variable that names the system's temporary folder for this process and its children: the
// one the OS layer's GetTempFolder reads first.
#if defined(_WIN32)
inline constexpr const char* kTempFolderVariable = "TMP";
#else
inline constexpr const char* kTempFolderVariable = "TMPDIR";
#endif

// Sets or removes a variable of this process's environment, which children inherit. (On Windows a
// variable cannot be set to the empty text: that removes it.)
void SetVariable(const std::string& name, const std::string& value);
void UnsetVariable(const std::string& name);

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
