# Makes a program's manual page from its --help text, so that the two never
# drift apart, and compresses it as Debian wants (gzip -9n: no name, no time).
#   cmake -DEXE=path -DNAME=velkor-cli -DVERSION=0.1.0 -DSUMMARY="..."
#         -DSEE_ALSO="velkor-console,velkor-sim" -DOUT=velkor-cli.1.gz -P help-to-man.cmake
# Two shapes of help text are known: one already in sections (NAME, SYNOPSIS,
# ... at the start of a line, the text indented by four), and Qt's
# ("Usage: PROGRAM [options]", a description, "Options:"), whose NAME line is
# NAME and SUMMARY. The text of each section is kept as it is laid out
# (no filling), since its tables and examples are aligned by hand.
cmake_minimum_required(VERSION 3.25)
foreach(var EXE NAME VERSION OUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "help-to-man.cmake needs -D${var}=...")
  endif()
endforeach()

# Paths under the home folder (the ports folder) are shown as ~/...
set(home /velkor-home)
execute_process(COMMAND "${CMAKE_COMMAND}" -E env --unset=XDG_CONFIG_HOME HOME=${home}
                        QT_QPA_PLATFORM=offscreen "${EXE}" --help
  OUTPUT_VARIABLE help RESULT_VARIABLE result ERROR_VARIABLE errors)
if(NOT result EQUAL 0 OR help STREQUAL "")
  message(FATAL_ERROR "${EXE} --help failed (${result}): ${errors}")
endif()
string(REPLACE "${home}/" "~/" help "${help}")

# troff: a backslash is \e, a minus \-, a line may not start with . or ',
# and the two non-ASCII signs the texts use get their troff names.
function(roff_escape text out)
  string(REPLACE "@SEMI@" ";" text "${text}")
  string(REPLACE "@LSQB@" "[" text "${text}")
  string(REPLACE "@RSQB@" "]" text "${text}")
  string(REPLACE "\\" "\\e" text "${text}")
  string(REPLACE "-" "\\-" text "${text}")
  string(REPLACE "°" "\\(de" text "${text}")
  string(REPLACE "±" "\\(+-" text "${text}")
  string(REGEX REPLACE "^([.'])" "\\\\&\\1" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

string(TOUPPER "${NAME}" title)
string(TIMESTAMP month "%B %Y" UTC) # SOURCE_DATE_EPOCH when set
set(page ".TH ${title} 1 \"${month}\" \"${NAME} ${VERSION}\" \"User Commands\"\n")

# One list item a line: the list's own separators and brackets are coded
# first, and roff_escape decodes them.
string(REPLACE ";" "@SEMI@" help "${help}")
string(REPLACE "[" "@LSQB@" help "${help}")
string(REPLACE "]" "@RSQB@" help "${help}")
string(REPLACE "\n" ";" lines "${help}")
set(section "")
set(open_nf FALSE)
macro(start_section name)
  if(open_nf)
    string(APPEND page ".fi\n")
  endif()
  string(APPEND page ".SH ${name}\n")
  set(section "${name}")
  set(open_nf FALSE)
endmacro()
macro(body_line text)
  if(NOT open_nf)
    string(APPEND page ".nf\n")
    set(open_nf TRUE)
  endif()
  roff_escape("${text}" escaped)
  string(APPEND page "${escaped}\n")
endmacro()

list(GET lines 0 first)
if(first MATCHES "^Usage: [^ ]+ (.*)$")
  # Qt's shape.
  if(NOT DEFINED SUMMARY)
    message(FATAL_ERROR "help-to-man.cmake needs -DSUMMARY=... for ${NAME}")
  endif()
  set(usage "${CMAKE_MATCH_1}")
  roff_escape("${NAME} - ${SUMMARY}" name_line)
  roff_escape("${NAME}" bold_name)
  roff_escape("${usage}" usage)
  string(APPEND page ".SH NAME\n${name_line}\n.SH SYNOPSIS\n.B ${bold_name}\n${usage}\n")
  start_section(DESCRIPTION)
  list(REMOVE_AT lines 0)
  foreach(line IN LISTS lines)
    if(line STREQUAL "Options:")
      start_section(OPTIONS)
    elseif(NOT (line STREQUAL "" AND NOT open_nf))
      body_line("${line}")
    endif()
  endforeach()
else()
  # Sections of its own.
  foreach(line IN LISTS lines)
    if(line MATCHES "^([A-Z][A-Z ]*[A-Z])$")
      start_section("${CMAKE_MATCH_1}")
    elseif(section STREQUAL "NAME")
      string(STRIP "${line}" stripped)
      if(NOT stripped STREQUAL "")
        roff_escape("${stripped}" escaped)
        string(APPEND page "${escaped}\n")
      endif()
    elseif(NOT section STREQUAL "")
      # The section's indent goes (not with REGEX REPLACE, whose ^ matches
      # again after each replacement).
      string(FIND "${line}" "    " at)
      if(at EQUAL 0)
        string(SUBSTRING "${line}" 4 -1 line)
      endif()
      if(NOT (line STREQUAL "" AND NOT open_nf))
        body_line("${line}")
      endif()
    endif()
  endforeach()
endif()
if(open_nf)
  string(APPEND page ".fi\n")
endif()
if(DEFINED SEE_ALSO AND NOT SEE_ALSO STREQUAL "")
  string(APPEND page ".SH SEE ALSO\n")
  set(refs "")
  string(REPLACE "," ";" SEE_ALSO "${SEE_ALSO}")
  foreach(other IN LISTS SEE_ALSO)
    string(REPLACE "-" "\\-" other "${other}")
    list(APPEND refs ".BR ${other} (1)")
  endforeach()
  list(JOIN refs ",\n" refs)
  string(APPEND page "${refs}\n")
endif()

string(REGEX REPLACE "\\.gz$" "" plain "${OUT}")
file(WRITE "${plain}" "${page}")
execute_process(COMMAND gzip -9nf "${plain}" RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "gzip -9n ${plain} failed")
endif()
