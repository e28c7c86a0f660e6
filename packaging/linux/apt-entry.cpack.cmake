# Read by cpack. A package made with a repository (ZARVO_APT_REPOSITORY in the environment) adds
# the repository's apt entry when installed, unless one is there already (a player's own edit is
# kept), and removes it when purged. Written by the maintainer scripts, not shipped as a file:
# Debian's rules leave /etc/apt/sources.list.d to the administrator (lintian:
# package-installs-apt-sources), as other vendors' packages do it.
# ZARVO_PACKAGE_DIR puts the package elsewhere than build/packages (a test's own folder).
if(NOT "$ENV{ZARVO_PACKAGE_DIR}" STREQUAL "")
    set(CPACK_OUTPUT_FILE_PREFIX "$ENV{ZARVO_PACKAGE_DIR}")
endif()
set(url "$ENV{ZARVO_APT_REPOSITORY}")
if(NOT url STREQUAL "")
    # The address lands in a shell script: a plain http(s) URL only.
    if(NOT url MATCHES "^https?://[A-Za-z0-9._~:/@%+-]+$")
        message(FATAL_ERROR "ZARVO_APT_REPOSITORY '${url}' is not a plain http(s) address")
    endif()
    set(entry /etc/apt/sources.list.d/zarvo-launcher.sources)
    file(MAKE_DIRECTORY "${CPACK_ZARVO_SCRIPTS_DIR}")
    file(WRITE "${CPACK_ZARVO_SCRIPTS_DIR}/postinst" "#!/bin/sh
set -e
if [ \"$1\" = configure ] && [ ! -e ${entry} ]; then
    rm -f ${entry}.new
    cat >${entry}.new <<'ENTRY'
Types: deb
URIs: ${url}
Suites: stable
Components: main
Signed-By: /usr/share/keyrings/zarvo-launcher.gpg
ENTRY
    mv ${entry}.new ${entry}
fi
")
    file(WRITE "${CPACK_ZARVO_SCRIPTS_DIR}/postrm" "#!/bin/sh
set -e
if [ \"$1\" = purge ]; then
    rm -f ${entry}
fi
")
    file(CHMOD "${CPACK_ZARVO_SCRIPTS_DIR}/postinst" "${CPACK_ZARVO_SCRIPTS_DIR}/postrm"
         PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA "${CPACK_ZARVO_SCRIPTS_DIR}/postinst;${CPACK_ZARVO_SCRIPTS_DIR}/postrm")
endif()
