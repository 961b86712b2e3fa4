# Run by CPack once the zip is made: the module's debug symbols go beside it.
file(COPY ${CPACK_ZEB_SYMBOLS_FILE} DESTINATION ${CPACK_PACKAGE_DIRECTORY})
