#pragma once

#include <juce_core/juce_core.h>

#include <cstdlib>
#include <optional>

namespace tavlotest
{
/** Sets (or, with no value, removes) one environment variable, and puts back what it was when it goes. */
class ScopedEnvironment
{
public:
    ScopedEnvironment(const char* variableName, std::optional<juce::String> value) : name(variableName)
    {
        if (const char* old = std::getenv(name))
            previous = juce::String::fromUTF8(old);

        apply(value);
    }

    ~ScopedEnvironment() { apply(previous); }

    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    void apply(const std::optional<juce::String>& value) const
    {
        if (value)
            ::setenv(name, value->toRawUTF8(), 1);
        else
            ::unsetenv(name);
    }

    const char* name;
    std::optional<juce::String> previous;
};
} // namespace tavlotest
