# What the install steps share. `kit_dir`: the installed kit's directory as its
# configurations name it in their spath line, KIT_DIR (relative to the install
# prefix, or absolute) made absolute. The prefix is the one given at install
# time; DESTDIR only moves the files, so that a package names where it will be
# unpacked. A configuration's words cannot hold blanks, so neither can that
# path: the first install step includes this file, so that such a prefix is
# refused before any file is installed.
if(IS_ABSOLUTE "${KIT_DIR}")
  set(kit_dir "${KIT_DIR}")
else()
  set(kit_dir "${CMAKE_INSTALL_PREFIX}/${KIT_DIR}")
endif()
get_filename_component(kit_dir "${kit_dir}" ABSOLUTE)
if(kit_dir MATCHES "[ \t]")
  message(FATAL_ERROR "The kit's directory '${kit_dir}' holds a blank, which a configuration cannot name: "
                      "choose a prefix without blanks")
endif()

# Installs the value of the variable named `text_variable` as the file
# `target` (its path under the prefix, before DESTDIR), readable by all as
# install(FILES) leaves its files, and lists it in install_manifest.txt. The
# text is passed by name so that no backslash or semicolon in it is read again.
function(kervo_install_text target text_variable)
  set(installed "$ENV{DESTDIR}${target}")
  message(STATUS "Installing: ${installed}")
  file(WRITE "${installed}" "${${text_variable}}")
  file(CHMOD "${installed}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${installed}")
  set(CMAKE_INSTALL_MANIFEST_FILES "${CMAKE_INSTALL_MANIFEST_FILES}" PARENT_SCOPE)
endfunction()
