cmake_minimum_required(VERSION 3.20)
# The seams between the modules, as docs/architecture.md draws them: each
# module includes headers only of the modules below it, and what one system
# alone has (a posix/, windows/, qt/ or win32/ folder) only from its own
# module. Run at every build (cmake -DROOT=... -P seams.cmake): a crossing
# fails the build with the file and the header.

# What each module may include besides itself.
set(may_platform/text "")
set(may_platform/system platform/text)
set(may_platform/settings platform/system platform/text)
set(may_platform/serial platform/settings platform/system platform/text)
set(may_platform/ui platform/system platform/text)
set(may_errors platform/ui)
set(may_driver errors platform/serial platform/settings platform/system platform/text)
set(may_journal driver errors platform/serial platform/settings platform/system platform/text)
set(may_ctl driver errors forward journal platform/serial platform/settings platform/system
            platform/text)
set(may_forward driver errors journal platform/settings platform/system platform/text)
set(may_sim driver errors platform/serial platform/settings platform/system platform/text)
set(may_app driver errors journal platform/serial platform/settings platform/system
            platform/text platform/ui)
# The harnesses (tests, tools, bench, fuzz) look at everything.

# Crossings that are meant, each with its reason.
# The simulator runs on POSIX alone and sets up its own end of a real line as
# the POSIX backend does.
set(allowed "sim/main.cpp -> platform/serial/posix/termios_line.h")

function(module_of path out)
  if(path MATCHES "^platform/([^/]+)/")
    set(${out} "platform/${CMAKE_MATCH_1}" PARENT_SCOPE)
  elseif(path MATCHES "^([^/]+)/")
    set(${out} "${CMAKE_MATCH_1}" PARENT_SCOPE)
  else()
    set(${out} "" PARENT_SCOPE)
  endif()
endfunction()

set(globs "")
foreach(module platform app ctl driver errors forward journal sim)
  list(APPEND globs ${ROOT}/${module}/*.cpp ${ROOT}/${module}/*.h)
endforeach()
file(GLOB_RECURSE sources RELATIVE ${ROOT} ${globs})
set(faults "")
foreach(file IN LISTS sources)
  module_of(${file} from)
  file(STRINGS ${ROOT}/${file} includes REGEX "^#include \"")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^#include \"([^\"]+)\".*" "\\1" header "${line}")
    if(NOT header MATCHES "/")
      list(APPEND faults "${file}: ${header} is not named by its path from the root")
      continue()
    endif()
    module_of(${header} to)
    if("${file} -> ${header}" IN_LIST allowed)
      continue()
    endif()
    if(NOT to STREQUAL from AND NOT to IN_LIST may_${from})
      list(APPEND faults "${file}: ${from}/ may not include ${header}")
    endif()
    # A system's own folder is its module's business alone.
    if(header MATCHES "^(.*)/(posix|windows|qt|win32)/")
      set(owner ${CMAKE_MATCH_1})
      if(NOT file MATCHES "^${owner}/")
        list(APPEND faults "${file}: ${header} is ${owner}/'s own business")
      endif()
    endif()
  endforeach()
endforeach()

if(faults)
  list(JOIN faults "\n  " text)
  message(FATAL_ERROR "Includes across the seams:\n  ${text}")
endif()
