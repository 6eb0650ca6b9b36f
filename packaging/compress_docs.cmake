# Run by cpack on the staged files before it packs them: compresses the
# manual pages and the changelog with gzip -9n, as Debian installs them. The
# -n leaves out the name and time stamp, so every build gives the same bytes.
set(root "${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")
file(GLOB pages LIST_DIRECTORIES false "${root}/share/man/man*/*")
list(FILTER pages EXCLUDE REGEX "\\.gz$")
file(GLOB changelogs LIST_DIRECTORIES false "${root}/share/doc/*/changelog")
foreach(file IN LISTS pages changelogs)
  execute_process(COMMAND gzip -9nf "${file}" COMMAND_ERROR_IS_FATAL ANY)
endforeach()
