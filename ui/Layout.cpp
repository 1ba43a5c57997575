/*
 * Holds the main window's control table and its label pairs as static arrays, handed out as spans
 * that stay valid for the whole run. Rows are ordered so that each container comes before what it
 * holds: SSTab1 first, then each page's controls, and each frame before its children. Both sensor
 * types' gauges and charts share one place on the Readings page, and the second type's ggeTemp2
 * and Strip3 start hidden. Positions are in twips; cmdOneShot at 8640, 5040 sized 1575 by 375
 * becomes 576, 336 with 105 by 25 pixels. Tab indices don't follow table order, because the
 * builder sorts them.
 */
#include "ui/Layout.h"

#include "common/Version.h"

namespace kt::layout {

namespace {

using enum Kind;

// clang-format off
const Control kControls[] = {
    // name, kind, container, text, left, top, width, height, tab index, style, tooltip, font, colour
    {"SSTab1", Tabs, "frmMain", "", 0, 0, 10815, 6015, 0},

    // "General": the title page.
    {"Image2", Picture, "SSTab1:0", "", 960, 1080, 3855, 4035, -1, kBorder},
    {"Label4", Label, "SSTab1:0", "KT5820 / KT5821", 5760, 1320, 4155, 495, -1, kAutoSize, "", kTitle, kDarkGreen},
    {"Label1", Label, "SSTab1:0", "Evaluation", 5760, 1800, 2445, 555, -1, kPlain, "", kTitle, kDarkGreen},
    {"Label2", Label, "SSTab1:0", "Software", 5760, 2280, 2010, 555, -1, kPlain, "", kTitle, kDarkGreen},
    {"Label5", Label, "SSTab1:0", "Version:", 6720, 3720, 1215, 495, -1, kPlain, "", kVersionBold, kDarkGreen},
    {"Label6", Label, "SSTab1:0", kProgramVersion, 8040, 3720, 615, 495, -1, kPlain, "", kVersion, kDarkGreen},

    // "Readings".
    {"ggeTemp1", Gauge, "SSTab1:1", "", 360, 840, 1320, 4935, 24, kPlain, kGaugeTip},
    {"ggeTemp2", Gauge, "SSTab1:1", "", 360, 840, 1320, 4935, 32, kHidden, kGaugeTip},
    {"fraFlags", Frame, "SSTab1:1", "Flags", 1920, 720, 1335, 3615, 25, kPlain, "", kFrameCaption},
    {"Strip2", Chart, "SSTab1:1", "", 3600, 840, 6975, 4935, 6, kPlain, kChartTip},
    {"Strip3", Chart, "SSTab1:1", "", 1920, 840, 8655, 4935, 33, kHidden, kChartTip},
    {"cmdOneShot", Button, "SSTab1:1", "One-Shot Reading", 8640, 5040, 1575, 375, 16},

    {"Label3", Label, "fraFlags", "Alert Pin Status", 120, 600, 1080, 195, 29, kAutoSize},
    {"lblAlert", Label, "fraFlags", "", 120, 840, 1095, 255, 34, kBorder | kCentred, "", kNormal, kAlertGreen},
    {"Label7", Label, "fraFlags", "T High", 600, 1320, 480, 195, 30, kAutoSize},
    {"tglStatus1", Lamp, "fraFlags", "", 240, 1320, 255, 255, 26, kPlain, kLampTip},
    {"Label17", Label, "fraFlags", "T Low", 600, 1800, 450, 195, 31, kAutoSize},
    {"tglStatus2", Lamp, "fraFlags", "", 240, 1800, 255, 255, 27, kPlain, kLampTip},
    {"cmdARA", Button, "fraFlags", "Clear Alert", 120, 2520, 1095, 375, 28},

    // "Settings".
    {"Frame7", Frame, "SSTab1:2", "Configuration", 5040, 1320, 4575, 3375, 7, kPlain, "", kFrameCaption},
    {"Frame1", Frame, "SSTab1:2", "Options", 1560, 1320, 2775, 3375, 17, kPlain, "", kFrameCaption},

    {"Label8", Label, "Frame7", "Power Down", 360, 720, 1215, 255, 12},
    {"cmbPowerDown", DropDown, "Frame7", "Power Up|Powered Down", 360, 960, 1695, 315, 8},
    {"Label9", Label, "Frame7", "Bypass SCL/SDA Filter", 360, 2040, 1695, 255, 13},
    {"cmbFilter", DropDown, "Frame7", "Enabled|Disabled", 360, 2280, 1695, 315, 9},
    {"Label13", Label, "Frame7", "Alert Polarity", 2520, 720, 1575, 255, 15},
    {"cmbAlertPolarity", DropDown, "Frame7", "Active Low|Active High", 2520, 960, 1695, 315, 11},
    {"Label10", Label, "Frame7", "Disable Alert", 2520, 2040, 1575, 255, 14},
    {"cmbAlert", DropDown, "Frame7", "Alert Enabled|Alert Disabled", 2520, 2280, 1695, 315, 10},

    {"Label15", Label, "Frame1", "Select Device", 480, 720, 1005, 195, 18, kAutoSize},
    {"cmbDevice", DropDown, "Frame1", "KT5820|KT5821", 480, 960, 1815, 315, 19},
    {"cmdLogData", Button, "Frame1", "Log Data", 480, 1920, 1815, 375, 20},
    {"Label16", Label, "Frame1", "Log Interval", 480, 2520, 840, 195, 22, kAutoSize},
    {"txtLogInterval", TextBox, "Frame1", "", 1440, 2520, 600, 285, 21},
    {"UpDown1", Spin, "Frame1", "", 2040, 2520, 255, 285, 23},
};
// clang-format on

const LabelFor kLabels[] = {
    {"cmbPowerDown", "Label8"}, {"cmbFilter", "Label9"},  {"cmbAlertPolarity", "Label13"},
    {"cmbAlert", "Label10"},    {"cmbDevice", "Label15"}, {"txtLogInterval", "Label16"},
    {"UpDown1", "Label16"},     {"tglStatus1", "Label7"}, {"tglStatus2", "Label17"},
    {"lblAlert", "Label3"},
};

} // namespace

// BuildLayout finds each row's container among the controls it has already built, so a row placed
// before its container would find no widget of that name.
std::span<const Control> Controls() {
    return kControls;
}

// The pairs are joined only after every control exists, so their order here doesn't matter for
// lookup. Label16 is listed twice, and because JoinLabel sets a buddy only when there is none yet,
// the text box listed first becomes its buddy.
std::span<const LabelFor> Labels() {
    return kLabels;
}

} // namespace kt::layout
