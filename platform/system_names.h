// Names that belong to the system itself: the libraries, the registry key
// and the adapter driver that the plug-in asks about. The Linux layer
// stands in for each under the same name, so the name is written here
// once, for the layer and for the plug-in (core/fixed_names.h lists it with
// the plug-in's own names).
#pragma once

namespace platform {

// The rich-edit library that a dial-up loads and frees.
constexpr char kRichEditLibraryName[] = "RICHED20.DLL";
// The shell library whose "DllGetVersion" tells its version.
constexpr char kShellLibraryName[] = "shell32.dll";
// The network adapter class key below HKEY_LOCAL_MACHINE.
constexpr char kAdapterClassKey[] =
    "SYSTEM\\CurrentControlSet\\Control\\Class\\{4D36E972-E325-11CE-BFC1-08002BE10318}";
// The component id of the virtual adapter the engine needs.
constexpr char kTapComponentId[] = "tap0901";

}  // namespace platform
