#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace kestrimon::test
{
/** Sets an environment variable (nullptr unsets it) for one scope and puts the old value, or
    its absence, back. Only for the test's own thread while no other thread reads the
    environment. */
class ScopedEnvironment
{
public:
    ScopedEnvironment (const char* nameToSet, const char* value) : name (nameToSet)
    {
        if (const char* old = std::getenv (name.c_str()))
            previous = std::string (old);

        if (value != nullptr)
            ::setenv (name.c_str(), value, 1);
        else
            ::unsetenv (name.c_str());
    }

    ~ScopedEnvironment()
    {
        if (previous)
            ::setenv (name.c_str(), previous->c_str(), 1);
        else
            ::unsetenv (name.c_str());
    }

    ScopedEnvironment (const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator= (const ScopedEnvironment&) = delete;

private:
    std::string name;
    std::optional<std::string> previous;
};
} // namespace kestrimon::test
