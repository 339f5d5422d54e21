cmake_minimum_required(VERSION 3.20)
# scripts/lib/unused_includes.py over a small tree: each include nothing uses
# is reported with its file and line, and nothing else is.
# cmake -DPYTHON=python3 -DCHECK=scripts/lib/unused_includes.py -DFIXTURE=dir
# -P unused_includes_test.cmake

# One row a file: its path, its text, and what the check says of it ("" for a
# file whose includes are all used). The table is a list: its texts write a
# semicolon as @.
set(cases
  "driver/x.h" "#pragma once\nint XThing(int)@\nstruct XRecord { int count@ }@\n#define X_LIMIT 3\n" ""
  "driver/y.h" "#pragma once\n#include \"driver/x.h\"\nXRecord YThing(int)@\n" ""
  "driver/called.cpp" "#include \"driver/x.h\"\nint a = XThing(1)@\n" ""
  "driver/macro.cpp" "#include \"driver/x.h\"\nint a = X_LIMIT@\n" ""
  "driver/member.cpp" "#include \"driver/x.h\"\nint f(const auto &r) { return r.count@ }\n" ""
  "driver/unused.cpp" "#include <cstdio>\n#include \"driver/x.h\"\nint a = 1@\n"
  "driver/unused.cpp:2: nothing of driver/x.h is used"
  "driver/word.cpp" "#include \"driver/x.h\"\nint count = 1@\n"
  "driver/word.cpp:1: nothing of driver/x.h is used"
  "driver/words.cpp" "#include \"driver/x.h\"\n// XThing\nconst char *s = \"XThing\"@\n"
  "driver/words.cpp:1: nothing of driver/x.h is used"
  "driver/twice.cpp" "#include \"driver/x.h\"\n#include \"driver/x.h\"\nint a = XThing(1)@\n"
  "driver/twice.cpp:2: driver/x.h is included twice"
  "driver/handed_on.cpp" "#include \"driver/y.h\"\nint a = XThing(1)@\n" ""
  "driver/direct.cpp" "#include \"driver/x.h\"\n#include \"driver/y.h\"\nint a = XThing(1)@\n"
  "driver/direct.cpp:2: nothing of driver/y.h is used"
  "driver/exported.h" "#include \"driver/x.h\" // IWYU pragma: export\n" ""
  "driver/continued.cpp" "#include \"driver/x.h\"\nint a = XTh\\\ning(1)@\n" ""
  "driver/own.cpp" "#include \"driver/own.h\"\n" "driver/own.cpp:1: nothing of driver/own.h is used"
  "driver/own.h" "#pragma once\n" "")

file(REMOVE_RECURSE ${FIXTURE})
set(expected "")
list(LENGTH cases count)
math(EXPR last "${count} - 1")
foreach(i RANGE 0 ${last} 3)
  math(EXPR j "${i} + 1")
  math(EXPR k "${i} + 2")
  list(GET cases ${i} path)
  list(GET cases ${j} text)
  list(GET cases ${k} says)
  string(REPLACE "@" ";" text "${text}")
  file(WRITE ${FIXTURE}/${path} "${text}")
  if(NOT says STREQUAL "")
    list(APPEND expected "${says}")
  endif()
endforeach()

execute_process(COMMAND ${PYTHON} ${CHECK} ${FIXTURE} RESULT_VARIABLE result
                OUTPUT_VARIABLE said ERROR_VARIABLE errors)
string(STRIP "${said}" said)
string(REPLACE "\n" ";" said "${said}")
list(SORT expected)
list(SORT said)
if(NOT result EQUAL 1 OR NOT said STREQUAL expected)
  list(JOIN expected "\n  " want)
  list(JOIN said "\n  " got)
  message(FATAL_ERROR "Expected (exit 1):\n  ${want}\nGot (exit ${result}):\n  ${got}\n${errors}")
endif()
