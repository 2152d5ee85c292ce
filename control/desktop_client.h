// The desktop driver-management client: found through the install directory its installer
// records for the current user, and started without arguments.
#pragma once

// True when the client's executable exists at the recorded path.
bool IsDesktopClientInstalled();
// True when the client's process was created; the control does not wait for it.
bool StartDesktopClient();
