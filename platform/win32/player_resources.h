#pragma once

// Resource ids of the player's executable: the setup dialog and its controls.
#define IDD_SETUP 101
#define IDC_WINDOWED 1003
#define IDC_RESOLUTION 1005
