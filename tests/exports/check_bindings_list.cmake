# Checks that the C#, Pascal and Python declarations in bindings/ declare the exports of
# QUENVAR_EXPORTS in ordinal order, each with the list's number of parameters and with a result
# exactly where the list's return type is not void.
#
#   cmake -DQV_CC=<c compiler> -DQV_INCLUDE=<include dir> -DQV_BINDINGS=<bindings dir>
#         -P check_bindings_list.cmake
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/QvExportList.cmake)

foreach(var QV_CC QV_INCLUDE QV_BINDINGS)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR
            "usage: cmake -DQV_CC=... -DQV_INCLUDE=... -DQV_BINDINGS=... -P check_bindings_list.cmake")
  endif()
endforeach()
qv_read_export_list(${QV_CC} ${QV_INCLUDE} list_ordinals list_names list_bytes list_returns)

# "Name(parameters) -> result|void" per export; each parameter is a 4-byte pointer on 32-bit.
set(expected "")
foreach(name bytes ret IN ZIP_LISTS list_names list_bytes list_returns)
  math(EXPR params "${bytes} / 4")
  set(result result)
  if(ret STREQUAL "void")
    set(result void)
  endif()
  list(APPEND expected "${name}(${params}) -> ${result}")
endforeach()

# The number of parameters in a parameter text: 0 when blank, else one more than its separators.
function(qv_count_params text separators out)
  string(STRIP "${text}" text)
  set(n 0)
  if(NOT text STREQUAL "")
    string(REGEX MATCHALL "[${separators}]" found "${text}")
    list(LENGTH found n)
    math(EXPR n "${n} + 1")
  endif()
  set(${out} ${n} PARENT_SCOPE)
endfunction()

# A binding's text with ';', '[' and ']' read as '|', '<' and '>': those three split or join CMake
# list elements.
function(qv_read_binding file out)
  file(READ ${file} text)
  string(REPLACE ";" "|" text "${text}")
  string(REPLACE "[" "<" text "${text}")
  string(REPLACE "]" ">" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

set(failed FALSE)
macro(qv_compare binding)
  if(found STREQUAL expected)
    list(LENGTH found count)
    message("${binding}: the ${count} exports in ordinal order, parameters and results as listed")
  else()
    string(REPLACE ";" "\n  " found_text "${found}")
    string(REPLACE ";" "\n  " expected_text "${expected}")
    message(NOTICE "FAIL: ${binding} declares\n  ${found_text}\nwhere the list has\n  ${expected_text}")
    set(failed TRUE)
  endif()
endmacro()

# C#: "[DllImport(Library, ...)] public static extern int Name(parameters)|" ([In, Out] and the
# like are attributes, not parameters).
qv_read_binding(${QV_BINDINGS}/Quenvar.cs text)
string(REGEX MATCHALL "DllImport\\(Library[^)]*\\)>[ \t\r\n]*public static extern [a-z]+ [A-Za-z]+\\([^)]*\\)"
       decls "${text}")
set(found "")
foreach(decl IN LISTS decls)
  string(REGEX MATCH "static extern ([a-z]+) ([A-Za-z]+)\\(([^)]*)\\)" _ "${decl}")
  set(result result)
  if(CMAKE_MATCH_1 STREQUAL "void")
    set(result void)
  endif()
  set(name ${CMAKE_MATCH_2})
  string(REGEX REPLACE "<[A-Za-z, ]*>" "" params "${CMAKE_MATCH_3}")
  qv_count_params("${params}" "," count)
  list(APPEND found "${name}(${count}) -> ${result}")
endforeach()
qv_compare(bindings/Quenvar.cs)

# Pascal: "function Name(A: T; B: T): Integer; ...; external QuenvarLib name 'Name';" (a
# procedure has no result; "A, B: T" declares two parameters).
qv_read_binding(${QV_BINDINGS}/Quenvar.pas text)
string(REGEX MATCHALL
       "(function|procedure) [A-Za-z]+(\\([^)]*\\))?(: [A-Za-z]+)?\\|[^|]*\\| external QuenvarLib name '[A-Za-z]+'"
       decls "${text}")
set(found "")
foreach(decl IN LISTS decls)
  string(REGEX MATCH "^(function|procedure) [A-Za-z]+(\\(([^)]*)\\))?" _ "${decl}")
  set(result result)
  if(CMAKE_MATCH_1 STREQUAL "procedure")
    set(result void)
  endif()
  set(params "${CMAKE_MATCH_3}")
  string(REGEX MATCH "name '([A-Za-z]+)'" _ "${decl}")
  set(name ${CMAKE_MATCH_1})
  qv_count_params("${params}" ",|" count)
  list(APPEND found "${name}(${count}) -> ${result}")
endforeach()
qv_compare(bindings/Quenvar.pas)

# Python: the table '"Name": (restype, <argtypes>),' (restype None: no result).
qv_read_binding(${QV_BINDINGS}/quenvar.py text)
string(REGEX MATCHALL "\"[A-Za-z]+\": \\([A-Za-z0-9_]+, <[A-Za-z0-9_., ()]*>\\)" decls "${text}")
set(found "")
foreach(decl IN LISTS decls)
  string(REGEX MATCH "\"([A-Za-z]+)\": \\(([A-Za-z0-9_]+), <([A-Za-z0-9_., ()]*)>\\)" _ "${decl}")
  set(name ${CMAKE_MATCH_1})
  set(result result)
  if(CMAKE_MATCH_2 STREQUAL "None")
    set(result void)
  endif()
  string(REGEX REPLACE "\\([^)]*\\)" "" params "${CMAKE_MATCH_3}")
  qv_count_params("${params}" "," count)
  list(APPEND found "${name}(${count}) -> ${result}")
endforeach()
qv_compare(bindings/quenvar.py)

if(failed)
  message(FATAL_ERROR "the bindings and QUENVAR_EXPORTS disagree")
endif()
