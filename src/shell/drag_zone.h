#pragma once

// Whether a left press at client point (x, y) moves the window: the parts
// of the top strip that the page leaves free of buttons.
inline bool in_drag_zone(int x, int y)
{
    return y <= 69 && (x <= 80 || (x >= 473 && x <= 699));
}
