#pragma once

#include <functional>
#include <memory>

// Makes the toolkit draw at the scale the desktop asks its programs to draw at, read the way GTK and Qt programs
// read it: the GDK_SCALE variable; else the XSETTINGS Gdk/WindowScalingFactor that GNOME, XFCE and KDE publish;
// else the X resource Xft.dpi over 96, which KDE, XFCE and window-manager users set; else the toolkit's own
// choice (the toolkit alone reads only the XSETTINGS factor). Follows changes while the program runs (the X
// resources or the XSETTINGS changing); onChanged runs on the message thread after each change has taken
// effect. Lives on the message thread.
class QuorvelDesktopScaleWatch
{
public:
    explicit QuorvelDesktopScaleWatch(std::function<void()> onChanged);
    ~QuorvelDesktopScaleWatch();

    struct Impl;

private:
    std::unique_ptr<Impl> impl;
};
