# Installs one configuration of the bundled kit with an spath line that names
# the installed kit's directory, so that kervo finds the samples from any
# directory. Run by `cmake --install` with KIT_CONFIG (the source file) and
# KIT_DIR (the kit's directory, relative to the install prefix or absolute).
# The prefix is the one given at install time; DESTDIR only moves the file.
if(IS_ABSOLUTE "${KIT_DIR}")
  set(dir "${KIT_DIR}")
else()
  set(dir "${CMAKE_INSTALL_PREFIX}/${KIT_DIR}")
endif()
get_filename_component(dir "${dir}" ABSOLUTE)
# A configuration's words cannot hold blanks, so neither can its sample path.
if(dir MATCHES "[ \t]")
  message(FATAL_ERROR "The kit's directory '${dir}' holds a blank, which a configuration cannot name: "
                      "choose a prefix without blanks")
endif()
get_filename_component(name "${KIT_CONFIG}" NAME)
set(target "$ENV{DESTDIR}${dir}/${name}")
file(READ "${KIT_CONFIG}" text)
message(STATUS "Installing: ${target}")
# The spath line comes first: a sample's path is fixed where it is first named.
file(WRITE "${target}"
     "# Installed copy: the spath line names the kit's directory, so that this\n"
     "# configuration works from any directory (the rest is the bundled file).\n"
     "spath ${dir}/\n\n${text}")
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${target}")
