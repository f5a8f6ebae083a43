// The stale engine sweep: ends every running engine process, so that a new
// engine can start without an old one in its way.
#pragma once

// Ends every process whose executable file name is exactly "openvpn.exe"
// (case-sensitive), whoever started it. Returns 1 when the walk over all
// processes completed, 0 when it stopped at the first process it could not
// open or end (its messages are printed as it goes).
int SweepStaleEngines();
