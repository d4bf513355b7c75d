// The program's icon on every window: the PNGs of its desktop icon.
#pragma once

// Needs the QApplication.
void SetAppIcon();
