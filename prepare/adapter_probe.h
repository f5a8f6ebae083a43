// The virtual adapter probe: is a TAP adapter with the component id
// "tap0901" installed? It only reads the registry's network adapter class
// key.
#pragma once

#include "core/fixed_names.h"
#include "platform/platform.h"

// Opens the adapter class key, walks its subkeys and closes it. Returns
// get_tap_reg's number: 1 when an adapter entry with a REG_SZ ComponentId
// of "tap0901" and a REG_SZ NetCfgInstanceId is found, 0 otherwise
// (messages printed as it goes).
int FindTapAdapter();

// Whether a TAP adapter is among the subkeys of the open class key (the
// walk's messages printed as it goes); the key stays open.
bool WalkAdapterKeys(platform::RegistryKey adapter_key);
