# CPack runs this after it has made the packages (CPACK_POST_BUILD_SCRIPTS):
# each one rewritten so that every build of a commit gives the same bytes.
execute_process(COMMAND python3 ${CPACK_DBBACKUP_ARCHIVE_TOOL} normalize ${CPACK_PACKAGE_FILES}
                RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "the packages could not be made reproducible: ${CPACK_PACKAGE_FILES}")
endif()
