cmake_minimum_required(VERSION 3.20)
# cmake/seams.cmake over a small tree planted with every spelling of an
# include and every kind of file: each crossing is reported with its file and
# line, and nothing else is. cmake -DCHECK=cmake/seams.cmake -DFIXTURE=dir -P
# seams_test.cmake

# One row a file: its path, its text, and what the check says of it (its
# file:line and words; "" for a file that crosses nothing).
set(kHeader "driver/protocol.h")
set(cases
  "platform/text/angled.cpp" "#include <${kHeader}>\n"
  "platform/text/angled.cpp:1: platform/text/ may not include ${kHeader}"
  "platform/text/angled.cpp" "" "platform/text/angled.cpp:1: ${kHeader} is ours"
  "platform/text/angled_ours.cpp" "#include <platform/text/cp1252.h>\n"
  "platform/text/angled_ours.cpp:1: platform/text/cp1252.h is ours"
  "platform/text/spaced.cpp" "# include \"${kHeader}\"\n"
  "platform/text/spaced.cpp:1: platform/text/ may not include"
  "platform/text/tabs.cpp" "\t#\tinclude\t\"${kHeader}\"\n"
  "platform/text/tabs.cpp:1: platform/text/ may not include"
  "platform/text/inner_comment.cpp" "#include /* x */ \"${kHeader}\"\n"
  "platform/text/inner_comment.cpp:1: platform/text/ may not include"
  "platform/text/leading_comment.cpp" "/* x */ #include \"${kHeader}\"\n"
  "platform/text/leading_comment.cpp:1: platform/text/ may not include"
  "platform/text/continued.cpp" "// a line first\n#include \\\n    \"${kHeader}\"\nint x\n#include \"${kHeader}\"\n"
  "platform/text/continued.cpp:2: platform/text/ may not include"
  "platform/text/continued.cpp" ""
  "platform/text/continued.cpp:5: platform/text/ may not include"
  "platform/text/split_word.cpp" "#inc\\\nlude \"${kHeader}\"\n"
  "platform/text/split_word.cpp:1: platform/text/ may not include"
  "platform/text/digraph.cpp" "%:include \"${kHeader}\"\n"
  "platform/text/digraph.cpp:1: platform/text/ may not include"
  "platform/text/next.cpp" "#include_next \"${kHeader}\"\n"
  "platform/text/next.cpp:1: platform/text/ may not include"
  "platform/text/header.hpp" "#pragma once\n#include \"${kHeader}\"\n"
  "platform/text/header.hpp:2: platform/text/ may not include"
  "platform/text/table.inc" "\n\n\n#include \"${kHeader}\"\n"
  "platform/text/table.inc:4: platform/text/ may not include"
  "platform/text/unit.cc" "#include \"${kHeader}\"\n"
  "platform/text/unit.cc:1: platform/text/ may not include"
  "platform/text/words.def" "#include \"${kHeader}\"\n"
  "platform/text/words.def:1: platform/text/ may not include"
  "platform/text/commented_out.cpp" "/*\n#include \"${kHeader}\"\n*/\n// #include \"${kHeader}\"\n#include \"${kHeader}\"\n"
  "platform/text/commented_out.cpp:5: platform/text/ may not include"
  "platform/text/string.cpp" "const char *s = \"/*\"\nconst char c = '\"'\n#include \"${kHeader}\"\n"
  "platform/text/string.cpp:3: platform/text/ may not include"
  "platform/text/macro.cpp" "#define HEADER \"${kHeader}\"\n#include HEADER\n"
  "platform/text/macro.cpp:2: an include this check cannot read"
  "platform/text/climbing.cpp" "#include \"../../${kHeader}\"\n"
  "platform/text/climbing.cpp:1: ../../${kHeader} is not named by its path"
  "platform/text/bare.cpp" "#include \"cp1252.h\"\n"
  "platform/text/bare.cpp:1: cp1252.h is not named by its path"
  "platform/serial/beside.cpp" "#include \"net/telnet.h\"\n"
  "platform/serial/beside.cpp:1: net/telnet.h is found beside the file"
  "platform/serial/net/telnet.h" "#pragma once\n" ""
  "driver/system_own.cpp" "#include \"platform/serial/posix/termios_line.h\"\n"
  "driver/system_own.cpp:1: platform/serial/posix/termios_line.h is platform/serial/'s own"
  # ovik3ctl links the catalogue without the UI; the popups are built apart.
  "errors/catalogue.cpp" "#include \"platform/ui/userint.h\"\n"
  "errors/catalogue.cpp:1: errors/ may not include platform/ui/userint.h"
  "errors/ZEB_errorV3_popup.cpp" "#include \"errors/ZEB_errorV3.h\"\n#include \"platform/ui/userint.h\"\n" ""
  "ctl/plant.cpp" "#include \"forward/broker.h\"\n"
  "ctl/plant.cpp:1: ctl/ may not include forward/broker.h"
  "ctl/commands.cpp" "#include \"broker/broker_choice.h\"\n#include \"errors/error_classes.h\"\n" ""
  "platform/text/fine.cpp" "#include \"platform/text/fine.h\"\n#include <cstdio>\n#include <QtWidgets/QWidget>\n" ""
  "platform/text/fine.h" "#pragma once\n" ""
  "sim/main.cpp" "#include \"platform/serial/posix/termios_line.h\"\n" "")

file(REMOVE_RECURSE ${FIXTURE})
set(expected "")
set(clean "")
list(LENGTH cases count)
math(EXPR last "${count} - 1")
foreach(i RANGE 0 ${last} 3)
  math(EXPR j "${i} + 1")
  math(EXPR k "${i} + 2")
  list(GET cases ${i} path)
  list(GET cases ${j} text)
  list(GET cases ${k} says)
  if(NOT text STREQUAL "")
    file(WRITE ${FIXTURE}/${path} "${text}")
  endif()
  if(says STREQUAL "")
    list(APPEND clean ${path})
  else()
    list(APPEND expected "${says}")
  endif()
endforeach()
# CMake's own list marks in the text (the table cannot hold them).
file(WRITE ${FIXTURE}/platform/text/marks.cpp "int a[2] = {1, 2};\nint b[] = {3};\n#include \"${kHeader}\"\n")
list(APPEND expected "platform/text/marks.cpp:3: platform/text/ may not include")
# Files that are no code are not read.
file(WRITE ${FIXTURE}/platform/text/CMakeLists.txt "#include \"${kHeader}\"\n")

execute_process(COMMAND ${CMAKE_COMMAND} -DROOT=${FIXTURE} -P ${CHECK}
                RESULT_VARIABLE result ERROR_VARIABLE said OUTPUT_VARIABLE said_too)
string(APPEND said "${said_too}")
if(result EQUAL 0)
  message(FATAL_ERROR "The check let every planted crossing pass")
endif()
set(faults "")
foreach(says IN LISTS expected)
  string(FIND "${said}" "${says}" at)
  if(at EQUAL -1)
    list(APPEND faults "missed: ${says}")
  endif()
endforeach()
string(REGEX MATCHALL "\n    [^\n]+:[0-9]+: " reported "${said}")
list(LENGTH reported reported_count)
list(LENGTH expected expected_count)
if(NOT reported_count EQUAL expected_count)
  list(APPEND faults "${reported_count} faults reported, ${expected_count} planted")
endif()
foreach(path IN LISTS clean)
  string(FIND "${said}" "${path}:" at)
  if(NOT at EQUAL -1)
    list(APPEND faults "reported a file that crosses nothing: ${path}")
  endif()
endforeach()
if(faults)
  list(JOIN faults "\n  " text)
  message(FATAL_ERROR "${text}\nThe check said:\n${said}")
endif()
