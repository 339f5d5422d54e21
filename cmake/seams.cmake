cmake_minimum_required(VERSION 3.20)
# The seams between the rooms, as docs/architecture.md draws them: each room
# includes headers only of the rooms below it, and what one system alone has
# (a posix/, windows/, qt/ or win32/ folder) only from its own module. Run
# before every program, library and test is built (cmake -DROOT=... -P
# seams.cmake): a crossing fails the build with the file, the line and the
# header.
#
# Every file of a room is read, whatever its extension (a .hpp or .inc is
# compiled as much as a .cpp), and every spelling of an include the compiler
# takes: <...> and "...", spaces after the #, comments anywhere on the line,
# lines continued with a backslash. Not read: raw string literals (a "/*" in
# one would hide what follows) and includes of a macro's value, which fail as
# unreadable.

# What each room may include besides itself. A room is a library the build
# makes: what it may include is what it links.
set(may_platform/text "")
set(may_platform/system platform/text)
set(may_platform/settings platform/system platform/text)
set(may_platform/serial platform/settings platform/system platform/text)
set(may_platform/ui platform/system platform/text)
# The catalogue (ovik3_errors), which ovik3ctl links without the UI; its
# popups are a library of their own (ovik3_errors_popup).
set(may_errors "")
set(may_errors/popup errors platform/ui)
set(may_driver errors platform/serial platform/settings platform/system platform/text)
set(may_journal driver errors platform/serial platform/settings platform/system platform/text)
# The broker's client, shared by ovik3-forward, ovik3-witness and ovik3ctl.
set(may_broker platform/settings platform/system platform/text)
set(may_ctl broker driver errors journal platform/serial platform/settings platform/system
            platform/text)
set(may_forward broker driver errors journal platform/settings platform/system platform/text)
set(may_witness broker journal platform/settings platform/system platform/text)
set(may_sim driver errors platform/serial platform/settings platform/system platform/text)
set(may_app driver errors errors/popup journal platform/serial platform/settings
            platform/system platform/text platform/ui)
# The harnesses (tests, tools, bench, fuzz) look at everything.
set(harnesses tests tools bench fuzz)

# The files built into another library than their folder's.
set(room_of_errors/ZEB_errorV3_popup.cpp errors/popup)

# Crossings that are meant, each with its reason.
# The simulator runs on POSIX alone and sets up its own end of a real line as
# the POSIX backend does.
set(allowed "sim/main.cpp -> platform/serial/posix/termios_line.h")

set(rooms platform/text platform/system platform/settings platform/serial platform/ui errors
          driver journal broker ctl forward witness sim app)
set(folders "")
foreach(room IN LISTS rooms)
  string(REGEX REPLACE "/.*" "" folder ${room})
  list(APPEND folders ${folder})
endforeach()
list(REMOVE_DUPLICATES folders)

function(room_of path out)
  if(DEFINED room_of_${path})
    set(${out} "${room_of_${path}}" PARENT_SCOPE)
  elseif(path MATCHES "^platform/([^/]+)/")
    set(${out} "platform/${CMAKE_MATCH_1}" PARENT_SCOPE)
  elseif(path MATCHES "^([^/]+)/")
    set(${out} "${CMAKE_MATCH_1}" PARENT_SCOPE)
  else()
    set(${out} "" PARENT_SCOPE)
  endif()
endfunction()

# Stand-ins, so that a file's text can be a CMake list of its lines: a
# backslash that continues a line, ';', '[' and ']'.
string(ASCII 1 kGoesOn)
string(ASCII 2 kSemicolon)
string(ASCII 3 kOpen)
string(ASCII 4 kClose)

# The includes of a file, as "line|<header>" or "line|\"header\"", or
# "line|?what" for one this check cannot read; comments are left out.
function(includes_of file out)
  file(READ ${ROOT}/${file} text)
  string(REPLACE "\r\n" "\n" text "${text}")
  string(REPLACE "\\\n" "${kGoesOn}" text "${text}")
  string(REPLACE ";" "${kSemicolon}" text "${text}")
  string(REPLACE "[" "${kOpen}" text "${text}")
  string(REPLACE "]" "${kClose}" text "${text}")
  string(REPLACE "\n" ";" lines "${text}")
  set(found "")
  set(number 1)
  set(in_comment FALSE)
  foreach(line IN LISTS lines)
    set(at ${number})
    string(REGEX MATCHALL "${kGoesOn}" continued "${line}")
    list(LENGTH continued more)
    math(EXPR number "${number} + 1 + ${more}")
    # Most lines neither are a directive nor open or close a comment.
    if(NOT in_comment AND NOT line MATCHES "/\\*|#|%:")
      continue()
    endif()
    string(REPLACE "${kGoesOn}" "" rest "${line}")
    set(code "")
    while(NOT rest STREQUAL "")
      if(in_comment)
        string(FIND "${rest}" "*/" end)
        if(end EQUAL -1)
          set(rest "")
          break()
        endif()
        math(EXPR end "${end} + 2")
        string(SUBSTRING "${rest}" ${end} -1 rest)
        string(APPEND code " ")
        set(in_comment FALSE)
        continue()
      endif()
      if(rest MATCHES "^[^\"'/]+")
        string(APPEND code "${CMAKE_MATCH_0}")
        string(LENGTH "${CMAKE_MATCH_0}" skip)
        string(SUBSTRING "${rest}" ${skip} -1 rest)
      endif()
      if(rest MATCHES "^/\\*")
        string(SUBSTRING "${rest}" 2 -1 rest)
        set(in_comment TRUE)
      elseif(rest MATCHES "^//")
        set(rest "")
      elseif(rest MATCHES "^/")
        string(APPEND code "/")
        string(SUBSTRING "${rest}" 1 -1 rest)
      elseif(rest MATCHES "^(\"[^\"\\\\]*(\\\\.[^\"\\\\]*)*\"|'[^'\\\\]*(\\\\.[^'\\\\]*)*')")
        # A string or a character, kept whole: what it holds is no comment.
        string(APPEND code "${CMAKE_MATCH_1}")
        string(LENGTH "${CMAKE_MATCH_1}" skip)
        string(SUBSTRING "${rest}" ${skip} -1 rest)
      elseif(NOT rest STREQUAL "")
        string(APPEND code "${rest}")
        set(rest "")
      endif()
    endwhile()
    if(code MATCHES "^[ \t]*(#|%:)[ \t]*(include|include_next|import)([^A-Za-z0-9_].*)?$")
      string(STRIP "${CMAKE_MATCH_3}" what)
      if(what MATCHES "^(<[^>]*>|\"[^\"]*\")")
        list(APPEND found "${at}|${CMAKE_MATCH_1}")
      else()
        list(APPEND found "${at}|?${what}")
      endif()
    endif()
  endforeach()
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

set(globs "")
foreach(folder IN LISTS folders)
  list(APPEND globs ${ROOT}/${folder}/*)
endforeach()
file(GLOB_RECURSE sources RELATIVE ${ROOT} ${globs})
list(FILTER sources EXCLUDE REGEX "(^|/)CMakeLists\\.txt$|\\.md$")
set(faults "")
foreach(file IN LISTS sources)
  room_of(${file} from)
  get_filename_component(folder ${file} DIRECTORY)
  includes_of(${file} includes)
  foreach(include IN LISTS includes)
    string(REGEX MATCH "^([0-9]+)\\|(.)(.*)$" _ "${include}")
    set(where "${file}:${CMAKE_MATCH_1}")
    set(quote "${CMAKE_MATCH_2}")
    if(quote STREQUAL "?")
      list(APPEND faults "${where}: an include this check cannot read")
      continue()
    endif()
    string(REGEX REPLACE ".$" "" header "${CMAKE_MATCH_3}")
    string(REPLACE "${kSemicolon}" ";" header "${header}")
    string(REPLACE "${kOpen}" "[" header "${header}")
    string(REPLACE "${kClose}" "]" header "${header}")
    string(REGEX REPLACE "/.*" "" first "${header}")
    if(quote STREQUAL "<")
      # A system's or a library's header, unless it is one of ours.
      if(NOT first IN_LIST folders AND NOT first IN_LIST harnesses
         AND NOT (header MATCHES "/" AND EXISTS ${ROOT}/${header}))
        continue()
      endif()
      list(APPEND faults "${where}: ${header} is ours: include it as \"${header}\"")
    endif()
    cmake_path(SET normal NORMALIZE "${header}")
    if(NOT header MATCHES "/" OR NOT normal STREQUAL header OR header MATCHES "^\\.")
      list(APPEND faults "${where}: ${header} is not named by its path from the root")
      continue()
    endif()
    # The compiler looks beside the file first.
    if(NOT folder STREQUAL "" AND EXISTS ${ROOT}/${folder}/${header})
      list(APPEND faults "${where}: ${header} is found beside the file, not from the root")
      continue()
    endif()
    room_of(${header} to)
    if("${file} -> ${header}" IN_LIST allowed)
      continue()
    endif()
    if(NOT to STREQUAL from AND NOT to IN_LIST may_${from})
      list(APPEND faults "${where}: ${from}/ may not include ${header}")
    endif()
    # A system's own folder is its module's business alone.
    if(header MATCHES "^(.*)/(posix|windows|qt|win32)/")
      set(owner ${CMAKE_MATCH_1})
      if(NOT file MATCHES "^${owner}/")
        list(APPEND faults "${where}: ${header} is ${owner}/'s own business")
      endif()
    endif()
  endforeach()
endforeach()

if(faults)
  list(JOIN faults "\n  " text)
  message(FATAL_ERROR "Includes across the seams:\n  ${text}")
endif()
