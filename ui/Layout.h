#pragma once
// The main window's controls as one table: type, container, text, place and size in twips
// (15 twips to a pixel), tab index, tooltip, font and colour. The window is built from it.

#include "sensor/SensorTypes.h"

#include <QColor>

#include <iterator>
#include <span>

namespace kt::layout {

enum class Kind {
    Tabs,
    Picture,
    Label,
    Frame,
    Button,
    DropDown,
    TextBox,
    Spin,
    Gauge,
    Chart,
    Lamp
};

inline constexpr int kTwipsPerPixel = 15;
constexpr int Px(int twips) {
    return twips / kTwipsPerPixel;
}

// The client area of the window.
inline constexpr int kClientWidth = 10785;
inline constexpr int kClientHeight = 6000;

// The font family of every control; the program maps it to a font of this system.
inline constexpr char kFontFamily[] = "MS Sans Serif";

struct FontStyle {
    double points = 8.25;
    bool bold = false;
};

inline constexpr FontStyle kNormal{};
inline constexpr FontStyle kFrameCaption{8.25, true};
inline constexpr FontStyle kTitle{24, true};
inline constexpr FontStyle kVersionBold{13.5, true};
inline constexpr FontStyle kVersion{13.5, false};

inline constexpr QColor kDarkGreen(0, 64, 0);
inline constexpr QColor kAlertGreen(0, 128, 0);

// How a control departs from the plain one of its kind.
enum Style : unsigned {
    kPlain = 0,
    kHidden = 1,   // hidden at start
    kBorder = 2,   // a single-line border
    kCentred = 4,  // text centred
    kAutoSize = 8, // a label sized to its text, from its place in the table
};

struct Control {
    const char* name;
    Kind kind;
    // "frmMain" for the tab control, "SSTab1:N" for a control on tab N, else the frame's name.
    const char* container;
    const char* text;             // caption, or the items of a drop-down list separated by '|'
    int left, top, width, height; // twips, from the container's top-left corner
    int tabIndex;                 // -1: none
    unsigned style = kPlain;
    const char* tooltip = "";
    FontStyle font = kNormal;
    QColor color = QColor(); // text colour; invalid: the palette's
};

inline constexpr const char* kGaugeTip = "Drag the sliders to change the limits";
inline constexpr const char* kChartTip =
    "Drag the arrows at the edges of this graph to zoom in and out";
inline constexpr const char* kLampTip = "Interrupt Status: Green=OK, Red=Bad, Invisible=Disabled";

// Every control of the window, containers before what they hold.
std::span<const Control> Controls();

// A control and the label whose text names it.
struct LabelFor {
    const char* control;
    const char* label;
};

// Every labelled control of the window.
std::span<const LabelFor> Labels();

// What shows each sensor type while it is selected, in the order of kSensorTypes: the
// objectNames of its gauge and strip chart, and the chart's caption (UTF-8).
struct TypeDisplay {
    const char* gauge;
    const char* chart;
    const char* chartCaption;
};
inline constexpr TypeDisplay kTypeDisplays[] = {
    {"ggeTemp1", "Strip2", "KT5820 Temperature (°C)"},
    {"ggeTemp2", "Strip3", "KT5821 Temperature (°C)"},
};
static_assert(std::size(kTypeDisplays) == std::size(kSensorTypes));
constexpr const TypeDisplay& TypeDisplayOf(Device device) {
    return kTypeDisplays[TypeIndex(device)];
}

// The tab control's tabs, in order.
inline constexpr const char* kTabs[] = {"General", "Readings", "Settings"};

} // namespace kt::layout
