#pragma once

// The life of the process up to the main window: single instance, a fresh
// log, a pending upgrade's hand-off, then the window and its message loop.
int program_entry(int argc, char **argv);
