// The expected path texts of the finder rings and centres in SVG output,
// written out by hand with their two-decimal numbers; shared by the SVG tests.
#pragma once

namespace vqr_test {

// Ring path text by ring style 0..5, in unit coordinates of the 7 x 7 pattern.
inline const char *const RING_PATHS[6] = {
    "M 0 0 H 7 V 7 H 0 Z M 1 1 H 6 V 6 H 1 Z",
    "M 0.00 3.50 A 3.50 3.50 0 1 0 7.00 3.50 A 3.50 3.50 0 1 0 0.00 3.50 Z "
    "M 1.00 3.50 A 2.50 2.50 0 1 0 6.00 3.50 A 2.50 2.50 0 1 0 1.00 3.50 Z",
    "M 1.00 0.00 H 6.00 A 1.00 1.00 0 0 1 7.00 1.00 V 6.00 A 1.00 1.00 0 0 1 6.00 7.00 "
    "H 1.00 A 1.00 1.00 0 0 1 0.00 6.00 V 1.00 A 1.00 1.00 0 0 1 1.00 0.00 Z M 1 1 H 6 V 6 H 1 Z",
    "M 2.50 0.00 H 4.50 A 2.50 2.50 0 0 1 7.00 2.50 V 4.50 A 2.50 2.50 0 0 1 4.50 7.00 "
    "H 2.50 A 2.50 2.50 0 0 1 0.00 4.50 V 2.50 A 2.50 2.50 0 0 1 2.50 0.00 Z "
    "M 2.50 1.00 H 4.50 A 1.50 1.50 0 0 1 6.00 2.50 V 4.50 A 1.50 1.50 0 0 1 4.50 6.00 "
    "H 2.50 A 1.50 1.50 0 0 1 1.00 4.50 V 2.50 A 1.50 1.50 0 0 1 2.50 1.00 Z",
    "M 0.50 0.00 H 6.50 A 0.50 0.50 0 0 1 7.00 0.50 V 6.50 A 0.50 0.50 0 0 1 6.50 7.00 "
    "H 0.50 A 0.50 0.50 0 0 1 0.00 6.50 V 0.50 A 0.50 0.50 0 0 1 0.50 0.00 Z M 1 1 H 6 V 6 H 1 Z",
    "M 1.00 0.00 H 6.00 A 1.00 1.00 0 0 1 7.00 1.00 V 6.00 A 1.00 1.00 0 0 1 6.00 7.00 "
    "H 1.00 A 1.00 1.00 0 0 1 0.00 6.00 V 1.00 A 1.00 1.00 0 0 1 1.00 0.00 Z "
    "M 1.50 1.00 H 5.50 A 0.50 0.50 0 0 1 6.00 1.50 V 5.50 A 0.50 0.50 0 0 1 5.50 6.00 "
    "H 1.50 A 0.50 0.50 0 0 1 1.00 5.50 V 1.50 A 0.50 0.50 0 0 1 1.50 1.00 Z",
};

// Centre element by centre style 0..2: {element name, everything after the
// placement attribute}.
inline const char *const CENTRES[3][2] = {
    {"path", " d=\"M 0 0 H 3 V 3 H 0 Z\"/>"},
    {"circle", " cx=\"1.5\" cy=\"1.5\" r=\"1.5\"/>"},
    {"path",
     " d=\"M 0.75 0.00 H 2.25 A 0.75 0.75 0 0 1 3.00 0.75 V 2.25 A 0.75 0.75 0 0 1 2.25 3.00 "
     "H 0.75 A 0.75 0.75 0 0 1 0.00 2.25 V 0.75 A 0.75 0.75 0 0 1 0.75 0.00 Z\"/>"},
};

}  // namespace vqr_test
