#include "engine/status_watcher.h"

// The watcher thread is not built yet: the launch starts nothing here.
int StartStatusWatcher(int /*index*/) { return 1; }
