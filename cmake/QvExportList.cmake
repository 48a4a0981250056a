# The list of the exports (QUENVAR_EXPORTS in include/quenvar/quenvar_exports.h) as CMake lists,
# expanded by the C compiler's own preprocessor, so CMake reads what a compiler reads. Works at
# configure time and in script mode (cmake -P).
#
#   qv_read_export_list(<c compiler> <include dir> <ordinals var> <names var> <bytes var>
#                       [<return types var>])
#
# Sets the variables to parallel lists, in the list's order.
set(QV_EXPORT_LIST_SOURCE ${CMAKE_CURRENT_LIST_DIR}/quenvar_export_list.c)

function(qv_read_export_list compiler include_dir out_ordinals out_names out_bytes)
  set(out_returns "${ARGV5}")
  execute_process(
    COMMAND ${compiler} -E -P -I ${include_dir} ${QV_EXPORT_LIST_SOURCE}
    OUTPUT_VARIABLE expanded ERROR_VARIABLE errors RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "cannot expand QUENVAR_EXPORTS with ${compiler}: ${errors}")
  endif()
  string(REGEX MATCHALL "qv_export +[0-9]+ +[A-Za-z_][A-Za-z0-9_]* +[0-9]+ +[A-Za-z_][A-Za-z0-9_]*"
               entries "${expanded}")
  set(ordinals "")
  set(names "")
  set(bytes "")
  set(returns "")
  foreach(entry IN LISTS entries)
    string(REGEX MATCH "qv_export +([0-9]+) +([A-Za-z0-9_]+) +([0-9]+) +([A-Za-z0-9_]+)" _
                 "${entry}")
    list(APPEND ordinals ${CMAKE_MATCH_1})
    list(APPEND names ${CMAKE_MATCH_2})
    list(APPEND bytes ${CMAKE_MATCH_3})
    list(APPEND returns ${CMAKE_MATCH_4})
  endforeach()
  if(names STREQUAL "")
    message(FATAL_ERROR "QUENVAR_EXPORTS expanded to no entry: ${expanded}")
  endif()
  set(${out_ordinals} "${ordinals}" PARENT_SCOPE)
  set(${out_names} "${names}" PARENT_SCOPE)
  set(${out_bytes} "${bytes}" PARENT_SCOPE)
  if(out_returns)
    set(${out_returns} "${returns}" PARENT_SCOPE)
  endif()
endfunction()
