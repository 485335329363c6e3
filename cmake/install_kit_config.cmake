# Installs one configuration of the bundled kit, made true for where it is
# installed: the bundled file's paragraph that sends the user to the current
# directory (or to an spath line of their own) gives way to an spath line that
# names the installed kit's directory, so that kervo finds the samples from any
# directory. Run by `cmake --install` with KIT_CONFIG (the source file) and
# KIT_DIR (the kit's directory, relative to the install prefix or absolute).
include("${CMAKE_CURRENT_LIST_DIR}/install_paths.cmake")
get_filename_component(name "${KIT_CONFIG}" NAME)
file(READ "${KIT_CONFIG}" text)
# As tools/kit_generator.cpp writes it; a generator that words it otherwise
# must change this too, or the installed file would tell the user to run
# kervo in the kit's directory.
set(first_line "# Sample names are looked up in the current directory")
set(last_line "# its trailing slash) at the top of a copy of this file.\n")
string(FIND "${text}" "${first_line}" start)
string(FIND "${text}" "${last_line}" end)
if(start LESS 0 OR end LESS start)
  message(FATAL_ERROR "${KIT_CONFIG} holds no paragraph that says where samples are looked up, "
                      "which cmake/install_kit_config.cmake replaces")
endif()
string(LENGTH "${last_line}" last_length)
math(EXPR after "${end} + ${last_length}")
string(SUBSTRING "${text}" 0 ${start} before_text)
string(SUBSTRING "${text}" ${after} -1 after_text)
# The spath line stands before every sample name: a sample's path is fixed
# where it is first named.
string(CONCAT installed_text "${before_text}"
  "# Sample names are looked up in the installed kit's directory, which this\n"
  "# spath line names, so that this configuration works from any directory.\n"
  "spath ${kit_dir}/\n${after_text}")
kervo_install_text("${kit_dir}/${name}" installed_text)
