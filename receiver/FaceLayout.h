#pragma once

// The places of the faces' keys and wells, in design units (origin top left, y downwards). The art generator
// draws and lists every key box and well from these numbers, and the face's code reads them back from the
// art's "face.json", so the art and the face's layout cannot drift apart.
namespace quorvel::facelayout
{
struct Box
{
    float x, y, w, h;
};

/** A key: its name, centre and size, as "face.json" lists it. */
struct Key
{
    const char* name;
    float cx, cy, w, h;

    constexpr Box box() const { return {cx - w / 2.0f, cy - h / 2.0f, w, h}; }
};

/** A named well: a recess of the face that the code draws into. */
struct Well
{
    const char* name;
    Box box;
};

namespace keys
{
constexpr const char* header = "header";
constexpr const char* lampStream = "lamp_stream";
constexpr const char* copyKey = "copy_key";
} // namespace keys

namespace states
{
constexpr const char* up = "up";
constexpr const char* pressed = "pressed";
constexpr const char* bright = "bright";
constexpr const char* dim = "dim";
} // namespace states

namespace wells
{
constexpr const char* glass = "glass";
constexpr const char* entry = "entry";
constexpr const char* local = "local";
constexpr const char* latency = "latency";
} // namespace wells

// The header row shared by the three faces: the stream lamp on the left, the logo in the middle (drawn by
// the code, not the art), the header key on the right.
constexpr float headerMidY = 23.335f;
constexpr Key header{keys::header, 256.0f, headerMidY, 22.0f, 13.0f};
constexpr Key lampStream{keys::lampStream, 24.0f, headerMidY, 14.0f, 14.0f};
constexpr Box logo{111.18139f, 15.91f, 57.637226f, 14.85f};

/** The receiver's main screen: the status glass, the entry line and the two pick boxes, whose labels the code
    draws on the plate from the glass's left edge. */
namespace receiver
{
constexpr float width = 280.0f;
constexpr float height = 280.0f;
constexpr Well glass{wells::glass, {18.0f, 44.0f, 244.0f, 98.0f}};
constexpr Well entry{wells::entry, {18.0f, 152.0f, 244.0f, 26.0f}};
constexpr Well local{wells::local, {94.0f, 190.0f, 168.0f, 22.0f}};
constexpr Well latency{wells::latency, {94.0f, 220.0f, 168.0f, 22.0f}};
constexpr Key keys[] = {lampStream, header};
constexpr Well wells[] = {glass, entry, local, latency};
} // namespace receiver

/** The open face: the glass above one large round copy key. */
namespace open
{
constexpr float width = 280.0f;
constexpr float height = 270.0f;
constexpr Well glass{wells::glass, {18.0f, 44.0f, 244.0f, 98.0f}};
constexpr Key copyKey{keys::copyKey, 140.0f, 205.0f, 91.0f, 91.0f};
constexpr Key keys[] = {lampStream, header, copyKey};
constexpr Well wells[] = {glass};
} // namespace open

/** The collapsed face: the header row over a short glass. */
namespace collapsed
{
constexpr float width = 280.0f;
constexpr float height = 112.0f;
constexpr Well glass{wells::glass, {18.0f, 44.0f, 244.0f, 54.0f}};
constexpr Key keys[] = {lampStream, header};
constexpr Well wells[] = {glass};
} // namespace collapsed
} // namespace quorvel::facelayout
