# What every Windows program and DLL of the project gets, so that the same
# commit builds the same bytes wherever it is built and a debugger finds
# its way in what ships:
#   - the time stamps of the COFF header and the debug directory are the
#     commit's time (KAVO_SOURCE_DATE_EPOCH), not the build's;
#   - the source paths are mapped off the machine's folders (the top-level
#     CMakeLists.txt), and so are the object files' in the PDB (below);
#   - kavo_windows_binary(TARGET ...) adds a version resource and a PDB
#     named by its file name alone.
add_link_options(-Wl,--Xlink=-timestamp:${KAVO_SOURCE_DATE_EPOCH}
  # Object files named by relative paths are made absolute in the PDB
  # against this folder, not the build's own.
  -Wl,--Xlink=-pdbsourcepath:${KAVO_MAPPED_BUILD_DIR})

set(KAVO_COPYRIGHT "Copyright (c) 2026 The kavo_openvpn developers")

# kavo_windows_binary(TARGET DESCRIPTION text)
#   The target's version resource (product, file version, copyright, its
#   description and file name), its PE image version (the project's major
#   and minor version), and its PDB beside it, named in its debug directory
#   by the file name alone (a debugger then finds it beside the binary or on
#   a symbol path, wherever it was built).
function(kavo_windows_binary target)
  cmake_parse_arguments(arg "" "DESCRIPTION" "" ${ARGN})
  get_target_property(type ${target} TYPE)
  get_target_property(output_name ${target} OUTPUT_NAME)
  if(NOT output_name)
    set(output_name ${target})
  endif()
  set(kavo_rc_description "${arg_DESCRIPTION}")
  set(kavo_rc_internal_name ${output_name})
  if(type STREQUAL "SHARED_LIBRARY")
    set(kavo_rc_file_type VFT_DLL)
    set(kavo_rc_file_name ${output_name}.dll)
  else()
    set(kavo_rc_file_type VFT_APP)
    set(kavo_rc_file_name ${output_name}.exe)
  endif()
  configure_file(${CMAKE_SOURCE_DIR}/cmake/version.rc.in ${CMAKE_CURRENT_BINARY_DIR}/${target}.version.rc @ONLY)
  target_sources(${target} PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/${target}.version.rc)
  # (lld's MinGW driver takes --major-image-version but does not write it.)
  target_link_options(${target} PRIVATE
    -Wl,--Xlink=-version:${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR})
  target_link_options(${target} PRIVATE
    $<$<CONFIG:Debug,RelWithDebInfo>:-Wl,--pdb= -Wl,--Xlink=-pdbaltpath:%_PDB%>)
endfunction()
