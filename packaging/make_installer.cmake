# Writes a per-user installer: the configured installer script with the payload's line and checksum filled
# in, followed by the payload, a gzip-compressed tar archive of the stripped program, the launcher entry and
# the icons.
#
#   cmake -DPROGRAM=... -DPACKAGE=... -DLAUNCHER=... -DICONS=... -DSCRIPT=... -DSTRIP=... -DWORK=...
#         -DOUTPUT=... -P make_installer.cmake

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "Failed: ${ARGN}")
  endif()
endfunction()

file(REMOVE_RECURSE ${WORK})
set(payload ${WORK}/payload)
file(MAKE_DIRECTORY ${payload})
file(COPY_FILE ${PROGRAM} ${payload}/${PACKAGE})
run(${STRIP} --strip-unneeded ${payload}/${PACKAGE})
file(COPY_FILE ${LAUNCHER} ${payload}/launcher.desktop)
file(COPY ${ICONS} DESTINATION ${payload})
run(tar --sort=name --owner=0 --group=0 --numeric-owner -czf ${WORK}/payload.tar.gz -C ${payload} .)

file(SHA256 ${WORK}/payload.tar.gz PAYLOAD_SHA256)
file(READ ${SCRIPT} script)
string(REGEX MATCHALL "\n" lines "${script}")
list(LENGTH lines count)
math(EXPR PAYLOAD_LINE "${count} + 1")
configure_file(${SCRIPT} ${WORK}/installer.sh @ONLY)
run(sh -c "cat \"$0\" \"$1\" > \"$2\"" ${WORK}/installer.sh ${WORK}/payload.tar.gz ${OUTPUT}.tmp)
file(CHMOD ${OUTPUT}.tmp PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                    WORLD_READ WORLD_EXECUTE)
file(RENAME ${OUTPUT}.tmp ${OUTPUT})
file(REMOVE_RECURSE ${WORK})
