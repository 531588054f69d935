#pragma once

#include <juce_graphics/juce_graphics.h>

namespace quorvel::face
{
// Colours of the receiver's face.
const juce::Colour kInk{0xff3a3937};
const juce::Colour kLight{0xffe2e1db};
const juce::Colour kGrey{0xff969591};
// Grey words on the light plate and ground: kGrey reads at about 2:1 there, this one at 4.5:1 and more.
const juce::Colour kPlateGrey{0xff54534f};
const juce::Colour kOrange{0xffe29646};
// Dark enough that the tag's light words read at 4.5:1.
const juce::Colour kTagBg{0xff986028};
const juce::Colour kTagInk{0xfffaf0e1};
const juce::Colour kTrail{0xffcdcdc8};
const juce::Colour kMenuBg{27, 27, 26};
const juce::Colour kGround{238, 238, 236};

// Still pictures of the face: QUORVEL_SNAPSHOT_CONNECTED paints the live view with fixed texts whatever the
// engine does, QUORVEL_SNAPSHOT_DEMO swaps in the demo texts. Each is read once per process.
bool snapshotConnected();
bool snapshotDemo();
} // namespace quorvel::face
