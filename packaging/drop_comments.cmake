# Run by CPack on the staged files before it packages them: the programs lose their .comment and
# .note sections (as dh_strip does); .note.gnu.build-id and the ABI tag stay.
find_program(OBJCOPY objcopy REQUIRED)
file(GLOB_RECURSE staged LIST_DIRECTORIES false "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*")
foreach(file IN LISTS staged)
    get_filename_component(name "${file}" NAME)
    if(name STREQUAL "tolvane" OR name STREQUAL "tolvane-document-worker")
        execute_process(COMMAND ${OBJCOPY} --remove-section=.comment --remove-section=.note "${file}"
                        COMMAND_ERROR_IS_FATAL ANY)
    endif()
endforeach()
