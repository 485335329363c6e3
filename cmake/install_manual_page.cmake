# Installs a manual page, made true for where it is installed: the installed
# kit's directory, which the page names as /usr/local/share/kervo/kit (where
# the default prefix puts it), becomes the one of this install. Run by
# `cmake --install` with PAGE (the source file), MAN_DIR (the section's
# directory) and KIT_DIR, each relative to the install prefix or absolute.
include("${CMAKE_CURRENT_LIST_DIR}/install_paths.cmake")
if(IS_ABSOLUTE "${MAN_DIR}")
  set(man_dir "${MAN_DIR}")
else()
  set(man_dir "${CMAKE_INSTALL_PREFIX}/${MAN_DIR}")
endif()
file(READ "${PAGE}" text)
# Spelt for troff: a backslash starts an escape, and "\-" is the minus sign
# that a reader can copy into a command.
string(REPLACE "\\" "\\e" page_kit_dir "${kit_dir}")
string(REPLACE "-" "\\-" page_kit_dir "${page_kit_dir}")
string(REPLACE "/usr/local/share/kervo/kit" "${page_kit_dir}" text "${text}")
get_filename_component(name "${PAGE}" NAME)
kervo_install_text("${man_dir}/${name}" text)
