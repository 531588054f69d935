#include "TavloLook.h"

namespace quorvel::ui
{
juce::String buildLine()
{
    return "2.0.2";
}
} // namespace quorvel::ui
