#include "FolderIcon.h"

bool quorvelSetFolderIcon(const juce::String&)
{
    return false;
}
