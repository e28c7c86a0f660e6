// What the window tells assistive technology beyond Qt Quick's defaults.
#pragma once

// Makes disabled items report the disabled state, which Qt Quick 6.4 leaves out (a screen reader
// would otherwise offer the sign-in fields as editable while a sign-in runs). Call once before
// the window is created; later calls do nothing.
void install_accessibility_factory();
